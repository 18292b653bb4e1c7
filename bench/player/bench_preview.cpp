// Live preview against a simulated camera on loopback: the time from RealPlay to the first
// picture painted in the window (sub and main stream; the camera's loop already coded),
// and the CPU time one second of 720p25 preview costs the process (SDK stream thread,
// decoding, conversion, painting; the simulated camera only replays its coded loop).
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

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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

void BM_Preview720pCpuPerSecond(benchmark::State& state)
{
    livepreview::OneCameraPlayer& p = *g_preview;
    for (auto _ : state) {
        const long handle = p.Play(0);
        PumpUntil([&] { return p.Stats().width == 1280; }, 60000);
        const qxplayer::PlayerStats before = p.Stats();
        const double cpu = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        PumpUntil([] { return false; }, 5000);
        const double seconds = double(wall.elapsed()) / 1000.0;
        const double used = CpuSeconds() - cpu;
        const qxplayer::PlayerStats after = p.Stats();
        p.Stop(handle);
        state.SetIterationTime(seconds);
        state.counters["cpu_s_per_s"] = used / seconds;
        state.counters["pictures_per_s"] = double(after.pictures - before.pictures) / seconds;
        state.counters["painted_per_s"] = double(after.shown - before.shown) / seconds;
    }
}

BENCHMARK(BM_RealPlayToFirstPicture)->Arg(1)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview720pCpuPerSecond)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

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
