/*
 * Paints a moving test picture per frame, codes it with FFmpeg's libx264 into a StreamLoop of
 * Annex B pictures plus a packed SDK stream header, and makes G.711 A-law tone frames. EncodeLoop
 * drives the work: per frame it calls PaintPicture, which uses DrawText and GlyphOf, then Drain
 * collects the packets. SharedLoop puts a process-wide cache in front of EncodeLoop, keyed by
 * serial and stream. EncodeALaw and ToneFrame stand apart from the video path.
 */
#include "camsim/StreamLoop.h"

#include "player/AvHandles.h"
#include "sdk/QxStreamHeader.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace camsim {
namespace {

// At kStreamFps of 25, 100 frames is four seconds. EncodeLoop forces an intra picture every 25th
// frame, so a loop holds four key pictures.
constexpr int kLoopFrames = 100;      // four seconds
// The number of cache slots SharedLoop keeps before it evicts the least recently asked-for ones.
constexpr size_t kKeptLoops = 32;

// A 5x7 bitmap font: seven rows per glyph, bit 4 the leftmost column.
struct Glyph {
    char c;
    uint8_t rows[7];
};
// Order matters only for the last entry, '?', which GlyphOf returns for any character it cannot
// find.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};

// Lower-case letters are folded to upper case. The lookup is linear over the small table.
const Glyph& GlyphOf(char c)
{
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    for (const Glyph& g : kFont)
        if (g.c == c)
            return g;
    return kFont[std::size(kFont) - 1];
}

// Draws `text` in white on a black box into the picture's luma plane, `scale` pixels per
// font dot, clipped to the picture; the box's chroma is made grey.
void DrawText(AVFrame& f, int x, int y, int scale, const std::string& text)
{
    // Each character takes 6 dots across (5 for the glyph, 1 gap), plus a 1-dot margin. The box is
    // 9 dots tall (7 rows plus a margin above and below). With scale 6 and "00:03.96", the box is
    // (8*6+1)*6 = 294 by 54 pixels.
    const int boxW = (int(text.size()) * 6 + 1) * scale, boxH = 9 * scale;
    auto luma = [&](int px, int py, uint8_t v) {
        if (px >= 0 && py >= 0 && px < f.width && py < f.height)
            f.data[0][py * f.linesize[0] + px] = v;
    };
    for (int py = y; py < y + boxH; ++py)
        for (int px = x; px < x + boxW; ++px)
            luma(px, py, 16);
    // The chroma planes are half size in both directions (YUV420P), so the box is halved. Columns
    // and rows are clipped by hand here because the luma lambda covers only plane 0.
    for (int py = y / 2; py < (y + boxH) / 2 && py < f.height / 2; ++py)
        for (int px = std::max(0, x / 2); px < (x + boxW) / 2 && px < f.width / 2; ++px)
            if (py >= 0)
                f.data[1][py * f.linesize[1] + px] = f.data[2][py * f.linesize[2] + px] = 128;
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph& g = GlyphOf(text[i]);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g.rows[row] & (0x10 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            luma(x + (1 + int(i) * 6 + col) * scale + dx, y + (1 + row) * scale + dy, 235);
    }
}

// Colour bars that slide sideways, a bright square that bounces, the serial and the
// loop's clock.
void PaintPicture(AVFrame& f, int index, const std::string& serial)
{
    static constexpr uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                            {106, 202, 222}, {81, 90, 240}, {41, 240, 110}, {16, 128, 128}};
    const int w = f.width, h = f.height;
    // The bars move w/200 pixels per frame. By the last frame of a 100-frame loop they have moved
    // nearly half the width. The modulo 8 wraps them around.
    const int shift = index * w / 200;
    // One row of each plane, copied down the picture.
    for (int x = 0; x < w; ++x)
        f.data[0][x] = kBars[((x + shift) * 8 / w) % 8][0];
    // Chroma column x sits over luma columns 2x and 2x+1, so the bar is chosen from 2x to line up
    // with the luma bars.
    for (int x = 0; x < w / 2; ++x) {
        const int bar = ((2 * x + shift) * 8 / w) % 8;
        f.data[1][x] = kBars[bar][1];
        f.data[2][x] = kBars[bar][2];
    }
    for (int y = 1; y < h; ++y)
        std::memcpy(f.data[0] + y * f.linesize[0], f.data[0], size_t(w));
    for (int y = 1; y < h / 2; ++y) {
        std::memcpy(f.data[1] + y * f.linesize[1], f.data[1], size_t(w / 2));
        std::memcpy(f.data[2] + y * f.linesize[2], f.data[2], size_t(w / 2));
    }
    // The square's position is a triangle wave. The counter runs over twice the free travel and is
    // reflected back past w-side. For 1280x720 at index 60: side 144, span 2272, bx = 1280, which
    // is past 1136, so bx = 2272-1280 = 992. The square stays inside the picture.
    const int side = h / 5;
    const int span = 2 * (w - side), spanY = 2 * (h - side);
    int bx = (index * w / 60) % span, by = (index * h / 45) % spanY;
    bx = bx < w - side ? bx : span - bx;
    by = by < h - side ? by : spanY - by;
    // A black square with a white core shows on every bar.
    const int edge = side / 4;
    for (int y = by; y < by + side; ++y)
        for (int x = bx; x < bx + side; ++x) {
            const bool core = x >= bx + edge && x < bx + side - edge && y >= by + edge && y < by + side - edge;
            f.data[0][y * f.linesize[0] + x] = core ? 235 : 16;
        }
    for (int y = by / 2; y < (by + side) / 2; ++y)
        for (int x = bx / 2; x < (bx + side) / 2; ++x)
            f.data[1][y * f.linesize[1] + x] = f.data[2][y * f.linesize[2] + x] = 128;

