/*
 * Decodes camera media with FFmpeg. Video first has its sequence parameter sets read through
 * h264::ForEachNalUnit and ReadSpsSize; a size over the limit refuses the stream for good. Each
 * decoded picture is kept in the decoder until the next call. FullPicture copies it into a padded
 * RGB32 image from NewPicture through a PictureScaler. The scaler resizes the YUV planes into a
 * cached frame, by nearest sample for 4:2:0 (with SSSE3 byte shuffles where present) or through
 * swscale otherwise, then converts the colour at the target size. AudioDecoder turns G.711 A-law
 * packets into interleaved 16-bit samples, and a test hook can run before each video packet is
 * sent.
 */
#include "player/Decoders.h"

#include "player/AvHandles.h"
#include "player/PlayerInspect.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Only x86 builds get the shuffle code at all; HasByteShuffle still checks the running processor
// before it is used.
#define KESTREL_SHUFFLE_ROWS 1
#endif

namespace qxplayer {

namespace {

#ifdef KESTREL_SHUFFLE_ROWS
bool HasByteShuffle()
{
    // A function-local static is initialised once and without races, so the processor is queried
    // only on the first call.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// One output row from the listed runs; the caller fills the columns between them.
template <typename Run>
__attribute__((target("ssse3"))) void ShuffleRow(const uint8_t* src, uint8_t* dst, const std::vector<Run>& runs)
{
    // A pshufb index of 0x80 yields a zero byte. The low shuffle places the run's samples that
    // fall in the first 16 source bytes, the high shuffle those in the next 16, and OR merges the
    // two. Each run stores exactly 16 bytes at output column r.x.
    for (const Run& r : runs) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.low));
        __m128i out = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r.from)), low);
        if (r.two) {
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.high));
            out = _mm_or_si128(
                out, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r.from + 16)), high));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r.x), out);
    }
}
#endif

// One coded frame in a packet with the padding FFmpeg's readers need.
bool FillPacket(AVPacket* pkt, const uint8_t* data, size_t size)
{
    // Released first, so the previous frame's buffer goes even when this one is refused.
    av_packet_unref(pkt);
    // The bound keeps size plus padding within an int for av_new_packet, which also zeroes the
    // padding.
    if (size == 0 || size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE || av_new_packet(pkt, int(size)) < 0)
        return false;
    std::memcpy(pkt->data, data, size);
    return true;
}

// Tests hold or count decodes here; see PlayerInspect.h.
std::mutex g_hookMu;
std::function<void()> g_hook;
// Lets RunDecodeHook skip the mutex on every decode while no hook is set.
std::atomic<bool> g_hooked{false};

void RunDecodeHook()
{
    if (!g_hooked.load())
        return;
    // Copied under the lock and called outside it, so a hook may block or call SetDecodeHook
    // without deadlocking.
    std::function<void()> hook;
    {
        std::lock_guard lock(g_hookMu);
        hook = g_hook;
    }
    if (hook)
        hook();
}

}  // namespace

void SetDecodeHook(std::function<void()> hook)
{
    std::lock_guard lock(g_hookMu);
    // Both fields change under the lock. A reader that sees a stale true still finds an empty
    // function and calls nothing.
    g_hooked.store(bool(hook));
    g_hook = std::move(hook);
}

struct VideoDecoder::Impl {
    PictureLimit limit;
    std::optional<h264::SpsSize> refused;
    av::CodecContext ctx;
    av::Packet pkt{av_packet_alloc()};
    av::Frame frame{av_frame_alloc()};
    // Separate from `frame`, which each receive overwrites, so the newest in-limit picture
    // survives the drain loop.
    av::Frame newest{av_frame_alloc()};   // the newest picture of the last DecodeFrame
    bool seenKey = false;
};

VideoDecoder::VideoDecoder(PictureLimit limit) : impl(std::make_unique<Impl>())
{
    impl->limit = limit;
}
VideoDecoder::~VideoDecoder() = default;

