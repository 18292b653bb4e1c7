// How the frames of a live stream reach a player's decoders: the stream header sets them
// up (with its defaults filled in first), video and sound frames go to their decoder with
// the 16-byte extra block. Any thread.
#ifndef KESTREL_PLAYER_STREAM_ROUTING_H
#define KESTREL_PLAYER_STREAM_ROUTING_H

#include <array>
#include <cstdint>

namespace qxplayer {

// Fills in the defaults of a stream header in place: width 0 -> 1920 x 1090 (the height
// too, whatever it was), frame rate 0 -> 25. False (nothing changed) when the block is
// shorter than a stream header.
bool ApplyStreamHeaderDefaults(char* header, long length);

// The 16 bytes handed to the decoder with a frame, from a frame's extra data laid out as
// the SDK's FRAME_EXTDATA: bytes 0-3 its 32-bit value, 4-7 zero, 8-15 its 64-bit value.
// All zero when `extra` is null or shorter than 16 bytes.
std::array<uint8_t, 16> FrameExtraBlock(const void* extra, long size);

// QX_PLAYER_InputStreamFrame (QxPlayer.h).
long InputStreamFrame(long player, long type, char* data, long length, const void* extra, long extraSize);

}  // namespace qxplayer

#endif
