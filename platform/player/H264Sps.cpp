/*
 * Reads, ahead of decoding, the coded picture size an H.264 stream announces. ForEachNalUnit
 * splits an Annex B buffer at its start codes. For each sequence parameter set, Payload strips
 * emulation prevention bytes, and BitReader reads fixed-width and Exp-Golomb fields. ReadSpsSize
 * then walks every field up to the picture dimensions, checking each against its allowed range.
 */
#include "player/H264Sps.h"

#include <cstdint>
#include <vector>

namespace qxplayer::h264 {

namespace {

// The fields the player reads lie within this many payload bytes even with the longest
// scaling lists and picture order cycles a parameter set may hold.
constexpr size_t kMaxSpsPayload = 16 * 1024;

// A NAL unit's payload (after its header byte) as the decoder's own reader sees it:
// emulation prevention bytes (the 03 of 00 00 03) removed, and ended at 00 00 01 or
// 00 00 02. At most `cap` bytes.
std::vector<uint8_t> Payload(const uint8_t* nal, size_t size, size_t cap)
{
    std::vector<uint8_t> out;
    size_t i = 1;
    while (i < size && out.size() < cap) {
        // 00 00 03 gives two zeros; 00 00 01 or 00 00 02 ends the payload. 00 00 00 matches
        // neither and is copied as it stands.
        if (i + 2 < size && nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] <= 3 && nal[i + 2] != 0) {
            if (nal[i + 2] != 3)
                break;
            out.push_back(0);
            out.push_back(0);
            i += 3;
            continue;
        }
        out.push_back(nal[i++]);
    }
    return out;
}

class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : bytes(bytes) {}

    bool Bit(uint32_t& out)
    {
        if (pos >= bytes.size() * 8)
            return false;
        // Bits are taken most significant first.
        out = (bytes[pos / 8] >> (7 - pos % 8)) & 1u;
        ++pos;
        return true;
    }

    bool Bits(int count, uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < count; ++i) {
            uint32_t b = 0;
            if (!Bit(b))
                return false;
            out = (out << 1) | b;
        }
        return true;
    }

    // ue(v): at most 31 leading zeros, so the value fits 32 bits.
    bool Ue(uint32_t& out)
    {
        int zeros = 0;
        for (;;) {
            uint32_t b = 0;
            if (!Bit(b))
                return false;
            if (b)
                break;
            if (++zeros > 31)
                return false;
        }
        uint32_t rest = 0;
        if (!Bits(zeros, rest))
            return false;
        // Bits 00101 give two zeros, then 01, so (1 << 2) - 1 + 1 = 4. With 31 zeros the largest
        // value is 2^32 - 2, which still fits.
        out = uint32_t((uint64_t(1) << zeros) - 1 + rest);
        return true;
    }

    bool Se(int64_t& out)
    {
        uint32_t k = 0;
        if (!Ue(k))
            return false;
        // Odd codes are positive and even ones negative: 1 gives 1, 2 gives -1, 3 gives 2.
        out = (k & 1u) ? int64_t(k / 2) + 1 : -int64_t(k / 2);
        return true;
    }

private:
    const std::vector<uint8_t>& bytes;
    size_t pos = 0;
};

// Profiles whose parameter sets carry the chroma format, bit depths and scaling lists.
bool HasChromaInfo(uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
        return true;
    default:
        return false;
    }
}

bool SkipScalingList(BitReader& r, int count)
{
    int64_t last = 8, next = 8;
    for (int j = 0; j < count; ++j) {
        if (next != 0) {
            int64_t delta = 0;
            // The delta range is checked before use, and the next value wraps modulo 256.
            if (!r.Se(delta) || delta < -128 || delta > 127)
                return false;
            next = ((last + delta) % 256 + 256) % 256;
        }
        // Once the next value is 0, no more deltas are read and the last value repeats.
        if (next != 0)
            last = next;
    }
    return true;
}

}  // namespace