kestrel::Outcome VideoDecoder::Open()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return kestrel::Outcome::Fail("this FFmpeg has no H.264 decoder");
    impl->ctx.reset(avcodec_alloc_context3(codec));
    if (!impl->ctx || !impl->pkt || !impl->frame || !impl->newest)
        return kestrel::Outcome::Fail("out of memory");
    // No worker threads of FFmpeg's own: decoding stays on the calling thread.
    impl->ctx->thread_count = 1;
    // The decoder's own bound, behind the parameter set check of Decode: no picture
    // buffer over the limit's pixel count is ever allocated.
    impl->ctx->max_pixels = int64_t(impl->limit.width) * impl->limit.height;
    if (avcodec_open2(impl->ctx.get(), codec, nullptr) < 0) {
        impl->ctx.reset();
        return kestrel::Outcome::Fail("cannot open the H.264 decoder");
    }
    // A reopened decoder starts over: it waits for a key frame again and forgets an earlier
    // refusal.
    impl->seenKey = false;
    impl->refused.reset();
    return {};
}

std::optional<h264::SpsSize> VideoDecoder::Refused() const
{
    return impl->refused;
}

bool VideoDecoder::Announced(const uint8_t* data, size_t size)
{
    Impl& d = *impl;
    bool readable = true;
    h264::ForEachNalUnit(data, size, [&](const uint8_t* nal, size_t length) {
        // The NAL unit type is the low five bits of the header byte; only parameter sets are
        // inspected.
        if ((nal[0] & 0x1F) != h264::kNalSps)
            return true;
        h264::SpsSize announced;
        if (!h264::ReadSpsSize(nal, length, announced)) {
            // An unreadable set drops only this frame: `refused` stays unset, so later frames are
            // still tried.
            readable = false;
            return false;
        }
        // The coded size is compared, not the cropped one. With a 1920 by 1080 limit, a set
        // announcing 1920 by 1088 (68 rows of 16) refuses the stream.
        if (announced.width > d.limit.width || announced.height > d.limit.height) {
            d.refused = announced;
            return false;
        }
        return true;
    });
    return readable && !d.refused;
}

AVFrame* VideoDecoder::DecodeFrame(const uint8_t* data, size_t size, bool key)
{
    Impl& d = *impl;
    // Frames before the first key frame still pass through Announced, so an oversized stream is
    // refused before any decoding starts.
    if (!d.ctx || d.refused || !Announced(data, size))
        return nullptr;
    // Sticky: once a key frame has come, later non-key frames are decoded too.
    d.seenKey |= key;
    if (!d.seenKey || !FillPacket(d.pkt.get(), data, size))
        return nullptr;
    RunDecodeHook();
    if (avcodec_send_packet(d.ctx.get(), d.pkt.get()) < 0)
        return nullptr;
    // Drops the previous call's picture, so a call that yields nothing holds no stale buffers.
    av_frame_unref(d.newest.get());
    bool got = false;
    // Drains every frame the packet released and keeps only the last one that is non-empty and
    // within the limit; the others are released at once.
    while (avcodec_receive_frame(d.ctx.get(), d.frame.get()) == 0) {
        const AVFrame& f = *d.frame;
        if (f.width <= 0 || f.height <= 0 || f.width > d.limit.width || f.height > d.limit.height) {
            av_frame_unref(d.frame.get());
            continue;
        }
        av_frame_unref(d.newest.get());
        av_frame_move_ref(d.newest.get(), d.frame.get());
        got = true;
    }
    return got ? d.newest.get() : nullptr;
}

QImage VideoDecoder::Decode(const uint8_t* data, size_t size, bool key)
{
    const AVFrame* f = DecodeFrame(data, size, key);
    return f ? FullPicture(*f) : QImage();
}

QImage NewPicture(QSize size)
{
    if (size.isEmpty() || size.width() > kMaxPictureWidth || size.height() > kMaxPictureHeight)
        return {};
    // 64 pixels of slack a line (and one line more) cover the widest block written.
    const qsizetype stride = qsizetype((size.width() + 63) / 64 * 64) * 4;
    auto* bits = static_cast<uchar*>(av_mallocz(size_t(stride) * size_t(size.height() + 1)));
    if (!bits)
        return {};
    return QImage(bits, size.width(), size.height(), stride, QImage::Format_RGB32, [](void* p) { av_free(p); }, bits);
}

QImage FullPicture(const AVFrame& f)
{
    QImage picture = NewPicture(QSize(f.width, f.height));
    // A fresh scaler per call: the sizes match, so only the colour conversion runs and nothing is
    // cached between pictures.
    PictureScaler scaler;
    return !picture.isNull() && scaler.Scale(f, picture) ? picture : QImage();
}

