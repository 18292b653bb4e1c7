// The device list with 1000 rows: filling it, and updating it cell by cell while it is shown
// (the way camera answers arrive), painting included.
#include "duilib/UIlib.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kRows = 1000;

struct ShownList {
    ShownList()
    {
        auto owned = std::make_unique<CListExUI>();
        list = owned.get();
        pm.SetRoot(std::move(owned));
        list->InitListCtrl(1);
        const int widths[] = {110, 50, 100, 120, 220, 250, 60, 120};
        for (int c = 0; c < 8; ++c)
            list->InsertColumn(c, "column " + std::to_string(c), widths[c], DT_CENTER);
        list->GetView()->resize(1000, 640);
        list->GetView()->show();
        QApplication::processEvents();
    }
    void Fill()
    {
        for (int r = 0; r < kRows; ++r) {
            list->InsertItem(r, 24);
            list->SetItemText(r, 0, "127.0.3." + std::to_string(r % 250), 0xFFDCDCDC);
            list->SetItemText(r, 1, "IPC", 0xFFDCDCDC);
            list->SetItemText(r, 2, "Q7-4G", 0xFFDCDCDC);
            list->SetItemText(r, 3, "SN" + std::to_string(100000 + r), 0xFFDCDCDC);
            list->SetItemText(r, 4, "QX" + std::to_string(900000000 + r), 0xFFDCDCDC);
            list->SetItemText(r, 6, "离线", 0xFFDCDCDC);
        }
    }
    CPaintManagerUI pm;
    CListExUI* list = nullptr;
};

void BM_Fill1000Rows(benchmark::State& state)
{
    for (auto _ : state) {
        ShownList shown;
        shown.Fill();
        QApplication::processEvents();
        benchmark::DoNotOptimize(shown.list->GetRowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Fill1000Rows)->Unit(benchmark::kMillisecond);

// Every row gets its ICCID, online state and message, one cell at a time; the window
// repaints after every 50 updates, as queued answers are handled between paints.
void BM_Update1000RowsCellByCell(benchmark::State& state)
{
    ShownList shown;
    shown.Fill();
    QApplication::processEvents();
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int r = 0; r < kRows; ++r) {
            shown.list->SetItemText(r, 5, "8986031" + std::to_string(1000000000000 + r * 7 + round), 0xFFDCDCDC);
            shown.list->SetItemText(r, 6, round % 2 ? "在线" : "离线", 0xFFDCDCDC);
            shown.list->SetItemText(r, 7, "提交成功", 0xFFDC143C);
            if (r % 50 == 49)
                QApplication::processEvents();
        }
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kRows * 3);
}
BENCHMARK(BM_Update1000RowsCellByCell)->Unit(benchmark::kMillisecond);

// Reading the ticked rows of a full list, as every upload and firmware command does.
void BM_CheckItems1000Rows(benchmark::State& state)
{
    ShownList shown;
    shown.Fill();
    for (int r = 0; r < kRows; r += 3)
        shown.list->SetCheck(r, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(shown.list->GetCheckItems());
}
BENCHMARK(BM_CheckItems1000Rows)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    duilib::InstallFontAliases();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
