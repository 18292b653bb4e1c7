// Cost of the ICCID export against the day file's size: one append (open, add one row, write
// the file atomically with a flush) to a file of 100, 10,000 and 100,000 rows, and a whole
// export pass of 1,000 ICCIDs into a file of 10,000 rows. The file is put back before each
// iteration, so every run meets the same size.
//
// An append's CPU (this thread's, user and system) is reported apart from its wall time: the
// atomic write ends with fsync, whose wait is in the wall time only. Page faults are counted
// too. A single append is also measured in a fresh process (this program run again on a copy
// of the 10,000-row file), where no buffer of an earlier append is left to reuse; medians of
// several such processes are printed at the end.
#include "export/CExcelExporter.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::time_t kDay = 1673258400;  // 2023-01-09

struct DayFolder {
    explicit DayFolder(int rows)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
        instance = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
        exporter = std::make_unique<CExcelExporter>(instance);
        exporter->clock = [] { return kDay; };
        exporter->BeginPass();
        for (int i = 1; i < rows; ++i)
            (void)exporter->AppendIccid(Iccid(i));  // a failure is in the pass's outcome
        for (const std::string& failure : exporter->EndPass().failures)
            std::fprintf(stderr, "%s\n", failure.c_str());
        file = exporter->WorkbookPathFor(kDay);
        std::filesystem::copy_file(file, file + ".orig");
    }
    ~DayFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(instance, ignored);
    }
    void Restore() const
    {
        std::filesystem::copy_file(file + ".orig", file, std::filesystem::copy_options::overwrite_existing);
    }
    static std::string Iccid(int i)
    {
        char text[32];
        std::snprintf(text, sizeof text, "8986%016d", i);
        return text;
    }

    std::string instance;
    std::string file;
    std::unique_ptr<CExcelExporter> exporter;
};

// This thread's CPU seconds and minor page faults so far.
struct Usage {
    double cpu = 0;
    long faults = 0;
    static Usage Now()
    {
        rusage ru{};
        getrusage(RUSAGE_THREAD, &ru);
        Usage u;
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        u.cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
        u.faults = ru.ru_minflt + ru.ru_majflt;
        return u;
    }
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_AppendOne(benchmark::State& state)
{
    DayFolder folder(static_cast<int>(state.range(0)));
    std::vector<double> cpu, faults;
    for (auto _ : state) {
        state.PauseTiming();
        folder.Restore();
        state.ResumeTiming();
        const Usage u0 = Usage::Now();
        if (!folder.exporter->AppendIccid("89860012345678901234"))
            state.SkipWithError("append failed");
        const Usage u1 = Usage::Now();
        cpu.push_back(u1.cpu - u0.cpu);
        faults.push_back(static_cast<double>(u1.faults - u0.faults));
    }
    state.counters["cpu_ms_median"] = Median(cpu) * 1e3;
    state.counters["page_faults_median"] = Median(faults);
    state.counters["file_kB"] = static_cast<double>(std::filesystem::file_size(folder.file)) / 1024.0;
}
BENCHMARK(BM_AppendOne)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ExportPass(benchmark::State& state)
{
    DayFolder folder(10000);
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        folder.Restore();
        state.ResumeTiming();
        folder.exporter->BeginPass();
        for (int i = 0; i < count; ++i)
            (void)folder.exporter->AppendIccid(DayFolder::Iccid(20000 + i));  // counted by EndPass
        if (folder.exporter->EndPass().exported != count)
            state.SkipWithError("export failed");
    }
}
BENCHMARK(BM_ExportPass)->Arg(1000)->Unit(benchmark::kMillisecond);

// One append in this process, which has done nothing else: prints CPU ms, wall ms, page faults.
int FreshAppend(const std::string& instance)
{
    CExcelExporter exporter(instance);
    exporter.clock = [] { return kDay; };
    const Usage u0 = Usage::Now();
    const auto t0 = std::chrono::steady_clock::now();
    const kestrel::Outcome appended = exporter.AppendIccid("89860012345678901234");
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const Usage u1 = Usage::Now();
    std::printf("%f %f %ld\n", (u1.cpu - u0.cpu) * 1e3, wall * 1e3, u1.faults - u0.faults);
    if (!appended)
        std::fprintf(stderr, "%s\n", appended.reason.c_str());
    return appended ? 0 : 1;
}

void FreshProcessAppends(const char* self)
{
    constexpr int kRows = 10000, kRuns = 7;
    DayFolder folder(kRows);
    std::vector<double> cpu, wall, faults;
    for (int i = 0; i < kRuns; ++i) {
        folder.Restore();
        int out[2];
        if (::pipe(out) != 0)
            return;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(self, self, "--fresh-append", folder.instance.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char text[256] = {};
        size_t got = 0;
        for (ssize_t n; got + 1 < sizeof text && (n = ::read(out[0], text + got, sizeof text - 1 - got)) > 0;)
            got += static_cast<size_t>(n);
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        double c = 0, w = 0, f = 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text, "%lf %lf %lf", &c, &w, &f) == 3) {
            cpu.push_back(c);
            wall.push_back(w);
            faults.push_back(f);
        }
    }
    std::printf("one append to a %d-row file in a fresh process, medians of %zu: %.2f ms CPU (fsync's wait "
                "not included), %.2f ms wall with the fsync, %.0f page faults\n",
                kRows, cpu.size(), Median(cpu), Median(wall), Median(faults));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--fresh-append") == 0)
        return FreshAppend(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreshProcessAppends("/proc/self/exe");
    return 0;
}