QSize ShownSize(QSize picture, QSize area, bool fill)
{
    if (picture.isEmpty() || area.isEmpty())
        return {};
    // A 1920 by 1080 picture in an 800 by 800 area is shown at 800 by 450 without `fill`.
    return fill ? area : picture.scaled(area, Qt::KeepAspectRatio);
}

PictureScaler::PictureScaler() = default;

PictureScaler::~PictureScaler()
{
    sws_freeContext(resize);
    sws_freeContext(convert);
    av_frame_free(&planes);
}

bool PictureScaler::Scale(const AVFrame& f, QImage& into)
{
    if (f.width <= 0 || f.height <= 0 || into.isNull() || into.format() != QImage::Format_RGB32)
        return false;
    const uint8_t* const* src = f.data;
    const int* srcStride = f.linesize;
    AVPixelFormat format = AVPixelFormat(f.format);
    // Full-range pictures are scaled as their limited-range twin would be: the planes
    // carry the same layout.
    if (format == AV_PIX_FMT_YUVJ420P)
        format = AV_PIX_FMT_YUV420P;
    // At equal sizes the frame's own planes go straight to the colour conversion.
    if (f.width != into.width() || f.height != into.height()) {
        // The intermediate frame is reallocated only when the target size or plane format changes.
        if (!planes || planes->width != into.width() || planes->height != into.height() || planes->format != format) {
            av_frame_free(&planes);
            planes = av_frame_alloc();
            if (!planes)
                return false;
            planes->width = into.width();
            planes->height = into.height();
            planes->format = format;
            if (av_frame_get_buffer(planes, 0) < 0) {
                av_frame_free(&planes);
                return false;
            }
        }
        if (format == AV_PIX_FMT_YUV420P) {
            if (!Nearest(f))
                return false;
        } else {
            // Same-format bilinear resize, so `planes` keeps the source layout for the conversion
            // below.
            resize = sws_getCachedContext(resize, f.width, f.height, format, into.width(), into.height(), format,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (!resize ||
                sws_scale(resize, f.data, f.linesize, 0, f.height, planes->data, planes->linesize) != into.height())
                return false;
        }
        src = planes->data;
        srcStride = planes->linesize;
    }
    // The frame's own format is given here, not the remapped one: a full-range picture is scaled
    // as limited range but converted as full range.
    convert = sws_getCachedContext(convert, into.width(), into.height(), AVPixelFormat(f.format), into.width(),
                                   into.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!convert)
        return false;
    uint8_t* dst[4] = {into.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(into.bytesPerLine()), 0, 0, 0};
    return sws_scale(convert, src, srcStride, 0, into.height(), dst, dstStride) == into.height();
}

bool PictureScaler::Nearest(const AVFrame& f)
{
    // A reallocated `planes` of a new width also forces the columns to be recomputed.
    if (columnsFrom != QSize(f.width, f.height) || int(columns[0].size()) != planes->width) {
        for (int plane = 0; plane < 2; ++plane) {
            const int from = plane == 0 ? f.width : (f.width + 1) / 2;
            const int to = plane == 0 ? planes->width : (planes->width + 1) / 2;
            columns[plane].resize(size_t(to));
            for (int x = 0; x < to; ++x)
                columns[plane][size_t(x)] = int((int64_t(2 * x + 1) * from) / (2 * int64_t(to)));
            runs[plane].clear();
            for (int x = 0; x + 16 <= to; x += 16) {
                ShuffleRun r;
                r.x = x;
                r.from = columns[plane][size_t(x)];
                // For 1920 to 1280, the sixteenth column maps to 23, a span of 23, so the run
                // needs both 16-byte loads.
                const int span = columns[plane][size_t(x) + 15] - r.from;
                r.two = span >= 16;
                // Left out when 32 bytes cannot hold the run or its loads would pass the source
                // row's width. The plain loop covers those columns.
                if (span >= 32 || r.from + (r.two ? 32 : 16) > from)
                    continue;
                for (int j = 0; j < 16; ++j) {
                    const int at = columns[plane][size_t(x + j)] - r.from;
                    r.low[j] = at < 16 ? uint8_t(at) : 0x80;          // 0x80: a zero byte
                    r.high[j] = at >= 16 ? uint8_t(at - 16) : 0x80;
                }
                runs[plane].push_back(r);
            }
        }
        columnsFrom = QSize(f.width, f.height);
    }
#ifdef KESTREL_SHUFFLE_ROWS
    // Runs are still built without SSSE3 but then go unused.
    const bool shuffle = vectorRows && HasByteShuffle();
#endif
    for (int plane = 0; plane < 3; ++plane) {
        // The two chroma planes share the chroma column table.
        const int c = plane == 0 ? 0 : 1;
        const int fromHeight = plane == 0 ? f.height : (f.height + 1) / 2;
        const int toHeight = plane == 0 ? planes->height : (planes->height + 1) / 2;
        const int* column = columns[c].data();
        const int width = int(columns[c].size());
        for (int y = 0; y < toHeight; ++y) {
            // Rows use the same centre rule as columns, with chroma heights rounded up.
            const int sy = int((int64_t(2 * y + 1) * fromHeight) / (2 * int64_t(toHeight)));
            const uint8_t* src = f.data[plane] + ptrdiff_t(sy) * f.linesize[plane];
            uint8_t* dst = planes->data[plane] + ptrdiff_t(y) * planes->linesize[plane];
            int x = 0;
#ifdef KESTREL_SHUFFLE_ROWS
            if (shuffle) {
                ShuffleRow(src, dst, runs[c]);
                // The columns no run covers: between runs that were left out, and the tail.
                for (const ShuffleRun& r : runs[c]) {
                    for (; x < r.x; ++x)
                        dst[x] = src[column[x]];
                    // Skips the 16 columns the run already wrote.
                    x = r.x + 16;
                }
            }
#endif
            for (; x < width; ++x)
                dst[x] = src[column[x]];
        }
    }
    return true;
}

struct AudioDecoder::Impl {
    av::CodecContext ctx;
    av::Packet pkt{av_packet_alloc()};
    av::Frame frame{av_frame_alloc()};
    int sampleRate = 0;
    int channels = 0;
};

AudioDecoder::AudioDecoder() : impl(std::make_unique<Impl>()) {}
AudioDecoder::~AudioDecoder() = default;

kestrel::Outcome AudioDecoder::Open(int sampleRate, int channels)
{
    // Only these rates and channel counts are accepted.
    if (sampleRate < 8000 || sampleRate > 48000 || channels < 1 || channels > 2)
        return kestrel::Outcome::Fail("unsupported sound format");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
    if (!codec)
        return kestrel::Outcome::Fail("this FFmpeg has no G.711 decoder");
    impl->ctx.reset(avcodec_alloc_context3(codec));
    if (!impl->ctx || !impl->pkt || !impl->frame)
        return kestrel::Outcome::Fail("out of memory");
    impl->ctx->sample_rate = sampleRate;
    // Sets the default layout for that many channels.
    av_channel_layout_default(&impl->ctx->ch_layout, channels);
    if (avcodec_open2(impl->ctx.get(), codec, nullptr) < 0) {
        impl->ctx.reset();
        return kestrel::Outcome::Fail("cannot open the G.711 decoder");
    }
    impl->sampleRate = sampleRate;
    impl->channels = channels;
    return {};
}

QByteArray AudioDecoder::Decode(const uint8_t* data, size_t size)
{
    Impl& d = *impl;
    if (!d.ctx || !FillPacket(d.pkt.get(), data, size) || avcodec_send_packet(d.ctx.get(), d.pkt.get()) < 0)
        return {};
    QByteArray out;
    while (avcodec_receive_frame(d.ctx.get(), d.frame.get()) == 0) {
        const AVFrame& f = *d.frame;
        // Packed 16-bit samples hold every channel in data[0]: 160 mono samples give 320 bytes.
        // Frames in other sample formats are released and add nothing.
        if (f.format == AV_SAMPLE_FMT_S16)
            out.append(reinterpret_cast<const char*>(f.data[0]), qsizetype(f.nb_samples) * d.channels * 2);
        av_frame_unref(d.frame.get());
    }
    return out;
}

int AudioDecoder::SampleRate() const
{
    // Zero until an Open succeeds.
    return impl->sampleRate;
}

int AudioDecoder::Channels() const
{
    return impl->channels;
}

}  // namespace qxplayer
