// The journal's figures. 100,000 events written through the program's own path (Post on a
// JournalWriter, as the window records), with the time the posting thread spends in Post
// against the time until the commit; the journal's size per 100,000 events; queries by serial
// number and by ICCID, the history's first page, a row's tooltip and opening the file, at
// 100,000 and at 1,000,000 events. The 1,000,000-event journal is built once per run through
// Journal::Record in transactions of 10,000 events (the fast path: the same statements, fewer
// commits) in a temporary folder that is removed at the end.
#include "journal/Journal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace journal;

namespace {

constexpr int64_t kStart = 1796000000;  // 2026-11-30

// Cameras in a journal of n events: about 20 events per camera.
int Cameras(int64_t n)
{
    return static_cast<int>(std::max<int64_t>(1, n / 20));
}

std::string SerialOf(int camera)
{
    return "EF" + std::to_string(10000000 + camera);
}

std::string IccidOf(int camera)
{
    return "898600" + std::to_string(1000000000000LL + camera);
}

// Event i of a journal of n events: a mix of what a dealer's day brings, one every 3 s.
Event Sample(int64_t i, int64_t n)
{
    const int camera = static_cast<int>((i * 7919) % Cameras(n));
    Event e;
    e.time = kStart + i * 3;
    e.camera = {SerialOf(camera), "QX" + std::to_string(camera) + "@p2p.example",
                "192.168." + std::to_string(camera / 250 % 250) + "." + std::to_string(camera % 250), IccidOf(camera)};
    e.ok = i % 13 != 0;
    switch (i % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
        e.kind = Kind::Report;
        e.message = e.ok ? "提交成功" : "上传失败：device already bound";
        e.account = "dealer7";
        e.partnerMessage = e.ok ? "" : "device already bound";
        break;
    case 4:
    case 5:
        e.kind = Kind::Print;
        e.message = "已送往打印机";
        e.printer = "Label-203";
        break;
    case 6:
    case 7:
        e.kind = Kind::Upgrade;
        e.message = e.ok ? "升级成功" : "升级失败";
        e.file = "IPC_QX_V5.2.0_20261201.bin";
        e.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
        e.size = 8388608;
        e.versionBefore = "V5.1.0";
        e.versionAfter = e.ok ? "V5.2.0" : "";
        break;
    default:
        // Recorded as the window records them; the journal keeps what is new.
        e.kind = Kind::Seen;
        e.message = "在线";
        break;
    }
    return e;
}

struct Folder {
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrel-bench-journal-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    ~Folder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    std::string path;
};

int64_t FolderBytes(const std::string& folder)
{
    int64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            bytes += static_cast<int64_t>(entry.file_size());
    return bytes;
}

std::unique_ptr<Journal> OpenOrDie(const std::string& folder)
{
    auto j = Journal::Open(folder, "bench");
    if (!j) {
        std::fprintf(stderr, "bench_journal: %s\n", j.reason().c_str());
        std::abort();
    }
    return std::move(j).value();
}

Folder& Journal100k()
{
    static Folder folder;
    return folder;
}
bool written100k = false;

// 100,000 events Posted one by one from this thread, as the window posts them.
void BM_Write100kThroughWriter(benchmark::State& state)
{
    constexpr int64_t kEvents = 100000;
    for (auto _ : state) {
        const std::string folder = Journal100k().path;
        std::mutex mutex;
        std::condition_variable finished;
        int64_t done = 0, refused = 0;
        double postMax = 0, postTotal = 0;
        std::vector<double> postUs;
        postUs.reserve(kEvents);
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point lastCommit;
        {
            JournalWriter writer(OpenOrDie(folder));
            for (int64_t i = 0; i < kEvents; ++i) {
                Event e = Sample(i, kEvents);
                const auto before = std::chrono::steady_clock::now();
                writer.Post(std::move(e), [&](const Outcome& o) {
                    std::lock_guard<std::mutex> lock(mutex);
                    refused += o.ok ? 0 : 1;
                    if (++done == kEvents) {
                        lastCommit = std::chrono::steady_clock::now();
                        finished.notify_all();
                    }
                });
                const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count();
                postTotal += us;
                postMax = std::max(postMax, us);
                postUs.push_back(us);
            }
            const auto posted = std::chrono::steady_clock::now();
            state.counters["posting_ms"] = std::chrono::duration<double, std::milli>(posted - start).count();
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return done == kEvents; });
        }
        state.counters["until_committed_ms"] = std::chrono::duration<double, std::milli>(lastCommit - start).count();
        state.counters["post_mean_us"] = postTotal / kEvents;
        state.counters["post_max_us"] = postMax;
        std::nth_element(postUs.begin(), postUs.begin() + kEvents * 99 / 100, postUs.end());
        state.counters["post_p99_us"] = postUs[kEvents * 99 / 100];
        state.counters["events_per_s"] =
            kEvents / std::chrono::duration<double>(lastCommit - start).count();
        state.counters["refused"] = static_cast<double>(refused);
    }
    written100k = true;
    // The writer has closed the file: the log is folded in, the size is the database's own.
    state.counters["MB_per_100k_events"] = FolderBytes(Journal100k().path) / 1e6;
}
BENCHMARK(BM_Write100kThroughWriter)->Iterations(1)->Unit(benchmark::kMillisecond);

