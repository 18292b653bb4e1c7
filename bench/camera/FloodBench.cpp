// The real main window (offscreen) searching beside a target that answers every probe with
// 3000 cameras never seen before, for 20 s. Figures:
//   rows                 rows in the list at the end (the SDK's cap: 4096)
//   honest_iccids_ms     search pressed -> the three honest cameras show their ICCIDs
//   max_ui_stall_ms      longest gap of a 2 ms UI-thread timer during the 20 s
//   open_fds             descriptors of this process at the end (the flood's logins included)
//   peak_rss_mb          peak resident memory of this process
//   cpu_ms               CPU time of this process (window, SDK and the in-process fleet)

#include "BenchWindow.h"
#include "WindowWorld.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

namespace {

int OpenFds()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n - 3;   // ".", ".." and the folder's own descriptor
}

void BM_SerialFlood(benchmark::State& state)
{
    for (auto _ : state) {
        camsim::FleetOptions o;
        o.count = 3;
        o.firstCameraAddress = "127.1.120.1";
        o.floodSerials = 3000;
        WindowWorld w;
        if (std::string e = w.StartFleet(o); !e.empty()) {
            state.SkipWithError(e.c_str());
            return;
        }
        if (std::string e = w.OpenWindow(); !e.empty()) {
            state.SkipWithError(e.c_str());
            return;
        }
        const std::vector<camsim::CameraSpec> cams = w.Fleet().Cameras();
        QElapsedTimer clock;
        qint64 honest = -1;
        StallMeter meter;
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        clock.start();
        meter.Start();
        w.Wnd().ClickControl("searchbtn");
        while (clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (honest < 0) {
                bool all = true;
                for (const camsim::CameraSpec& c : cams) {
                    const int row = w.RowOfSerial(c.serialNo);
                    all = all && row >= 0 && w.Cell(row, 5) == ShownIccid(c.iccid);
                }
                if (all)
                    honest = clock.nsecsElapsed();
            }
        }
        meter.Stop();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        state.counters["rows"] = w.Rows();
        state.counters["honest_iccids_ms"] = honest / 1e6;
        state.counters["max_ui_stall_ms"] = meter.MaxStallMs();
        state.counters["open_fds"] = OpenFds();
        state.counters["peak_rss_mb"] = after.ru_maxrss / 1024.0;
        state.counters["cpu_ms"] = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
        state.SetIterationTime(20.0);
    }
}
BENCHMARK(BM_SerialFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