bool ReadSpsSize(const uint8_t* nal, size_t size, SpsSize& out)
{
    if (!nal || size < 2 || (nal[0] & 0x1F) != kNalSps)
        return false;
    const std::vector<uint8_t> payload = Payload(nal, size, kMaxSpsPayload);
    BitReader r(payload);
    uint32_t profile = 0, flags = 0, level = 0, id = 0;
    // Profile, constraint flags and level take eight bits each, followed by the set's id, which
    // must be at most 31.
    if (!r.Bits(8, profile) || !r.Bits(8, flags) || !r.Bits(8, level) || !r.Ue(id) || id > 31)
        return false;
    if (HasChromaInfo(profile)) {
        uint32_t chroma = 0, depthLuma = 0, depthChroma = 0, bypass = 0, matrix = 0;
        if (!r.Ue(chroma) || chroma > 3)
            return false;
        uint32_t separate = 0;
        // The separate-colour-plane flag is present only for 4:4:4 chroma.
        if (chroma == 3 && !r.Bit(separate))
            return false;
        if (!r.Ue(depthLuma) || depthLuma > 6 || !r.Ue(depthChroma) || depthChroma > 6 || !r.Bit(bypass) ||
            !r.Bit(matrix))
            return false;
        if (matrix) {
            // 4:4:4 carries 12 lists, the others 8. The first six lists have 16 entries, the rest
            // 64.
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                uint32_t present = 0;
                if (!r.Bit(present) || (present && !SkipScalingList(r, i < 6 ? 16 : 64)))
                    return false;
            }
        }
    }
    uint32_t log2FrameNum = 0, pocType = 0;
    if (!r.Ue(log2FrameNum) || log2FrameNum > 12 || !r.Ue(pocType))
        return false;
    if (pocType == 0) {
        uint32_t log2Poc = 0;
        if (!r.Ue(log2Poc) || log2Poc > 12)
            return false;
    } else if (pocType == 1) {
        uint32_t alwaysZero = 0, cycle = 0;
        int64_t offset = 0;
        // The two offsets are read only to move past them.
        if (!r.Bit(alwaysZero) || !r.Se(offset) || !r.Se(offset) || !r.Ue(cycle) || cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle; ++i)
            if (!r.Se(offset))
                return false;
    } else if (pocType != 2) {
        return false;
    }
    uint32_t refFrames = 0, gaps = 0, widthMbs = 0, heightUnits = 0, frameMbsOnly = 0;
    if (!r.Ue(refFrames) || !r.Bit(gaps) || !r.Ue(widthMbs) || !r.Ue(heightUnits) || !r.Bit(frameMbsOnly))
        return false;
    // Counts can reach 2^32 - 2, so the size is worked out in 64 bits. 119 macroblocks give 1920
    // wide; 33 map units without frame_mbs_only give 34 × 16 × 2 = 1088 high.
    out.width = (int64_t(widthMbs) + 1) * 16;
    out.height = (int64_t(heightUnits) + 1) * 16 * (frameMbsOnly ? 1 : 2);
    return true;
}

void ForEachNalUnit(const uint8_t* data, size_t size, const std::function<bool(const uint8_t*, size_t)>& unit)
{
    if (!data)
        return;
    constexpr size_t kNone = SIZE_MAX;
    // Index just past the next start code at or after `from`; kNone when there is none.
    auto nextStart = [&](size_t from) {
        for (size_t i = from; i + 2 < size; ++i) {
            // A byte above 1 at i + 2 rules out a start code beginning at i, i + 1 or i + 2, so
            // the scan moves on to i + 3.
            if (data[i + 2] > 1) {
                i += 2;   // neither of the next two bytes can end a start code's zeros
                continue;
            }
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
                return i + 3;
        }
        return kNone;
    };
    size_t start = nextStart(0);
    while (start != kNone && start < size) {
        const size_t following = nextStart(start);
        // The unit ends where the next start code's 00 00 01 begins.
        size_t end = following == kNone ? size : following - 3;
        // Trims trailing zeros, including the extra leading zero of a four-byte start code.
        while (end > start && data[end - 1] == 0)
            --end;
        // Empty units are skipped without calling `unit`.
        if (end > start && !unit(data + start, end - start))
            return;
        start = following;
    }
}

}  // namespace qxplayer::h264
