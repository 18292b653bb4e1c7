// 250, 1000 and 5000 simulated cameras (the camsim tool, in its own process) searched by the
// real main window on the offscreen platform, and by kestrel-cli's windowless discovery. The
// SDK lists at most 4096 cameras, so 5000 give 4096 rows. Figures, per run of the window:
//   first_tick_ms       search pressed -> first rows on screen (the 2 s collecting tick)
//   all_rows_ms         search pressed -> every camera has its row
//   all_iccids_ms       search pressed -> every row shows its ICCID
//   iccids_after_tick_ms first rows -> every ICCID shown (goal: under 1000)
//   max_ui_stall_ms     longest gap of a 2 ms UI-thread timer while the rows arrive (goal: under 20),
//                       less the bench's own cell scans inside it
//   max_stall_ui_cpu_ms the UI thread's CPU time inside that gap (the program's share of it: on a
//                       shared machine the wall time also records other jobs)
//   max_cpu_gap_ms      the most UI-thread CPU time inside any one gap
//   max_cpu_gap_at_rows rows on screen when that gap ended
//   sdk_cpu_ms          CPU time of the threads other than the UI thread (the SDK's)
//   ui_cpu_ms           CPU time of the UI thread, less the bench's own cell scans
//   peak_rss_mb         peak resident memory of this process (goal: under 150 at 1000)
//   rows                rows at the end
//   worked_per_row      search entries the device table worked on, per row (new or changed
//                       ones only; a camera seen again unchanged costs none: goal 1)
//   read_per_row        entries the polls read, per row
//   ui_us_per_row       UI CPU per row (goal: flat from 250 to 5000 cameras)
//   marginal_ui_us_per_row  UI CPU per row added over the next smaller size run before in the same
//                       process (the fixed start-up cost does not hide the poll)
//   later_polls_*       two further collecting ticks of a known fleet: longest stall and
//                       entries worked (goal: none)
//   known_poll_us       UI-thread CPU of one more poll of the known fleet, called directly
//   cpu_ms:main, cpu_ms:N:NAME  CPU time of every thread of this process
// The windowless runs (BM_HeadlessDiscovery) report the time until the list is settled, the
// entries worked after the first poll and the CPU of every thread.

#include "BenchWindow.h"
#include "WindowWorld.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "camera/CameraSession.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace {

// The SDK's search list and its logins stop at 4096.
constexpr int kSdkMost = 4096;

// CPU time of every thread of this process, in ms, by thread id (from the scheduler's
// nanosecond count), with the thread's name.
struct ThreadCpu {
    std::string name;
    double ms = 0;
};
std::map<int, ThreadCpu> ThreadCpuMs()
{
    std::map<int, ThreadCpu> out;
    for (const QString& tid : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + tid + "/comm");
        QFile sched("/proc/self/task/" + tid + "/schedstat");
        if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = sched.readAll().split(' ');
        out[tid.toInt()] = {comm.readAll().trimmed().toStdString(), fields.value(0).toDouble() / 1e6};
    }
    return out;
}

// One counter per thread that ran since `before`: "cpu_ms:main" for the UI thread, else
// "cpu_ms:N:name" in the order the threads were made.
void ReportThreads(benchmark::State& state, const std::map<int, ThreadCpu>& before)
{
    int n = 0;
    for (const auto& [tid, now] : ThreadCpuMs()) {
        const auto it = before.find(tid);
        const double ms = now.ms - (it == before.end() ? 0.0 : it->second.ms);
        if (ms < 0.05)
            continue;
        const std::string key = tid == int(getpid()) ? "main" : std::to_string(++n) + ":" + now.name;
        state.counters["cpu_ms:" + key] = ms;
    }
}

// The camsim tool with `cameras` cameras, 50 of them NVRs; its search target.
std::string StartFleet(QProcess& camsim, int cameras, std::string& error)
{
    return StartCamsimTool(camsim, {"--count", QString::number(cameras), "--nvrs", "50", "--decoders", "0", "--port",
                                    "0", "--first-camera-address", "127.1.100.1", "--quiet"}, error);
}

double CpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Like StallMeter, and also the UI thread's CPU time inside each gap; the bench's own work
// between two firings (its cell scans), given to Exclude(), counts neither as wall nor CPU.
class CpuStallMeter {
public:
    CpuStallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { Tick(); });
    }
    void Start()
    {
        clock.start();
        lastWall = -1;
        maxGap = maxGapCpu = maxCpu = 0;
        excludedWall = excludedCpu = 0;
        timer.start(2);
    }
    void Stop() { timer.stop(); }
    // The bench's own work took this much wall and CPU time since the last firing.
    void Exclude(double wallNs, double cpuNs)
    {
        excludedWall += wallNs;
        excludedCpu += cpuNs;
    }
    double MaxStallMs() const { return maxGap / 1e6; }
    double MaxStallCpuMs() const { return maxGapCpu / 1e6; }
    double MaxCpuMs() const { return maxCpu / 1e6; }
    // What `probe` said when the gap with the most CPU ended (the rows then).
    std::function<int()> probe;
    int ProbeAtMaxCpu() const { return probeAtMaxCpu; }

private:
    void Tick()
    {
        const double wall = double(clock.nsecsElapsed());
        const double cpu = ThreadCpuNs();
        if (lastWall >= 0) {
            const double gap = wall - lastWall - excludedWall;
            const double gapCpu = cpu - lastCpu - excludedCpu;
            if (gap > maxGap) {
                maxGap = gap;
                maxGapCpu = gapCpu;
            }
            if (gapCpu > maxCpu) {
                maxCpu = gapCpu;
                probeAtMaxCpu = probe ? probe() : -1;
            }
        }
        lastWall = wall;
        lastCpu = cpu;
        excludedWall = excludedCpu = 0;
    }

    QElapsedTimer clock;
    QTimer timer;
    double lastWall = -1, lastCpu = 0, maxGap = 0, maxGapCpu = 0, maxCpu = 0;
    double excludedWall = 0, excludedCpu = 0;
    int probeAtMaxCpu = -1;
};

// UI CPU and rows of each size run so far in this process, for the marginal cost per row.
std::map<int, std::pair<double, int>>& SizesRun()
{
    static std::map<int, std::pair<double, int>> runs;
    return runs;
}

