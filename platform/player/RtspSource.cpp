#include "player/RtspSource.h"

#include "player/AvHandles.h"
#include "player/QxPlayer.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

namespace qxplayer {

namespace {

// Uses the steady clock, so deadlines do not move when the wall clock is changed.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Walks the NAL units of an Annex B buffer: calls `f` with each unit's type.
template <typename F>
bool AnyNal(const uint8_t* data, size_t size, F f)
{
    // The bound i + 3 < size keeps the type byte after a start code inside the buffer. A four-byte
    // start code 00 00 00 01 is found one position later, as 00 00 01. After a match, the skip of
    // two plus the loop's increment resumes at the NAL header byte: a match at 0 resumes scanning
    // at 3.
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // The low five bits of the byte after the start code are the H.264 NAL unit type. When
            // f returns true, the walk stops early.
            if (f(data[i + 3] & 0x1f))
                return true;
            i += 2;
        }
    }
    return false;
}

std::string AvWords(int rc)
{
    // av_strerror fills the zeroed buffer, using a generic text for codes it does not know.
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return buf;
}

// Deleter for Input. avformat_close_input takes the pointer's address, so it is given the address
// of the copy p.
struct InputClose {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
using Input = std::unique_ptr<AVFormatContext, InputClose>;

struct DictFree {
    void operator()(AVDictionary* p) const { av_dict_free(&p); }
};

}  // namespace

std::string MaskUrlCredentials(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t slash = url.find('/', from);
    const size_t end = slash == std::string::npos ? url.size() : slash;
    const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    // The '@' must lie between the scheme and the first slash, that is, inside the authority.
    if (at == std::string::npos || at < from || at >= end)
        return url;
    return url.substr(0, from) + "***" + url.substr(at);
}

bool HasIdrSlice(const uint8_t* data, size_t size)
{
    return AnyNal(data, size, [](int type) { return type == 5; });
}

bool HasSps(const uint8_t* data, size_t size)
{
    return AnyNal(data, size, [](int type) { return type == 7; });
}

// Both the owner and the stream's thread hold this block, so a detached thread still has it after
// the RtspSource is gone. The url, limits and sinks are set before the thread starts and are only
// read afterwards.
struct RtspSource::Shared {
    std::string url;
    RtspLimits limits;
    FrameSink frames;
    NewsSink news;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> deadline{0};   // steady milliseconds; a wait past it is given up
    mutable std::mutex mu;
    std::string transport;              // under mu
};

