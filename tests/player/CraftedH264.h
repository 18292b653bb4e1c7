#pragma once
// Hand-made H.264 byte streams: sequence and picture parameter sets with chosen fields and
// slices that use them, written bit by bit as a hostile camera would. Shared by the player's
// tests and its parameter set fuzz target.

#include <cstdint>
#include <vector>

namespace crafted {

class BitWriter {
public:
    void Bit(uint32_t b) { Bits(b & 1u, 1); }
    void Bits(uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            current = uint8_t((current << 1) | ((value >> i) & 1u));
            if (++used == 8) {
                bytes.push_back(current);
                current = 0;
                used = 0;
            }
        }
    }
    // ue(v) of values up to 2^32 - 2.
    void Ue(uint64_t v)
    {
        const uint64_t x = v + 1;
        int length = 0;
        while ((x >> length) > 1)
            ++length;
        Bits(0, length);
        Bits(x, length + 1);
    }
    void Se(int64_t v) { Ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    // The stop bit and the zero bits to the byte boundary.
    std::vector<uint8_t> Finish()
    {
        Bit(1);
        while (used != 0)
            Bit(0);
        return bytes;
    }

private:
    std::vector<uint8_t> bytes;
    uint8_t current = 0;
    int used = 0;
};

// A NAL unit behind a four-byte start code, with emulation prevention bytes put in.
inline void AppendNal(std::vector<uint8_t>& stream, int refIdc, int type, const std::vector<uint8_t>& payload)
{
    stream.insert(stream.end(), {0, 0, 0, 1, uint8_t((refIdc << 5) | type)});
    int zeros = 0;
    for (uint8_t b : payload) {
        if (zeros >= 2 && b <= 3) {
            stream.push_back(3);
            zeros = 0;
        }
        stream.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

struct Sps {
    uint32_t profile = 66;           // 66 baseline, 100 high (carries the chroma fields)
    uint32_t level = 51;
    uint32_t id = 0;
    uint32_t chromaFormat = 1;       // high profiles only
    uint32_t bitDepthLumaMinus8 = 0;
    uint32_t bitDepthChromaMinus8 = 0;
    bool scalingMatrix = false;      // every list present, each a flat run of one delta
    uint32_t log2MaxFrameNumMinus4 = 0;
    uint32_t pocType = 2;
    uint32_t log2MaxPocLsbMinus4 = 0;
    uint32_t pocCycle = 0;           // offsets of poc type 1
    uint32_t refFrames = 1;
    bool gapsAllowed = false;
    uint64_t widthMbsMinus1 = 39;    // 640
    uint64_t heightUnitsMinus1 = 22; // 368
    bool frameMbsOnly = true;
    bool cropping = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
};

inline std::vector<uint8_t> SpsPayload(const Sps& s)
{
    BitWriter w;
    w.Bits(s.profile, 8);
    w.Bits(0, 8);
    w.Bits(s.level, 8);
    w.Ue(s.id);
    switch (s.profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144: {
        w.Ue(s.chromaFormat);
        if (s.chromaFormat == 3)
            w.Bit(0);
        w.Ue(s.bitDepthLumaMinus8);
        w.Ue(s.bitDepthChromaMinus8);
        w.Bit(0);
        w.Bit(s.scalingMatrix);
        if (s.scalingMatrix) {
            const int lists = s.chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                w.Bit(1);
                const int count = i < 6 ? 16 : 64;
                for (int j = 0; j < count; ++j)
                    w.Se(j == 0 ? 8 : 0);   // every entry 16
            }
        }
        break;
    }
    default:
        break;
    }
    w.Ue(s.log2MaxFrameNumMinus4);
    w.Ue(s.pocType);
    if (s.pocType == 0) {
        w.Ue(s.log2MaxPocLsbMinus4);
    } else if (s.pocType == 1) {
        w.Bit(0);
        w.Se(0);
        w.Se(0);
        w.Ue(s.pocCycle);
        for (uint32_t i = 0; i < s.pocCycle; ++i)
            w.Se(2);
    }
    w.Ue(s.refFrames);
    w.Bit(s.gapsAllowed);
    w.Ue(s.widthMbsMinus1);
    w.Ue(s.heightUnitsMinus1);
    w.Bit(s.frameMbsOnly);
    if (!s.frameMbsOnly)
        w.Bit(0);
    w.Bit(1);   // direct 8x8 inference
    w.Bit(s.cropping);
    if (s.cropping) {
        w.Ue(s.cropLeft);
        w.Ue(s.cropRight);
        w.Ue(s.cropTop);
        w.Ue(s.cropBottom);
    }
    w.Bit(0);   // no VUI
    return w.Finish();
}

inline std::vector<uint8_t> PpsPayload(uint32_t ppsId = 0, uint32_t spsId = 0)
{
    BitWriter w;
    w.Ue(ppsId);
    w.Ue(spsId);
    w.Bit(0);   // CAVLC
    w.Bit(0);   // no bottom field picture order
    w.Ue(0);    // one slice group
    w.Ue(0);    // one reference in each list
    w.Ue(0);
    w.Bit(0);   // no weighted prediction
    w.Bits(0, 2);
    w.Se(0);    // QP 26
    w.Se(0);
    w.Se(0);
    w.Bit(1);   // deblocking control present
    w.Bit(0);
    w.Bit(0);
    return w.Finish();
}

// A slice of the picture: an IDR picture of intra blocks filled from `fill`, or a P
// picture of skipped blocks with frame number `frameNum` (a gap after the previous one
// makes the decoder invent the missing pictures).
inline std::vector<uint8_t> SlicePayload(const Sps& s, bool idr, uint32_t frameNum, const std::vector<uint8_t>& fill = {},
                                         uint32_t ppsId = 0)
{
    BitWriter w;
    w.Ue(0);                // first macroblock
    w.Ue(idr ? 7 : 5);      // I or P, every slice of the picture
    w.Ue(ppsId);
    w.Bits(frameNum, int(s.log2MaxFrameNumMinus4) + 4);
    if (!s.frameMbsOnly)
        w.Bit(0);           // a frame, not a field
    if (idr)
        w.Ue(0);            // IDR picture id
    if (s.pocType == 0)
        w.Bits(frameNum * 2, int(s.log2MaxPocLsbMinus4) + 4);
    if (!idr) {
        w.Bit(0);           // no reference count override
        w.Bit(0);           // no reference list change
    }
    if (idr) {
        w.Bit(0);
        w.Bit(0);
    } else {
        w.Bit(0);           // sliding window marking
    }
    w.Se(0);                // QP delta
    w.Ue(1);                // no deblocking
    if (idr) {
        for (uint8_t b : fill)
            w.Bits(b, 8);
    } else {
        w.Ue((s.widthMbsMinus1 + 1) * (s.heightUnitsMinus1 + 1));   // skip every block
    }
    return w.Finish();
}

// A key frame as a camera sends it: parameter sets and an IDR slice.
inline std::vector<uint8_t> KeyFrame(const Sps& s, const std::vector<uint8_t>& fill = {})
{
    std::vector<uint8_t> frame;
    AppendNal(frame, 3, 7, SpsPayload(s));
    AppendNal(frame, 3, 8, PpsPayload(0, s.id));
    AppendNal(frame, 3, 5, SlicePayload(s, true, 0, fill));
    return frame;
}

inline std::vector<uint8_t> PFrame(const Sps& s, uint32_t frameNum)
{
    std::vector<uint8_t> frame;
    AppendNal(frame, 2, 1, SlicePayload(s, false, frameNum));
    return frame;
}

}  // namespace crafted
