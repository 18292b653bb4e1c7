#include "player/Decoders.h"

#include "player/AvHandles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
}

#include <cstring>

namespace qxplayer {

namespace {

// One coded frame in a packet with the padding FFmpeg's readers need.
bool FillPacket(AVPacket* pkt, const uint8_t* data, size_t size)
{
    av_packet_unref(pkt);
    if (size == 0 || size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE || av_new_packet(pkt, int(size)) < 0)
        return false;
    std::memcpy(pkt->data, data, size);
    return true;
}

}  // namespace

struct VideoDecoder::Impl {
    av::CodecContext ctx;
    av::Packet pkt{av_packet_alloc()};
    av::Frame frame{av_frame_alloc()};
    av::Scale scale;
    bool seenKey = false;
};

VideoDecoder::VideoDecoder() : impl(std::make_unique<Impl>()) {}
VideoDecoder::~VideoDecoder() = default;

std::string VideoDecoder::Open()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return "this FFmpeg has no H.264 decoder";
    impl->ctx.reset(avcodec_alloc_context3(codec));
    if (!impl->ctx || !impl->pkt || !impl->frame)
        return "out of memory";
    impl->ctx->thread_count = 1;
    if (avcodec_open2(impl->ctx.get(), codec, nullptr) < 0) {
        impl->ctx.reset();
        return "cannot open the H.264 decoder";
    }
    impl->seenKey = false;
    return {};
}

QImage VideoDecoder::Decode(const uint8_t* data, size_t size, bool key)
{
    Impl& d = *impl;
    if (!d.ctx)
        return {};
    d.seenKey |= key;
    if (!d.seenKey || !FillPacket(d.pkt.get(), data, size))
        return {};
    if (avcodec_send_packet(d.ctx.get(), d.pkt.get()) < 0)
        return {};
    QImage newest;
    while (avcodec_receive_frame(d.ctx.get(), d.frame.get()) == 0) {
        const AVFrame& f = *d.frame;
        if (f.width <= 0 || f.height <= 0 || f.width > kMaxPictureWidth || f.height > kMaxPictureHeight) {
            av_frame_unref(d.frame.get());
            continue;
        }
        d.scale.reset(sws_getCachedContext(d.scale.release(), f.width, f.height, AVPixelFormat(f.format), f.width,
                                           f.height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr));
        QImage picture(f.width, f.height, QImage::Format_RGB32);
        if (d.scale && !picture.isNull()) {
            uint8_t* dst[4] = {picture.bits(), nullptr, nullptr, nullptr};
            int dstStride[4] = {int(picture.bytesPerLine()), 0, 0, 0};
            if (sws_scale(d.scale.get(), f.data, f.linesize, 0, f.height, dst, dstStride) == f.height)
                newest = std::move(picture);
        }
        av_frame_unref(d.frame.get());
    }
    return newest;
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

std::string AudioDecoder::Open(int sampleRate, int channels)
{
    if (sampleRate < 8000 || sampleRate > 48000 || channels < 1 || channels > 2)
        return "unsupported sound format";
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_ALAW);
    if (!codec)
        return "this FFmpeg has no G.711 decoder";
    impl->ctx.reset(avcodec_alloc_context3(codec));
    if (!impl->ctx || !impl->pkt || !impl->frame)
        return "out of memory";
    impl->ctx->sample_rate = sampleRate;
    av_channel_layout_default(&impl->ctx->ch_layout, channels);
    if (avcodec_open2(impl->ctx.get(), codec, nullptr) < 0) {
        impl->ctx.reset();
        return "cannot open the G.711 decoder";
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
        if (f.format == AV_SAMPLE_FMT_S16)
            out.append(reinterpret_cast<const char*>(f.data[0]), qsizetype(f.nb_samples) * d.channels * 2);
        av_frame_unref(d.frame.get());
    }
    return out;
}

int AudioDecoder::SampleRate() const
{
    return impl->sampleRate;
}

int AudioDecoder::Channels() const
{
    return impl->channels;
}

}  // namespace qxplayer