void BM_SearchCameras(benchmark::State& state)
{
    const int kCameras = int(state.range(0));
    const int expectedRows = std::min(kCameras, kSdkMost);
    for (auto _ : state) {
        QProcess camsim;
        std::string error;
        const std::string target = StartFleet(camsim, kCameras, error);
        if (target.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        const std::map<int, ThreadCpu> threads0 = ThreadCpuMs();
        {
            WindowWorld w;
            if (std::string e = w.OpenWindow({{"searchTargets", target}}); !e.empty()) {
                state.SkipWithError(e.c_str());
                return;
            }

            QElapsedTimer clock;
            CpuStallMeter meter;
            meter.probe = [&] { return w.Rows(); };
            double scanCpuNs = 0;

            auto allIccidsScan = [&] {
                if (w.Rows() < expectedRows)
                    return false;
                for (int r = 0; r < w.Rows(); ++r)
                    if (w.Cell(r, 5).empty())
                        return false;
                return true;
            };
            // The bench's own scans are no work of the program.
            auto allIccids = [&] {
                const qint64 wall0 = clock.nsecsElapsed();
                const double cpu0 = ThreadCpuNs();
                const bool all = allIccidsScan();
                const double cpu = ThreadCpuNs() - cpu0;
                scanCpuNs += cpu;
                meter.Exclude(double(clock.nsecsElapsed() - wall0), cpu);
                return all;
            };

            const double sdk0 = CpuMs(RUSAGE_SELF) - CpuMs(RUSAGE_THREAD);
            const double ui0 = CpuMs(RUSAGE_THREAD);
            clock.start();
            meter.Start();
            w.Wnd().ClickControl("searchbtn");
            qint64 firstTick = -1, allRows = -1, allShown = -1, lastCheck = 0;
            QElapsedTimer limit;
            limit.start();
            while (limit.elapsed() < 90000) {
                // Sleeps until the next event; the 2 ms meter bounds the sleep.
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                const qint64 now = clock.nsecsElapsed();
                if (firstTick < 0 && w.Rows() > 0)
                    firstTick = now;
                if (allRows < 0 && w.Rows() >= expectedRows)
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
            const double uiCpu = CpuMs(RUSAGE_THREAD) - ui0 - scanCpuNs / 1e6;
            // Two more collecting ticks (every 4 s) with nothing new: how long a poll of a
            // known fleet holds the UI thread.
            CpuStallMeter later;
            const uint64_t workedBeforeLater = w.Wnd().Session().Table().EntriesWorked();
            if (allShown >= 0) {
                later.Start();
                WindowWorld::Pump(8500);
                later.Stop();
            }
            // A poll of the known fleet alone, on this thread's clock.
            const double pollCpu0 = ThreadCpuNs();
            const size_t pollFound = w.Wnd().Session().Table().Poll();
            state.counters["known_poll_us"] = (ThreadCpuNs() - pollCpu0) / 1e3;
            state.counters["known_poll_found"] = double(pollFound);
            if (allShown < 0)
                state.SkipWithError("not every ICCID was shown within 90 s");

            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            state.counters["first_tick_ms"] = firstTick / 1e6;
            state.counters["all_rows_ms"] = allRows / 1e6;
            state.counters["all_iccids_ms"] = allShown / 1e6;
            state.counters["iccids_after_tick_ms"] = allShown >= 0 && firstTick >= 0 ? (allShown - firstTick) / 1e6 : -1;
            state.counters["max_ui_stall_ms"] = meter.MaxStallMs();
            state.counters["max_stall_ui_cpu_ms"] = meter.MaxStallCpuMs();
            state.counters["max_cpu_gap_ms"] = meter.MaxCpuMs();
            state.counters["max_cpu_gap_at_rows"] = meter.ProbeAtMaxCpu();
            state.counters["sdk_cpu_ms"] = sdkCpu;
            state.counters["ui_cpu_ms"] = uiCpu;
            state.counters["peak_rss_mb"] = u.ru_maxrss / 1024.0;
            const int rows = std::max(w.Rows(), 1);
            state.counters["rows"] = w.Rows();
            state.counters["later_polls_max_stall_ms"] = later.MaxStallMs();
            state.counters["later_polls_max_cpu_gap_ms"] = later.MaxCpuMs();
            state.counters["later_polls_worked"] = double(w.Wnd().Session().Table().EntriesWorked() - workedBeforeLater);
            state.counters["worked_per_row"] = double(w.Wnd().Session().Table().EntriesWorked()) / rows;
            state.counters["read_per_row"] = double(w.Wnd().Session().Table().EntriesRead()) / rows;
            state.counters["ui_us_per_row"] = uiCpu * 1000.0 / rows;
            auto& runs = SizesRun();
            const auto smaller = runs.lower_bound(kCameras);
            if (smaller != runs.begin() && w.Rows() > std::prev(smaller)->second.second) {
                const auto& [cpu, rowsThen] = std::prev(smaller)->second;
                state.counters["marginal_ui_us_per_row"] = (uiCpu - cpu) * 1000.0 / (w.Rows() - rowsThen);
            }
            runs[kCameras] = {uiCpu, w.Rows()};
            ReportThreads(state, threads0);
            state.SetIterationTime(allShown >= 0 ? allShown / 1e9 : 90.0);
        }
        camsim.terminate();
        camsim.waitForFinished(5000);
    }
}
BENCHMARK(BM_SearchCameras)->Arg(250)->Arg(1000)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// kestrel-cli's discovery without a window: steps every 20 ms until the list is settled.
void BM_HeadlessDiscovery(benchmark::State& state)
{
    const int cameras = int(state.range(0));
    for (auto _ : state) {
        QProcess camsim;
        std::string error;
        const std::string target = StartFleet(camsim, cameras, error);
        if (target.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        const std::map<int, ThreadCpu> threads0 = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        double settledMs = -1;
        size_t listed = 0;
        {
            // kestrel-cli's schedule: polls every 500 ms.
            CameraSession d(nullptr, [] { return DeviceCredentials{"admin", ""}; },
                            SessionSchedule{std::chrono::milliseconds(1000), std::chrono::milliseconds(500),
                                            std::chrono::milliseconds(500)});
            if (const kestrel::Outcome started = d.Start(target); !started.ok) {
                state.SkipWithError(started.reason.c_str());
                return;
            }
            d.StartSearch();
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(90)) {
                d.Step();
                if (d.Settled()) {
                    settledMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            listed = d.Rows().size();
            ReportThreads(state, threads0);
            d.Stop();
        }
        if (settledMs < 0)
            state.SkipWithError("the list did not settle within 90 s");
        state.counters["settled_ms"] = settledMs;
        state.counters["rows"] = double(listed);
        state.SetIterationTime(settledMs >= 0 ? settledMs / 1e3 : 90.0);
        camsim.terminate();
        camsim.waitForFinished(5000);
    }
}
BENCHMARK(BM_HeadlessDiscovery)->Arg(250)->Arg(1000)->Arg(5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
