// Firmware upgrades of 16 MiB images from the real main window (offscreen) to simulated
// cameras (the camsim tool, in its own process), one camera and then 50 at once. Figures:
//   upload_mb_per_s     MiB received by the cameras per second, click -> every camera has the file
//   first_done_ms       click -> the first camera has the whole file (event 14)
//   last_done_ms        click -> the last camera has it (first/last close together: no camera starves)
//   max_ui_stall_ms     longest gap of a 2 ms UI-thread timer during the uploads
//   peak_rss_mb         peak resident memory of this process (the SDK streams from the file)
//   updated_ms          click -> every row says "固件更新成功" (restart included)

#include "BenchWindow.h"
#include "WindowWorld.h"

#include "camsim/FirmwareImage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kImageBytes = 16ull << 20;

void BM_Upgrade(benchmark::State& state)
{
    const int cameras = int(state.range(0));
    QTemporaryDir dir;
    const std::string image = dir.filePath("fw16.bin").toStdString();
    if (std::string e = camsim::MakeFirmwareImage(image, "V9.0.0", kImageBytes); !e.empty()) {
        state.SkipWithError(e.c_str());
        return;
    }
    for (auto _ : state) {
        QProcess camsim;
        std::string error;
        const std::string target = StartCamsimTool(
            camsim, {"--count", QString::number(cameras), "--nvrs", "0", "--decoders", "0", "--without-4g", "0",
                     "--without-entry-login", "0", "--port", "0", "--first-camera-address", "127.1.110.1",
                     "--reboot-ms", "1500", "--quiet"}, error);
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
            w.Wnd().ClickControl("searchbtn");
            const bool online = WindowWorld::WaitFor([&] {
                if (w.Rows() < cameras)
                    return false;
                for (int r = 0; r < w.Rows(); ++r)
                    if (w.Cell(r, 6) != "在线" || w.Cell(r, 5).empty())
                        return false;
                return true;
            }, 30000);
            if (!online) {
                state.SkipWithError("the cameras did not come online");
                return;
            }
            w.Wnd().ClickControl("searchbtn");   // stop searching: only the uploads run
            w.Wnd().GetPaintManager().FindControl<CEditUI>("editPath")->SetText(image);
            for (int r = 0; r < w.Rows(); ++r)
                w.Wnd().searchList->SetCheck(r, true);

            QElapsedTimer clock;
            StallMeter meter;
            std::vector<qint64> received(size_t(w.Rows()), -1);
            qint64 updated = -1;
            clock.start();
            meter.Start();
            w.Wnd().ClickControl("uploadFirewareBtn");
            QElapsedTimer limit;
            limit.start();
            int receivedCount = 0;
            while (limit.elapsed() < 120000 && updated < 0) {
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
                const qint64 now = clock.nsecsElapsed();
                int done = 0;
                for (int r = 0; r < w.Rows(); ++r) {
                    const std::string text = w.Cell(r, 7);
                    const bool has = text == "上传文件成功,请不要断电,等待重启!" || text == "固件更新成功";
                    if (has && received[size_t(r)] < 0) {
                        received[size_t(r)] = now;
                        ++receivedCount;
                        if (receivedCount == cameras)
                            meter.Hold();   // the stall figure covers the transfers
                    }
                    done += text == "固件更新成功";
                }
                if (done == cameras)
                    updated = now;
            }
            meter.Stop();
            if (receivedCount < cameras) {
                state.SkipWithError("not every camera received the image within 120 s");
                return;
            }
            const qint64 first = *std::min_element(received.begin(), received.end());
            const qint64 lastDone = *std::max_element(received.begin(), received.end());
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            state.counters["upload_mb_per_s"] = double(cameras) * double(kImageBytes) / (1 << 20) / (lastDone / 1e9);
            state.counters["first_done_ms"] = first / 1e6;
            state.counters["last_done_ms"] = lastDone / 1e6;
            state.counters["max_ui_stall_ms"] = meter.MaxStallMs();
            state.counters["peak_rss_mb"] = u.ru_maxrss / 1024.0;
            state.counters["updated_ms"] = updated / 1e6;
            state.SetIterationTime(lastDone / 1e9);
        }
        camsim.terminate();
        camsim.waitForFinished(5000);
    }
}
BENCHMARK(BM_Upgrade)->Arg(1)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
