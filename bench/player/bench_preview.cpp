// Live preview against a simulated camera on loopback: the time from RealPlay to the first
// picture painted in the window (sub and main stream; the camera's loop already coded),
// and the CPU time one second of 720p25 preview costs: only the preview's own threads (the
// SDK's stream thread, the decoding thread, the UI thread painting), not the simulated
// camera replaying its loop in the same process. Beside it, in the same run, what the
// ffmpeg command line spends decoding the same stream (recorded from the camera) with one
// thread: to nothing, and converted to BGRA at the size the window shows it at.
#include "camsim/Fleet.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "sdk/QxNetSdk.h"
#include "sdk/QxStreamHeader.h"
#include "support/LivePreview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Runs the event loop, sleeping in it between events (a ticker bounds each sleep), until
// done() holds or the time is up.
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

livepreview::OneCameraPlayer* g_preview = nullptr;

void BM_RealPlayToFirstPicture(benchmark::State& state)
{
    livepreview::OneCameraPlayer& p = *g_preview;
    const long stream = state.range(0);
    // The camera codes its loop on first use: that once is not what a dealer waits for later.
    const long pictures = p.Stats().pictures;
    QElapsedTimer cold;
    cold.start();
    long warm = p.Play(stream);
    PumpUntil([&] { return p.Stats().pictures > pictures; }, 60000);
    state.counters["first_use_ms"] = double(cold.elapsed());   // the camera codes its loop
    p.Stop(warm);
    for (auto _ : state) {
        const qxplayer::PlayerStats before = p.Stats();
        const long handle = p.Play(stream);
        // Nothing else repaints the window: the first paint after a new picture shows it.
        if (handle <= 0 || !PumpUntil(
                               [&] {
                                   const qxplayer::PlayerStats now = p.Stats();
                                   return now.pictures > before.pictures && now.shown > before.shown;
                               },
                               10000)) {
            state.SkipWithError("no picture within 10 s");
            break;
        }
        state.PauseTiming();
        p.Stop(handle);
        state.ResumeTiming();
    }
}

long ThisThread()
{
    return long(::syscall(SYS_gettid));
}

// CPU seconds a thread of this process has run (the scheduler's own count, in ns).
double ThreadCpuSeconds(long tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return double(ns) / 1e9;
}

// The preview's threads: the UI thread, the stream's thread (the frame callback runs on
// it) and the decoding thread (the decode hook runs on it).
std::atomic<long> g_streamThread{0};
std::atomic<long> g_decodeThread{0};

// While on, the stream's video frames are kept, from the first carrying a sequence
// parameter set, as the raw H.264 the camera sent.
std::mutex g_recordMu;
bool g_recording = false;
std::vector<char> g_recorded;
long g_recordedFrames = 0;

bool HasSps(const char* data, long length)
{
    for (long i = 0; i + 3 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7)
            return true;
    return false;
}

long Feed(long handle, long type, char* data, long length, FRAME_EXTDATA* extra)
{
    g_streamThread.store(ThisThread());
    if (type == 0) {
        std::lock_guard lock(g_recordMu);
        if (g_recording && (g_recordedFrames > 0 || HasSps(data, length))) {
            g_recorded.insert(g_recorded.end(), data, data + length);
            ++g_recordedFrames;
        }
    }
    return livepreview::FeedPlayer(handle, type, data, length, extra);
}

long PlayMeasured(livepreview::OneCameraPlayer& p)
{
    return QX_NETSDK_IPC_RealPlay(0, p.cam.ipAddress.c_str(), p.cam.loginUser.c_str(), p.cam.loginPassword.c_str(), 1,
                                  p.cam.mediaPort, Feed, livepreview::PlayerContext(p.player));
}

