// Cost of the ICCID export against the day file's size: one append (open, add one row, write
// the file atomically with a flush) to a file of 100, 10,000 and 100,000 rows, and a whole
// export pass of 1,000 ICCIDs into a file of 10,000 rows. The file is put back before each
// iteration, so every run meets the same size.
#include "export/CExcelExporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr std::time_t kDay = 1673258400;  // 2023-01-09

struct DayFolder {
    explicit DayFolder(int rows)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-bench-XXXXXX").string();
        instance = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string();
        exporter = std::make_unique<CExcelExporter>(instance);
        exporter->clock = [] { return kDay; };
        exporter->notice = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
        exporter->BeginPass();
        for (int i = 1; i < rows; ++i)
            exporter->AppendIccid(Iccid(i));
        exporter->EndPass();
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

void BM_AppendOne(benchmark::State& state)
{
    DayFolder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        folder.Restore();
        state.ResumeTiming();
        if (!folder.exporter->AppendIccid("89860012345678901234"))
            state.SkipWithError("append failed");
    }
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
            folder.exporter->AppendIccid(DayFolder::Iccid(20000 + i));
        if (folder.exporter->EndPass() != count)
            state.SkipWithError("export failed");
    }
}
BENCHMARK(BM_ExportPass)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