namespace {

// A nonzero return makes the pending libavformat call fail with AVERROR_EXIT. That happens after
// Stop, or once the current deadline has passed; RunStream sets the deadline for the opening and
// again before each read.
int Interrupted(void* opaque)
{
    auto* s = static_cast<RtspSource::Shared*>(opaque);
    return s->stop.load() || NowMs() > s->deadline.load() ? 1 : 0;
}

// These errors are taken to mean the camera will not use the requested transport. Only they lead
// RunStream to retry over UDP, and after both tries they produce the text saying both transports
// were refused.
bool TransportRefused(int rc)
{
    return rc == AVERROR(EPROTONOSUPPORT) || rc == AVERROR_HTTP_BAD_REQUEST || rc == AVERROR_HTTP_OTHER_4XX ||
           rc == AVERROR_INVALIDDATA;
}

// Why an opening failed, in the dealer's words.
RtspNews OpenFailure(int rc, bool timedOut)
{
    // The timeout test comes first. So an open cut off by the interrupt (AVERROR_EXIT with
    // timedOut set) reads as no answer, not as an unrecognised reply.
    RtspNews n;
    n.state = QX_PLAYER_URL_FAILED;
    const std::string words = " (" + AvWords(rc) + ")";
    if (timedOut || rc == AVERROR(ETIMEDOUT)) {
        n.reason = QX_PLAYER_URL_NO_ANSWER;
        n.text = "摄像机未在时限内应答 (timed out)";
    } else if (rc == AVERROR(ECONNREFUSED) || rc == AVERROR(EHOSTUNREACH) || rc == AVERROR(ENETUNREACH) ||
               rc == AVERROR(ECONNRESET)) {
        n.reason = QX_PLAYER_URL_UNREACHABLE;
        n.text = "无法连接摄像机" + words;
    } else if (rc == AVERROR_HTTP_UNAUTHORIZED || rc == AVERROR_HTTP_FORBIDDEN) {
        n.reason = QX_PLAYER_URL_LOGIN_REFUSED;
        n.text = "摄像机拒绝了用户名或密码" + words;
    } else if (rc == AVERROR_HTTP_NOT_FOUND) {
        n.reason = QX_PLAYER_URL_NOT_FOUND;
        n.text = "摄像机没有这个视频流" + words;
    } else if (TransportRefused(rc)) {
        n.reason = QX_PLAYER_URL_BAD_ANSWER;
        n.text = "摄像机拒绝了 TCP 和 UDP 两种传输方式" + words;
    } else {
        n.reason = QX_PLAYER_URL_BAD_ANSWER;
        n.text = "摄像机的应答无法识别" + words;
    }
    return n;
}

// One attempt at opening the stream with `transport`; null with `rc` set when it failed.
Input OpenWith(RtspSource::Shared& s, const char* transport, int& rc)
{
    // The context is allocated here, not by avformat_open_input, so the interrupt callback is in
    // place before the first connect.
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        rc = AVERROR(ENOMEM);
        return nullptr;
    }
    ctx->interrupt_callback.callback = Interrupted;
    ctx->interrupt_callback.opaque = &s;
    // The session description says what the stream is: nothing is read ahead to find out.
    ctx->probesize = 32;
    ctx->max_analyze_duration = 0;
    // Together with the tiny probe size and zero analysis time, this turns off read-ahead
    // buffering, so packets come out as they arrive.
    ctx->flags |= AVFMT_FLAG_NOBUFFER;
    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "rtsp_transport", transport, 0);
    // Only the session's video media is set up.
    av_dict_set(&raw, "allowed_media_types", "video", 0);
    // Socket waits in microseconds; the interrupt callback holds the real deadline.
    av_dict_set_int(&raw, "timeout", int64_t(std::max(s.limits.openMs, s.limits.silenceMs)) * 1000, 0);
    // Demuxing delay is limited to 100000 microseconds, which is 0.1 s.
    av_dict_set_int(&raw, "max_delay", 100000, 0);
    std::unique_ptr<AVDictionary, DictFree> options(raw);
    const AVInputFormat* format = av_find_input_format("rtsp");
    // avformat_open_input leaves in opts the entries it did not use. They are freed right after,
    // whether opening worked or not.
    AVDictionary* opts = options.release();
    rc = avformat_open_input(&ctx, s.url.c_str(), format, &opts);
    av_dict_free(&opts);
    if (rc < 0)
        return nullptr;   // ctx was freed
    return Input(ctx);
}

// News is dropped once Stop has begun, and a missing sink is skipped.
void Tell(RtspSource::Shared& s, const RtspNews& n)
{
    if (!s.stop.load() && s.news)
        s.news(n);
}

