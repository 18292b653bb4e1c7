// Live video over RTSP on loopback: the time from opening an address (QX_PLAYER_OpenUrl) to
// the first picture painted in the window, beside, in the same run and from the same server,
// the ffmpeg command line's first decoded frame (it probes the stream first) and
// libavformat opening without probing and decoding to the first picture in process. Servers:
// camsim's RTSP face (its loop coded before the first measurement) and GStreamer's RTSP
// server (a key picture every second, so every method waits for one alike).
#include "camsim/Fleet.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "support/Process.h"
#include "support/RtspPeers.h"
#include "support/TempDir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stream addresses, indexed by the benchmarks' server argument. main fills this before registering
// the benchmarks, because Servers reads its size.
std::vector<std::string> g_urls;   // by benchmark argument
// Scratch directory for the ffmpeg runs. It points at main's TempDir, which lives until every
// benchmark has finished.
TempDir* g_dir = nullptr;

// Processes events until done() holds, and returns false after timeoutMs. The 2 ms ticker wakes
// WaitForMoreEvents at least that often, so done() and the clock are rechecked even when nothing
// else arrives.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QTimer ticker;
    ticker.start(2);
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Ignores every notice the opened address sends.
void NoNews(long, long, long, const char*, void*) {}

// One window and one player serve every iteration. Only opening the address, decoding and painting
// repeat.
void BM_OpenUrlToFirstPaint(benchmark::State& state)
{
    const std::string& url = g_urls[size_t(state.range(0))];
    QWidget window;
    window.resize(640, 360);
    window.show();
    const long player = QX_PLAYER_CreatePlayer(&window);
    for (auto _ : state) {
        // Counts taken before opening. The wait below needs a picture that is both newer and
        // painted, beyond these.
        qxplayer::PlayerStats before;
        qxplayer::GetStats(player, before);
        QElapsedTimer t;
        t.start();
        const long handle = QX_PLAYER_OpenUrl(player, url.c_str(), NoNews, nullptr);
        const bool shown = handle > 0 && PumpUntil(
                                             [&] {
                                                 qxplayer::PlayerStats now;
                                                 qxplayer::GetStats(player, now);
                                                 return now.pictures > before.pictures && now.shown > before.shown;
                                             },
                                             20000);
        // Time is recorded before closing, so closing is not measured. After a timeout the full 20
        // s wait is recorded before the error.
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        QX_PLAYER_CloseUrl(handle);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
        if (!shown) {
            state.SkipWithError("no picture was painted");
            break;
        }
    }
}

// libavformat over TCP without probing, decoding in process until the first picture.
bool FirstPictureNoProbe(const std::string& url)
{
    // No avformat_find_stream_info call follows, and probing is cut to the minimum. The decoder is
    // set up from whatever opening the session yields.
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->probesize = 32;
    ctx->max_analyze_duration = 0;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    // libavformat takes this timeout in microseconds: 10000000 is 10 s.
    av_dict_set(&opts, "timeout", "10000000", 0);
    // On failure avformat_open_input frees the context itself, so returning here needs no cleanup
    // of ctx.
    int rc = avformat_open_input(&ctx, url.c_str(), av_find_input_format("rtsp"), &opts);
    av_dict_free(&opts);
    if (rc < 0)
        return false;
    bool got = false;
    // Only the first stream is taken, and it is decoded as H.264 whatever it declares.
    const AVCodecParameters* par = ctx->streams[0]->codecpar;
    AVCodecContext* dec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    avcodec_parameters_to_context(dec, par);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(dec, nullptr, nullptr) == 0) {
        // Reads at most 2000 packets and stops at the first that yields a picture. A packet the
        // decoder rejects, or one that gives no picture yet, is dropped and the next is read.
        for (int n = 0; !got && n < 2000 && av_read_frame(ctx, pkt) >= 0; ++n) {
            if (avcodec_send_packet(dec, pkt) >= 0 && avcodec_receive_frame(dec, frame) >= 0)
                got = true;
            av_packet_unref(pkt);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
    return got;
}

void BM_LibavformatNoProbeToFirstPicture(benchmark::State& state)
{
    const std::string& url = g_urls[size_t(state.range(0))];
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const bool got = FirstPictureNoProbe(url);
        // The time covers opening the session, decoding, and the teardown inside
        // FirstPictureNoProbe.
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!got) {
            state.SkipWithError("libavformat gave no picture");
            break;
        }
    }
}

// A new ffmpeg process in each iteration, so the time includes its start-up, its probing of the
// stream and its exit. One frame is decoded into the null muxer.
void BM_FfmpegCommandLineFirstFrame(benchmark::State& state)
{
    const std::string& url = g_urls[size_t(state.range(0))];
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        testsupport::Finished f = testsupport::RunProcess(
            "/usr/bin/ffmpeg",
            {"-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-frames:v", "1", "-f", "null", "-"},
            (*g_dir) / "ffmpeg");
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        // A nonzero status ends the benchmark with ffmpeg's error output as the reason.
        if (f.status != 0) {
            state.SkipWithError(("ffmpeg failed: " + f.err).c_str());
            break;
        }
    }
}

// Gives each benchmark one argument per address present in g_urls when it is registered. Iteration
// times come from SetIterationTime, with ten iterations each.
void Servers(benchmark::internal::Benchmark* b)
{
    b->ArgName("server");
    for (size_t i = 0; i < g_urls.size(); ++i)
        b->Arg(int64_t(i));
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QX_PLAYER_Init();
    TempDir dir;
    g_dir = &dir;

    camsim::FleetOptions o;
    o.count = 1;
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.0.67.1";
    o.rtspDevices = 1;
    camsim::Fleet fleet(o);
    // Returns a non-empty message when the simulator fails to start; nothing can then be measured.
    if (std::string err = fleet.Start(); !err.empty()) {
        std::fprintf(stderr, "bench_rtsp: camsim does not start: %s\n", err.c_str());
        return 1;
    }
    // server 0: camsim's sub stream, 1: its main stream, 2: GStreamer's server.
    g_urls = {fleet.RtspUri(0, 1), fleet.RtspUri(0, 0)};
    // The result is ignored. Only the first-use cost matters here.
    for (const std::string& url : g_urls)   // the camera codes its loops once, here
        FirstPictureNoProbe(url);
    rtsppeers::GstServer gst;
    // Without GStreamer the runs cover only camsim's two addresses.
    if (gst.Start(dir.path()))
        g_urls.push_back(gst.Url());
    else
        std::fprintf(stderr, "bench_rtsp: without GStreamer's server: %s\n", gst.why.c_str());
    for (size_t i = 0; i < g_urls.size(); ++i)
        std::fprintf(stderr, "server %zu: %s\n", i, g_urls[i].c_str());

    // Registered at run time, after g_urls is complete. A static BENCHMARK would run Servers
    // before main had filled it.
    benchmark::RegisterBenchmark("BM_OpenUrlToFirstPaint", BM_OpenUrlToFirstPaint)->Apply(Servers);
    benchmark::RegisterBenchmark("BM_LibavformatNoProbeToFirstPicture", BM_LibavformatNoProbeToFirstPicture)->Apply(Servers);
    benchmark::RegisterBenchmark("BM_FfmpegCommandLineFirstFrame", BM_FfmpegCommandLineFirstFrame)->Apply(Servers);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