Folder& Journal1M()
{
    static Folder folder;
    return folder;
}

void Build1M()
{
    static bool built = false;
    if (built)
        return;
    constexpr int64_t kEvents = 1000000;
    auto j = OpenOrDie(Journal1M().path);
    std::vector<Event> batch;
    for (int64_t i = 0; i < kEvents; ++i) {
        batch.push_back(Sample(i, kEvents));
        if (batch.size() == 10000) {
            if (!j->Record(batch).ok)
                std::abort();
            batch.clear();
        }
    }
    built = true;
}

void BM_Build1MFastPath(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Build1M();
        state.counters["build_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["MB"] = FolderBytes(Journal1M().path) / 1e6;
    auto j = OpenOrDie(Journal1M().path);
    int64_t count = 0;
    (void)j->Count({}, count);
    state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(BM_Build1MFastPath)->Iterations(1)->Unit(benchmark::kMillisecond);

// arg 0: 100,000 events, 1: 1,000,000 events.
const std::string& FolderOf(int64_t which)
{
    if (which == 0) {
        if (!written100k) {
            auto j = OpenOrDie(Journal100k().path);
            std::vector<Event> batch;
            for (int64_t i = 0; i < 100000; ++i)
                batch.push_back(Sample(i, 100000));
            (void)j->Record(batch);
            written100k = true;
        }
        return Journal100k().path;
    }
    Build1M();
    return Journal1M().path;
}

int64_t EventsOf(int64_t which)
{
    return which == 0 ? 100000 : 1000000;
}

void BM_QueryBySerial(benchmark::State& state)
{
    auto j = OpenOrDie(FolderOf(state.range(0)));
    std::mt19937 random(1);
    std::uniform_int_distribution<int> camera(0, Cameras(EventsOf(state.range(0))) - 1);
    int64_t found = 0;
    for (auto _ : state) {
        Filter f;
        f.serial = SerialOf(camera(random));
        std::vector<Event> events;
        (void)j->Query(f, events);
        found += static_cast<int64_t>(events.size());
    }
    state.counters["events_found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QueryBySerial)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_QueryByIccid(benchmark::State& state)
{
    auto j = OpenOrDie(FolderOf(state.range(0)));
    std::mt19937 random(2);
    std::uniform_int_distribution<int> camera(0, Cameras(EventsOf(state.range(0))) - 1);
    int64_t found = 0;
    for (auto _ : state) {
        Filter f;
        f.iccid = IccidOf(camera(random));
        std::vector<Event> events;
        (void)j->Query(f, events);
        found += static_cast<int64_t>(events.size());
    }
    state.counters["events_found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QueryByIccid)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The history window's first view: the newest 200 reports of the last week, and their count.
void BM_HistoryFirstPage(benchmark::State& state)
{
    auto j = OpenOrDie(FolderOf(state.range(0)));
    const int64_t last = kStart + (EventsOf(state.range(0)) - 1) * 3;
    Filter f;
    f.kind = Kind::Report;
    f.since = LocalDate(last - 7 * 86400);
    f.limit = 200;
    for (auto _ : state) {
        std::vector<Event> events;
        int64_t count = 0;
        (void)j->Query(f, events);
        (void)j->Count(f, count);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_HistoryFirstPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A row's tooltip.
void BM_CameraHistory(benchmark::State& state)
{
    auto j = OpenOrDie(FolderOf(state.range(0)));
    std::mt19937 random(3);
    std::uniform_int_distribution<int> camera(0, Cameras(EventsOf(state.range(0))) - 1);
    for (auto _ : state) {
        CameraHistory h;
        (void)j->History(SerialOf(camera(random)), h);
        benchmark::DoNotOptimize(h.lastOutcomes.size());
    }
}
BENCHMARK(BM_CameraHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What every kestrel-cli command and the window's start pay: opening (and checking) the file.
void BM_Open(benchmark::State& state)
{
    const std::string& folder = FolderOf(state.range(0));
    for (auto _ : state) {
        auto j = OpenOrDie(folder);
        benchmark::DoNotOptimize(j.get());
    }
}
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
