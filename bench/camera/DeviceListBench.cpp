// 1000 simulated cameras (the camsim tool, in its own process) searched by the real main
// window on the offscreen platform. Figures, per run:
//   first_tick_ms       search pressed -> first rows on screen (the 2 s collecting tick)
//   all_rows_ms         search pressed -> every camera has its row
//   all_iccids_ms       search pressed -> every row shows its ICCID
//   iccids_after_tick_ms first rows -> every ICCID shown (goal: under 1000)
//   max_ui_stall_ms     longest gap of a 2 ms UI-thread timer while the rows arrive (goal: under 50)
//   sdk_cpu_ms          CPU time of the threads other than the UI thread (the SDK's)
//   ui_cpu_ms           CPU time of the UI thread
//   peak_rss_mb         peak resident memory of this process (goal: under 150)

#include "BenchWindow.h"
#include "WindowWorld.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kCameras = 1000;

double CpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void BM_SearchThousandCameras(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess camsim;
        std::string error;
        const std::string target = StartCamsimTool(
            camsim, {"--count", QString::number(kCameras), "--nvrs", "50", "--decoders", "0", "--port", "0",
                     "--first-camera-address", "127.1.100.1", "--quiet"}, error);
        if (target.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        {
            WindowWorld w;
            if (std::string e = w.OpenWindow({{"searchTargets", target}}); !e.empty()) {
                state.SkipWithError(e.c_str());
                return;
            }

            QElapsedTimer clock;
            StallMeter meter;

            auto allIccids = [&] {
                if (w.Rows() < kCameras)
                    return false;
                for (int r = 0; r < w.Rows(); ++r)
                    if (w.Cell(r, 5).empty())
                        return false;
                return true;
            };

            const double sdk0 = CpuMs(RUSAGE_SELF) - CpuMs(RUSAGE_THREAD);
            const double ui0 = CpuMs(RUSAGE_THREAD);
            clock.start();
            meter.Start();
            w.Wnd().ClickControl("searchbtn");
            qint64 firstTick = -1, allRows = -1, allShown = -1, lastCheck = 0;
            QElapsedTimer limit;
            limit.start();
            while (limit.elapsed() < 30000) {
                // Sleeps until the next event; the 2 ms meter bounds the sleep.
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                const qint64 now = clock.nsecsElapsed();
                if (firstTick < 0 && w.Rows() > 0)
                    firstTick = now;
                if (allRows < 0 && w.Rows() >= kCameras)
                    allRows = now;
                // Checking every cell is itself UI work: only after all rows exist, and
                // at most every 10 ms.
                if (allRows >= 0 && now - lastCheck > 10'000'000) {
                    lastCheck = now;
                    if (allIccids()) {
                        allShown = now;
                        break;
                    }
                }
            }
            meter.Stop();
            const double sdkCpu = CpuMs(RUSAGE_SELF) - CpuMs(RUSAGE_THREAD) - sdk0;
            const double uiCpu = CpuMs(RUSAGE_THREAD) - ui0;
            if (allShown < 0)
                state.SkipWithError("not every ICCID was shown within 30 s");

            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            state.counters["first_tick_ms"] = firstTick / 1e6;
            state.counters["all_rows_ms"] = allRows / 1e6;
            state.counters["all_iccids_ms"] = allShown / 1e6;
            state.counters["iccids_after_tick_ms"] = allShown >= 0 && firstTick >= 0 ? (allShown - firstTick) / 1e6 : -1;
            state.counters["max_ui_stall_ms"] = meter.MaxStallMs();
            state.counters["sdk_cpu_ms"] = sdkCpu;
            state.counters["ui_cpu_ms"] = uiCpu;
            state.counters["peak_rss_mb"] = u.ru_maxrss / 1024.0;
            state.SetIterationTime(allShown >= 0 ? allShown / 1e9 : 30.0);
        }
        camsim.terminate();
        camsim.waitForFinished(5000);
    }
}
BENCHMARK(BM_SearchThousandCameras)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