// Runs the event loop for `ms`, sleeping in it between events (no ticker of ours).
void RunEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU seconds (user and system) the ffmpeg command line spends on `args`; negative when
// it cannot run.
double FfmpegCpuSeconds(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage u{};
    if (::wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

constexpr int kRepeats = 8;

void BM_Preview720pCpuPerSecond(benchmark::State& state)
{
    livepreview::OneCameraPlayer& p = *g_preview;
    qxplayer::SetDecodeHook([] { g_decodeThread.store(ThisThread()); });
    const long ui = ThisThread();
    const QSize shown = p.window.size();
    std::vector<double> ffmpegNull, ffmpegBgra;
    bool ffmpegMissing = false;
    for (auto _ : state) {
        const long handle = PlayMeasured(p);
        PumpUntil([&] { return p.Stats().width == 1280 && g_decodeThread.load() != 0; }, 60000);
        {
            std::lock_guard lock(g_recordMu);
            g_recorded.clear();
            g_recordedFrames = 0;
            g_recording = true;
        }
        RunEventsFor(500);   // settled, and a first stretch of the stream recorded
        const long threads[3] = {ui, g_streamThread.load(), g_decodeThread.load()};
        double cpuBefore[3];
        for (int i = 0; i < 3; ++i)
            cpuBefore[i] = ThreadCpuSeconds(threads[i]);
        const qxplayer::PlayerStats before = p.Stats();
        QElapsedTimer wall;
        wall.start();
        RunEventsFor(5000);
        const double seconds = double(wall.elapsed()) / 1000.0;
        double spent[3];
        for (int i = 0; i < 3; ++i)
            spent[i] = (ThreadCpuSeconds(threads[i]) - cpuBefore[i]) / seconds;
        const qxplayer::PlayerStats after = p.Stats();
        p.Stop(handle);
        std::vector<char> recorded;
        long frames = 0;
        {
            std::lock_guard lock(g_recordMu);
            g_recording = false;
            recorded.swap(g_recorded);
            frames = g_recordedFrames;
        }
        const double used = spent[0] + spent[1] + spent[2];
        state.SetIterationTime(seconds);
        state.counters["cpu_s_per_s"] = used;
        state.counters["ui_cpu_s_per_s"] = spent[0];
        state.counters["stream_cpu_s_per_s"] = spent[1];
        state.counters["decode_cpu_s_per_s"] = spent[2];
        state.counters["pictures_per_s"] = double(after.pictures - before.pictures) / seconds;
        state.counters["painted_per_s"] = double(after.shown - before.shown) / seconds;

        // The same stream through the ffmpeg command line, one thread, as the camera sent it.
        QTemporaryDir dir;
        const std::string file = dir.path().toStdString() + "/stream.h264";
        {
            // Repeated, so that ffmpeg's own start-up weighs little; what remains of it is
            // taken off by a run that decodes one picture.
            std::ofstream out(file, std::ios::binary);
            for (int i = 0; i < kRepeats; ++i)
                out.write(recorded.data(), std::streamsize(recorded.size()));
        }
        const double streamSeconds = double(frames * kRepeats - 1) / 25.0;
        const std::vector<std::string> base = {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-f", "h264",
                                               "-i", file};
        std::vector<std::string> toNull = base, toBgra = base, startUp = base;
        for (const char* a : {"-frames:v", "1", "-f", "null", "-"})
            startUp.push_back(a);
        for (const char* a : {"-f", "null", "-"})
            toNull.push_back(a);
        for (const std::string& a : {std::string("-vf"), "scale=" + std::to_string(shown.width()) + ":" +
                                                             std::to_string(shown.height()) + ":flags=bilinear",
                                     std::string("-pix_fmt"), std::string("bgra"), std::string("-f"),
                                     std::string("null"), std::string("-")})
            toBgra.push_back(a);
        const double once = frames > 1 ? FfmpegCpuSeconds(startUp) : -1;
        const double n = once >= 0 ? FfmpegCpuSeconds(toNull) - once : -1;
        const double b = once >= 0 ? FfmpegCpuSeconds(toBgra) - once : -1;
        if (once < 0 || n <= 0 || b <= 0) {
            ffmpegMissing = true;
            continue;
        }
        ffmpegNull.push_back(n / streamSeconds);
        ffmpegBgra.push_back(b / streamSeconds);
        state.counters["ffmpeg_null_cpu_s_per_s"] = n / streamSeconds;
        state.counters["ffmpeg_bgra_cpu_s_per_s"] = b / streamSeconds;
        state.counters["ratio_to_ffmpeg_null"] = used / (n / streamSeconds);
        state.counters["ratio_to_ffmpeg_bgra"] = used / (b / streamSeconds);
    }
    qxplayer::SetDecodeHook({});
    if (ffmpegMissing)
        std::fprintf(stderr,
                     "bench_preview: the ffmpeg command line is not installed (or failed on the recorded stream); "
                     "no comparison with it\n");
}

BENCHMARK(BM_RealPlayToFirstPicture)->Arg(1)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview720pCpuPerSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The preview window's video area at a common size.
    livepreview::OneCameraPlayer preview("127.0.66.1", QSize(960, 540));
    if (!preview.error.empty()) {
        std::fprintf(stderr, "cannot start: %s\n", preview.error.c_str());
        return 1;
    }
    g_preview = &preview;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