// Takes the shared_ptr by value, so Shared outlives a detached thread.
void RunStream(std::shared_ptr<RtspSource::Shared> sp)
{
    RtspSource::Shared& s = *sp;
    // rfind at position 0 is a prefix test. It rejects the address before any network work.
    if (s.url.rfind("rtsp://", 0) != 0) {
        Tell(s, RtspNews{QX_PLAYER_URL_FAILED, QX_PLAYER_URL_BAD_REQUEST, "视频流地址无效 (not an rtsp:// address)", {}});
        return;
    }
    // One deadline covers both transport attempts. With openMs 8000, a TCP try that used 6 s
    // leaves the UDP try 2 s.
    s.deadline = NowMs() + s.limits.openMs;
    int rc = 0;
    std::string transport = "tcp";
    Input input = OpenWith(s, "tcp", rc);
    if (!input && !s.stop.load() && NowMs() <= s.deadline.load() && TransportRefused(rc)) {
        transport = "udp";
        input = OpenWith(s, "udp", rc);
    }
    // After Stop nothing is reported, not even a failure.
    if (s.stop.load())
        return;
    if (!input) {
        // An open that ran past the deadline, or was interrupted, is reported as timed out.
        Tell(s, OpenFailure(rc, NowMs() > s.deadline.load() || rc == AVERROR_EXIT));
        return;
    }
    int video = -1;
    // Keeps the first H.264 video stream and discards every other one, so av_read_frame returns no
    // packets for them.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* p = input->streams[i]->codecpar;
        if (video < 0 && p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == AV_CODEC_ID_H264)
            video = int(i);
        else
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    if (video < 0) {
        Tell(s, RtspNews{QX_PLAYER_URL_FAILED, QX_PLAYER_URL_BAD_ANSWER, "视频流不是 H.264 (no H.264 video in the session)", {}});
        return;
    }
    const AVCodecParameters* par = input->streams[video]->codecpar;
    // Parameter sets of the session description, put before a key frame that comes without.
    const std::vector<uint8_t> parameterSets(par->extradata, par->extradata + (par->extradata ? par->extradata_size : 0));
    {
        std::lock_guard lock(s.mu);
        // Set before the OPENED news, so a sink that calls Transport() already sees it.
        s.transport = transport;
    }
    Tell(s, RtspNews{QX_PLAYER_URL_OPENED, QX_PLAYER_URL_OK, {}, transport});

    // One packet is allocated and reused. If the allocation fails, the first loop pass ends the
    // stream as out of memory.
    av::Packet packet(av_packet_alloc());
    std::vector<uint8_t> joined;
    while (!s.stop.load()) {
        if (!packet) {
            Tell(s, RtspNews{QX_PLAYER_URL_ENDED, QX_PLAYER_URL_NO_RESOURCES, "内存不足 (out of memory)", transport});
            return;
        }
        // Each read gets a fresh silenceMs, so the silence limit applies per packet.
        s.deadline = NowMs() + s.limits.silenceMs;
        rc = av_read_frame(input.get(), packet.get());
        // A read cut short by Stop returns without news.
        if (s.stop.load())
            return;
        if (rc < 0) {
            // The text rounds down to whole seconds: silenceMs 10000 gives "10" and 1500 gives
            // "1".
            if (NowMs() > s.deadline.load() || rc == AVERROR_EXIT || rc == AVERROR(ETIMEDOUT))
                Tell(s, RtspNews{QX_PLAYER_URL_ENDED, QX_PLAYER_URL_SILENT,
                                 "视频流 " + std::to_string(s.limits.silenceMs / 1000) + " 秒没有数据 (timed out)", transport});
            else if (rc == AVERROR_EOF || rc == AVERROR(ECONNRESET) || rc == AVERROR(EPIPE) || rc == AVERROR(EIO))
                Tell(s, RtspNews{QX_PLAYER_URL_ENDED, QX_PLAYER_URL_CLOSED, "摄像机关闭了视频流 (" + AvWords(rc) + ")", transport});
            else
                Tell(s, RtspNews{QX_PLAYER_URL_ENDED, QX_PLAYER_URL_BAD_ANSWER, "视频流的数据无法识别 (" + AvWords(rc) + ")", transport});
            return;
        }
        // Drops packets of other streams and empty ones, unreferencing each before the next read
        // reuses the packet.
        if (packet->stream_index != video || packet->size <= 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // With the default 8 << 20 (8 MiB), a single oversize packet ends the stream rather than
        // being skipped.
        if (packet->size > s.limits.maxFrameBytes) {
            Tell(s, RtspNews{QX_PLAYER_URL_ENDED, QX_PLAYER_URL_BAD_ANSWER,
                             "视频流的一帧过大 (" + std::to_string(packet->size) + " bytes)", transport});
            return;
        }
        const uint8_t* data = packet->data;
        size_t size = size_t(packet->size);
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0 || HasIdrSlice(data, size);
        // A key frame without its own SPS gets the session's parameter sets in front. The joined
        // buffer is reused and keeps its capacity between frames.
        if (key && !parameterSets.empty() && !HasSps(data, size)) {
            joined.assign(parameterSets.begin(), parameterSets.end());
            joined.insert(joined.end(), data, data + size);
            data = joined.data();
            size = joined.size();
        }
        // data points into the packet or into joined, and both stay valid only until the unref
        // below. A sink must copy whatever it keeps.
        if (s.frames)
            s.frames(data, size, key);
        av_packet_unref(packet.get());
    }
}

// avformat_network_init runs once per process, on the first Start.
std::once_flag g_networkOnce;

}  // namespace

RtspSource::RtspSource(std::string url, RtspLimits limits, FrameSink frames, NewsSink news)
    : shared(std::make_shared<Shared>())
{
    shared->url = std::move(url);
    shared->limits = limits;
    shared->frames = std::move(frames);
    shared->news = std::move(news);
}

RtspSource::~RtspSource()
{
    Stop();
}

bool RtspSource::Start()
{
    std::call_once(g_networkOnce, [] { avformat_network_init(); });
    try {
        // The thread gets its own copy of shared, which keeps Shared alive for as long as the
        // thread runs.
        thread = std::thread(RunStream, shared);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void RtspSource::Stop()
{
    // Set first, so Interrupted aborts any blocking call and RunStream returns at its next check.
    shared->stop = true;
    if (!thread.joinable())
        return;
    // A thread cannot join itself, so when Stop is called from a sink the thread is detached
    // instead.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();   // called from a sink: the thread ends right after it
    else
        thread.join();
}

std::string RtspSource::Transport() const
{
    // transport is written by the stream's thread, so it is read under mu.
    std::lock_guard lock(shared->mu);
    return shared->transport;
}

}  // namespace qxplayer
