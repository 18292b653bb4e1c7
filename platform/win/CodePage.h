#pragma once
// Conversion between the program's UTF-8 texts and the system code page of files that move
// between installations (GBK, declared as "gb2312"). Convert at file boundaries only; inside
// the program every text is UTF-8.
//
// GB18030 is a superset of GBK and identical to it on GBK's repertoire, so every conversion
// to the code page writes GB18030: a character GBK lacks gets its four-byte GB18030 form and
// nothing is lost. Reading decodes gb2312, gbk and gb18030 alike as GB18030.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace win {

// UTF-8 to GBK (GB18030 for characters outside GBK). Invalid UTF-8 sequences in the input
// become U+FFFD first, so the result always decodes.
std::string Utf8ToGbk(std::string_view utf8);

// GBK/GB2312/GB18030 bytes to UTF-8. Bytes that form no character become U+FFFD.
std::string GbkToUtf8(std::string_view bytes);

// Decodes bytes in the named encoding to UTF-8. Names are matched without regard to case:
// "gb2312", "gbk", "gb18030" (decoded as GB18030), "utf-8"/"utf8" (validated; invalid
// sequences become U+FFFD). Any other name gives nullopt.
std::optional<std::string> ToUtf8(std::string_view bytes, std::string_view encodingName);

// Replaces every invalid UTF-8 sequence (stray or missing continuation bytes, overlong forms,
// surrogates, code points above U+10FFFF) with U+FFFD: one for each maximal run of bytes that
// begins a valid sequence, one for every other stray byte. Valid text comes back unchanged.
std::string SanitizeUtf8(std::string_view text);

// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The longest prefix of a UTF-8 text that has at most maxBytes bytes and ends on a character
// boundary (a multi-byte character is never split).
std::string CutUtf8(std::string_view utf8, std::size_t maxBytes);

// How EscapeControls writes a text out.
enum class EscapeStyle {
    // Line feed and tab stay: text for a terminal or a log.
    Terminal,
    // Line feed and tab are escaped too and a backslash is doubled: one text stays one line of
    // a table or one cell, and reads back unambiguously.
    Cell,
};

// A copy of a UTF-8 text that is safe to write to a terminal: C0 controls and DEL become
// "\xNN", the C1 controls (U+0080 to U+009F) "\u00NN", so an outside text cannot move the
// cursor, recolour or retitle the terminal. Everything else is kept byte for byte.
std::string EscapeControls(std::string_view text, EscapeStyle style = EscapeStyle::Terminal);

// The longest prefix of a GBK/GB18030 byte text that has at most maxBytes bytes and ends on a
// character boundary (two- and four-byte characters are never split).
std::string CutGbk(std::string_view bytes, std::size_t maxBytes);

}  // namespace win
