// The SDK against a simulated fleet of 1000 cameras on loopback: time until the
// search lists every camera, until every login is online, until every 1037 answer
// has arrived; probes needed; CPU time and peak memory of the process.
#include "camsim/Fleet.h"
#include "sdk/QxNetSdk.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Bumped from the SDK's callbacks and polled by BM_Fleet's loops, hence atomic. Both are reset
// before each iteration's timed part.
std::atomic<int> g_online{0};
std::atomic<int> g_answers{0};

// Counts every online event and ignores the rest. With auto reconnect on, a camera that comes
// online twice counts twice.
long OnStatus(long, long event, const char*, void*)
{
    if (event == QX_EVENT_ONLINE)
        ++g_online;
    return 0;
}

// Counts answers to 1037, the command BM_Fleet sends to each login. The handle is not checked, so
// a repeated answer counts twice.
long OnAnswer(long handle, long, long command, const char*, void*)
{
    if (command == 1037) {
        ++g_answers;
    }
    return 0;
}

// User plus system CPU time of the whole process, in seconds, with the microsecond parts added
// before dividing.
double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_Fleet(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        // Starting the fleet and setting up the SDK and its callbacks are outside the timed part.
        state.PauseTiming();
        camsim::FleetOptions o;
        o.count = count;
        o.discoveryPort = 0;
        o.firstCameraAddress = "127.0.50.1";
        o.seed = 2024;
        camsim::Fleet fleet(o);
        if (std::string err = fleet.Start(); !err.empty()) {
            state.SkipWithError(err.c_str());
            return;
        }
        auto cams = fleet.Cameras();
        QX_NETSDK_IPC_Init();
        QX_NETSDK_IPC_SetAutoReconnect(0, 1);
        QX_NETSDK_IPC_SetStatusEventCallBack(&OnStatus, nullptr);
        QX_NETSDK_IPC_SetAUXResponseCallBack(&OnAnswer, nullptr);
        QX_NETSDK_IPC_SetSearchTargets(fleet.SearchTarget().c_str());
        g_online = 0;
        g_answers = 0;
        // Taken after setup, so cpu covers only the search, logins and answers.
        double cpu0 = CpuSeconds();
        state.ResumeTiming();

        auto t0 = Clock::now();
        // Starting the search counts as the first probe.
        QX_NETSDK_IPC_StartSearchIPC();
        int probes = 1;
        auto lastProbe = t0;
        // Resends the search once a second until all count cameras are listed, for at most 20 s.
        while (QX_NETSDK_IPC_GetSearchIPCCount() < count && Clock::now() - t0 < std::chrono::seconds(20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (Clock::now() - lastProbe > std::chrono::milliseconds(1000)) {
                QX_NETSDK_IPC_SendSearchMsg();
                ++probes;
                lastProbe = Clock::now();
            }
        }
        auto tFound = Clock::now();
        // Read again after the loop. After a timeout this can be below count, and the later stages
        // use only what was found.
        long found = QX_NETSDK_IPC_GetSearchIPCCount();

        std::vector<long> handles;
        for (long i = 0; i < found; ++i) {
            _IPC_ENTRY_QX e{};
            // An entry that GetIPCInfo rejects gets no login, so handles can be shorter than
            // found.
            if (QX_NETSDK_IPC_GetIPCInfo(i, &e) == 0)
                handles.push_back(QX_NETSDK_IPC_Login(e.ipAddress, e.port, e.userName, e.password));
        }
        // Waits up to 30 s for one online event per login. Because g_online counts events,
        // reconnects can end the wait early.
        while (g_online < int(handles.size()) && Clock::now() - tFound < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto tOnline = Clock::now();
        // Sent to every handle, whether or not that login came online.
        for (long h : handles)
            QX_NETSDK_IPC_SystemControl(h, 0, 1037, 0, "");
        while (g_answers < int(handles.size()) && Clock::now() - tOnline < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto tAnswers = Clock::now();

        state.PauseTiming();
        double cpu = CpuSeconds() - cpu0;  // SDK and simulator together: both run in this process
        // The SDK is cleaned up before the fleet stops, with timing paused, so teardown is not
        // timed.
        QX_NETSDK_IPC_Cleanup();
        fleet.Stop();
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        state.counters["found"] = double(found);
        state.counters["probes"] = probes;
        state.counters["search_ms"] = Ms(tFound - t0);
        state.counters["login_ms"] = Ms(tOnline - tFound);
        state.counters["online"] = g_online.load();
        state.counters["answer_ms"] = Ms(tAnswers - tOnline);
        state.counters["answers"] = g_answers.load();
        state.counters["cpu_s"] = cpu;
        // ru_maxrss is in kilobytes on Linux, so /1024 gives MB. It is the process's peak so far,
        // so each iteration reports at least the earlier peaks.
        state.counters["peak_rss_mb"] = double(u.ru_maxrss) / 1024.0;
        // Printed for each iteration, because each iteration overwrites the counters and the
        // report keeps only the last.
        std::printf("sdk fleet=%d found=%ld probes=%d search_ms=%.1f login_ms=%.1f answer_ms=%.1f cpu_s=%.3f "
                    "peak_rss_mb=%.1f\n", count, found, probes, Ms(tFound - t0), Ms(tOnline - tFound),
                    Ms(tAnswers - tOnline), cpu, double(u.ru_maxrss) / 1024.0);
        state.ResumeTiming();
    }
}

}  // namespace

// Real time, so the waits, spent sleeping, count in the result.
BENCHMARK(BM_Fleet)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