    // 720 lines give scale 6 and 360 lines give 3. Text never drops below 2 pixels per dot. The
    // clock's box ends 2*scale above the bottom edge.
    const int scale = std::max(2, h / 120);
    DrawText(f, 2 * scale, 2 * scale, scale, serial.substr(0, 40));
    // Each frame adds 4 hundredths at 25 fps. Index 99 gives 396 centiseconds, shown as
    // "00:03.96".
    const int centis = index * 100 / kStreamFps;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d.%02d", centis / 6000, centis / 100 % 60, centis % 100);
    DrawText(f, 2 * scale, h - 11 * scale, scale, clock);
}

// The SDK header struct is zero-filled, has its fields set, and is returned as its raw bytes. Its
// size is whatever sizeof gives for the struct.
std::string MakeHeader(int width, int height)
{
    QX_STREAM_HEADER h{};
    h.hasVideo = 1;
    h.hasAudio = 1;
    h.videoInfo.codec = QX_VIDEO_CODEC_H264;
    h.videoInfo.width = width;
    h.videoInfo.height = height;
    h.videoInfo.frameRate = kStreamFps;
    h.audioInfo.codec = QX_AUDIO_CODEC_G711A;
    h.audioInfo.sampleRate = kAudioRate;
    h.audioInfo.channels = 1;
    h.audioInfo.bitsPerSample = 8;
    std::string out(sizeof h, '\0');
    std::memcpy(out.data(), &h, sizeof h);
    return out;
}

// Moves every packet the encoder has ready into the loop in output order, until the encoder wants
// more input (EAGAIN) or is fully flushed (EOF). It returns false only on a real encoder error.
bool Drain(AVCodecContext* ctx, AVPacket* pkt, StreamLoop& loop, std::string& error)
{
    for (;;) {
        int rc = avcodec_receive_packet(ctx, pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0) {
            error = "the H.264 encoder failed";
            return false;
        }
        CodedPicture p;
        p.data.assign(reinterpret_cast<const char*>(pkt->data), size_t(pkt->size));
        p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        loop.pictures.push_back(std::move(p));
        av_packet_unref(pkt);
    }
}

}  // namespace

// Any stream number other than 0 gets the sub-stream size.
StreamSize SizeOfStream(int stream)
{
    return stream == 0 ? StreamSize{1280, 720} : StreamSize{640, 360};
}

// Nothing is returned half-built. Every failure path returns null, and the owned handles free the
// codec context, frame and packet.
std::shared_ptr<const StreamLoop> EncodeLoop(const std::string& serial, int stream, int frames, std::string& error)
{
    const StreamSize size = SizeOfStream(stream);
    // The encoder's statistics would fill the simulator's terminal; errors still show.
    if (av_log_get_level() > AV_LOG_ERROR)
        av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        error = "this FFmpeg has no libx264 encoder";
        return nullptr;
    }
    av::CodecContext ctx(avcodec_alloc_context3(codec));
    av::Frame frame(av_frame_alloc());
    av::Packet pkt(av_packet_alloc());
    if (!ctx || !frame || !pkt) {
        error = "out of memory";
        return nullptr;
    }
    ctx->width = size.width;
    ctx->height = size.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, kStreamFps};
    ctx->framerate = AVRational{kStreamFps, 1};
    // With no B pictures and a single thread, packets come out in the order pictures go in, so the
    // loop's order is display order.
    ctx->gop_size = kStreamFps;
    ctx->max_b_frames = 0;
    ctx->bit_rate = stream == 0 ? 1500000 : 500000;
    ctx->thread_count = 1;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    // Every key picture carries the parameter sets, so a viewer may join at any of them.
    av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1:scenecut=0", 0);
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        error = "cannot open the H.264 encoder";
        return nullptr;
    }
    frame->format = ctx->pix_fmt;
    frame->width = ctx->width;
    frame->height = ctx->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        error = "out of memory";
        return nullptr;
    }
    auto loop = std::make_shared<StreamLoop>();
    loop->width = size.width;
    loop->height = size.height;
    loop->header = MakeHeader(size.width, size.height);
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the last frame's buffers. This call gives a
        // private buffer before painting over it.
        if (av_frame_make_writable(frame.get()) < 0) {
            error = "out of memory";
            return nullptr;
        }
        PaintPicture(*frame, i, serial);
        frame->pts = i;
        // Pictures are forced to intra once a second; all others are left to the encoder. Together
        // with repeat-headers, every second is a join point.
        frame->pict_type = i % kStreamFps == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || !Drain(ctx.get(), pkt.get(), *loop, error)) {
            error = error.empty() ? "the H.264 encoder failed" : error;
            return nullptr;
        }
    }
    // Sending null starts the flush. Drain then collects the delayed packets until EOF.
    if (avcodec_send_frame(ctx.get(), nullptr) < 0 || !Drain(ctx.get(), pkt.get(), *loop, error))
        return nullptr;
    // A loop is replayed from its start, so a viewer must get a decodable key picture first.
    if (loop->pictures.empty() || !loop->pictures.front().key) {
        error = "the H.264 encoder gave no key picture first";
        return nullptr;
    }
    return loop;
}

