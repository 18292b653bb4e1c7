#pragma once

// Rules of the live preview that need no window: the defaults written into a stream
// header, the extra block handed to the decoder with each frame, and which camera
// addresses may name a snapshot folder.

#include "sdk/QxNetSdk.h"

#include <array>
#include <cstdint>
#include <string>

// Fills in the defaults of a stream header in place: width 0 -> 1920 x 1090 (the height
// too, whatever it was), frame rate 0 -> 25. False (nothing changed) when the block is
// shorter than a stream header.
bool ApplyStreamHeaderDefaults(char* header, long length);

// The 16 bytes handed to the decoder with a frame: bytes 0-3 the extra data's 32-bit
// value, 4-7 zero, 8-15 its 64-bit value.
std::array<uint8_t, 16> FrameExtraBlock(const FRAME_EXTDATA& extra);

// A camera address names a snapshot folder only when it is a numeric IPv4 or IPv6
// address: anything else ("../x", a name with a path separator, an empty text) could
// put pictures outside the snapshot folder.
bool IsSnapshotFolderName(const std::string& address);
