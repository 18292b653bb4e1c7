// What an H.264 byte stream announces before any picture is decoded: the size of its
// pictures, read from its sequence parameter sets. The player reads it first so that a
// stream announcing pictures it would not show never reaches the decoder.
#ifndef KESTREL_PLAYER_H264_SPS_H
#define KESTREL_PLAYER_H264_SPS_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qxplayer::h264 {

// NAL unit types the player looks at.
inline constexpr int kNalSps = 7;

// The coded picture of a sequence parameter set, in pixels: what a decoder allocates for
// each picture (the cropping window does not make it smaller).
struct SpsSize {
    int64_t width = 0;
    int64_t height = 0;
};

// Reads the coded picture size from one sequence parameter set NAL unit (its header byte
// first, emulation prevention bytes still in). False when the unit is not a sequence
// parameter set, or ends or breaks a rule before the size is read.
bool ReadSpsSize(const uint8_t* nal, size_t size, SpsSize& out);

// Calls `unit` for each NAL unit of an Annex B byte stream (start codes 00 00 01 and
// 00 00 00 01), without its start code and trailing zero bytes; bytes before the first
// start code are not a unit. Stops early when `unit` returns false.
void ForEachNalUnit(const uint8_t* data, size_t size, const std::function<bool(const uint8_t*, size_t)>& unit);

}  // namespace qxplayer::h264

#endif