// A function-local cache shared by every caller in the process. Access goes under mu, and the slow
// encode runs with the lock released.
std::shared_ptr<const StreamLoop> SharedLoop(const std::string& serial, int stream, std::string& error)
{
    struct Slot {
        std::shared_ptr<const StreamLoop> loop;
        bool coding = false;
        uint64_t used = 0;
    };
    static std::mutex mu;
    static std::condition_variable done;
    static std::map<std::pair<std::string, int>, Slot> slots;
    static uint64_t clock = 0;

    const auto key = std::make_pair(serial, stream);
    std::unique_lock lock(mu);
    // The wait predicate's operator[] makes the slot on first request. A caller that finds the key
    // being coded sleeps until the coder notifies.
    done.wait(lock, [&] { return !slots[key].coding; });
    Slot& slot = slots[key];
    // The ever-growing counter stamps each request, which gives the least-recently-used order for
    // eviction.
    slot.used = ++clock;
    if (slot.loop)
        return slot.loop;
    // The coding flag stands in for the lock during the encode, so other keys can be served
    // meanwhile. If the encode fails, null is stored, and the next caller tries again with its own
    // error.
    slot.coding = true;
    lock.unlock();
    auto loop = EncodeLoop(serial, stream, kLoopFrames, error);
    lock.lock();
    // The slot is looked up again after relocking. Eviction skips slots that are coding, so this
    // one is still present.
    Slot& after = slots[key];
    after.coding = false;
    after.loop = loop;
    // Forget the least recently asked-for loops; viewers keep theirs alive.
    while (slots.size() > kKeptLoops) {
        auto oldest = slots.end();
        for (auto it = slots.begin(); it != slots.end(); ++it)
            if (!it->second.coding && it->first != key && (oldest == slots.end() || it->second.used < oldest->second.used))
                oldest = it;
        if (oldest == slots.end())
            break;
        slots.erase(oldest);
    }
    done.notify_all();
    return loop;
}

uint8_t EncodeALaw(int16_t sample)
{
    int pcm = sample;
    const uint8_t sign = pcm >= 0 ? 0x80 : 0x00;
    if (pcm < 0)
        pcm = -pcm - 1;
    // After the shift, the full int16 range maps to 0..4095. The negative side first loses one, so
    // -32768 becomes 32767 before the shift.
    pcm >>= 3;  // 13-bit magnitude
    uint8_t coded;
    if (pcm < 32) {
        coded = uint8_t(pcm >> 1);
    } else {
        // The segment rises while the magnitude reaches 64, 128, ... (up to 7). Example: sample
        // 1000 gives pcm 125, so segment 2. The mantissa is (125>>2)&15 = 15, giving coded 0x2F.
        // The sign bit is then added and the result is XORed with 0x55.
        int segment = 1;
        while (segment < 7 && pcm >= (64 << (segment - 1)))
            ++segment;
        coded = uint8_t((segment << 4) | ((pcm >> segment) & 0x0F));
    }
    return uint8_t((coded | sign) ^ 0x55);
}

// Each call yields kAudioSamplesPerFrame (8000/25 = 320) samples at amplitude 8000. Successive
// calls continue the wave because phase carries over between them.
std::string ToneFrame(uint64_t& phase)
{
    std::string out(size_t(kAudioSamplesPerFrame), '\0');
    for (char& c : out) {
        // Reducing phase modulo 8000 keeps the sine's argument small. 440 whole cycles fit in 8000
        // samples, so the wrap leaves no step in the tone.
        const double s = std::sin(2.0 * M_PI * 440.0 * double(phase++ % kAudioRate) / kAudioRate);
        c = char(EncodeALaw(int16_t(s * 8000)));
    }
    return out;
}

}  // namespace camsim
