#pragma once

// Reading a camera's answer to the cellular-status request (its XML text).

#include "camera/Network4GInfo.h"

#include <cstddef>

enum class Net4GAnswerKind {
    NoElement,      // nothing usable: no element at all, or the first one could not be read whole
    OtherKind,      // the first element is not "Network4GStatus": the camera has no SIM support
    Network4G,      // info holds the answer
};

struct Net4GAnswer {
    Net4GAnswerKind kind = Net4GAnswerKind::NoElement;
    Network4GInfo info{};
};

// Parses the answer text. Takes the first top-level element (declarations, comments and
// text before it are skipped). Text attributes are cut to 31 bytes on a UTF-8 character
// boundary, integers are read as atoi does (leading digits, 0 when there are none, clamped
// to the 32-bit range), missing attributes give "" or 0, and the ICCID cut rule applies.
Net4GAnswer ParseNetwork4GAnswer(const char* text);

// Copies src into dst (dstSize >= 1) and NUL-terminates it. When src does not fit, the copy
// ends before the first UTF-8 character that would not fit whole.
void CopyTextCut(char* dst, size_t dstSize, const char* src);

// An ICCID that starts with "898603" or "898611" keeps only its first 19 characters.
void ApplyIccidCut(char* iccid);

// Reads a decimal integer as atoi does, without its undefined overflow: values beyond the
// 32-bit range are clamped.
int32_t AtoiClamped(const char* text);
