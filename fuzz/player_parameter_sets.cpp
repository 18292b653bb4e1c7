// The player's video decoder on streams built field by field from the input: a sequence
// parameter set (profile, chroma format, bit depths, scaling lists, picture order, size,
// interlacing, cropping), then picture parameter sets, IDR and P slices (with frame number
// gaps), further parameter sets, cut ones and raw NAL units, grouped into frames.
//
// Input: 14 bytes of parameter set fields, 8 bytes of size, 4 of cropping, then operations
// of one byte each with their operands; missing bytes read as zero.
//
// The decoder's limit is small here so that what passes it decodes quickly and much is
// refused. Checked besides crashes: a parameter set written with fields in range reads back
// with the size it was written with; a refused stream announced a size over the limit.
#include "CraftedH264.h"
#include "player/Decoders.h"
#include "player/H264Sps.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr qxplayer::PictureLimit kLimit{352, 288};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool More() const { return pos < size; }
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | U8();
        return v;
    }
    std::vector<uint8_t> Bytes(size_t n)
    {
        std::vector<uint8_t> out;
        while (out.size() < n && pos < size)
            out.push_back(data[pos++]);
        return out;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

constexpr uint32_t kProfiles[] = {66, 77, 88, 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144};

crafted::Sps ReadSps(Input& in)
{
    crafted::Sps s;
    const uint8_t profile = in.U8();
    s.profile = profile < std::size(kProfiles) ? kProfiles[profile] : profile;
    s.chromaFormat = in.U8() % 5;
    s.bitDepthLumaMinus8 = in.U8() % 8;
    s.bitDepthChromaMinus8 = in.U8() % 8;
    const uint8_t flags = in.U8();
    s.scalingMatrix = flags & 1;
    s.gapsAllowed = flags & 2;
    s.frameMbsOnly = !(flags & 4);
    s.cropping = flags & 8;
    const bool anySize = flags & 16;
    s.id = in.U8() % 33;
    s.level = in.U8();
    s.log2MaxFrameNumMinus4 = in.U8() % 14;
    s.pocType = in.U8() % 4;
    s.log2MaxPocLsbMinus4 = in.U8() % 14;
    s.pocCycle = in.U8();
    s.refFrames = in.U8() % 18;
    in.U8();
    in.U8();
    const uint32_t w = in.U32(), h = in.U32();
    // Mostly near the limit, sometimes anything a 32-bit field holds.
    s.widthMbsMinus1 = anySize ? (w == 0xFFFFFFFFu ? w - 1 : w) : w % 64;
    s.heightUnitsMinus1 = anySize ? (h == 0xFFFFFFFFu ? h - 1 : h) : h % 64;
    s.cropLeft = in.U8();
    s.cropRight = in.U8();
    s.cropTop = in.U8();
    s.cropBottom = in.U8();
    return s;
}

bool InRange(const crafted::Sps& s)
{
    bool chromaInfo = false;
    for (uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u, 144u})
        chromaInfo |= s.profile == p;
    return s.id <= 31 && (!chromaInfo || (s.chromaFormat <= 3 && s.bitDepthLumaMinus8 <= 6 && s.bitDepthChromaMinus8 <= 6)) &&
           s.log2MaxFrameNumMinus4 <= 12 && s.pocType <= 2 && (s.pocType != 0 || s.log2MaxPocLsbMinus4 <= 12);
}

void CheckReadBack(const crafted::Sps& s)
{
    std::vector<uint8_t> nal;
    crafted::AppendNal(nal, 3, qxplayer::h264::kNalSps, crafted::SpsPayload(s));
    qxplayer::h264::SpsSize size;
    const bool read = qxplayer::h264::ReadSpsSize(nal.data() + 4, nal.size() - 4, size);
    if (InRange(s) && (!read || size.width != int64_t(s.widthMbsMinus1 + 1) * 16 ||
                       size.height != int64_t(s.heightUnitsMinus1 + 1) * 16 * (s.frameMbsOnly ? 1 : 2)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    Input in(data, size);
    crafted::Sps sps = ReadSps(in);
    CheckReadBack(sps);
    qxplayer::VideoDecoder decoder(kLimit);
    if (!decoder.Open().ok)
        return 0;

    std::vector<uint8_t> frame;
    bool key = true;
    uint32_t frameNum = 0;
    auto flush = [&] {
        if (!frame.empty())
            decoder.Decode(frame.data(), frame.size(), key);
        frame.clear();
        key = false;
    };
    crafted::AppendNal(frame, 3, 7, crafted::SpsPayload(sps));
    for (int ops = 0; in.More() && ops < 64; ++ops) {
        const uint8_t op = in.U8();
        switch (op % 8) {
        case 0:
            crafted::AppendNal(frame, 3, 7, crafted::SpsPayload(sps));
            break;
        case 1:
            crafted::AppendNal(frame, 3, 8, crafted::PpsPayload(in.U8() % 4, sps.id));
            break;
        case 2:
            crafted::AppendNal(frame, 3, 5, crafted::SlicePayload(sps, true, 0, in.Bytes(in.U8())));
            frameNum = 0;
            key = true;
            break;
        case 3:
            frameNum += 1 + (op >> 3);   // a gap when the upper bits are set
            crafted::AppendNal(frame, 2, 1, crafted::SlicePayload(sps, false, frameNum));
            break;
        case 4: {   // another parameter set, maybe under the same id
            sps = ReadSps(in);
            CheckReadBack(sps);
            crafted::AppendNal(frame, 3, 7, crafted::SpsPayload(sps));
            break;
        }
        case 5: {   // a parameter set cut short
            std::vector<uint8_t> payload = crafted::SpsPayload(sps);
            payload.resize(in.U8() % (payload.size() + 1));
            crafted::AppendNal(frame, 3, 7, payload);
            break;
        }
        case 6: {   // a raw unit of any type
            const uint8_t header = in.U8();
            crafted::AppendNal(frame, (header >> 5) & 3, header & 0x1F, in.Bytes(in.U8()));
            break;
        }
        default:
            flush();
            break;
        }
    }
    flush();
    if (const auto refused = decoder.Refused(); refused && refused->width <= kLimit.width && refused->height <= kLimit.height)
        std::abort();
    return 0;
}
