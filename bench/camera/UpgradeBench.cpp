// Firmware upgrades of 16 MiB images from the real main window (offscreen) to simulated
// cameras (the camsim tool, in its own process), one camera and then 50 at once. Figures:
//   upload_mb_per_s     MiB received by the cameras per second, click -> every camera has the file
//   first_done_ms       click -> the first camera has the whole file (event 14)
//   last_done_ms        click -> the last camera has it (first/last close together: no camera starves)
//   max_ui_stall_ms     longest gap of a 2 ms UI-thread timer during the uploads
//   peak_rss_mb         peak resident memory of this process (the SDK streams from the file)
//   updated_ms          click -> every row says "固件更新成功" (restart included)
// Beside the uploads, in the same run, their anchors: the same image sent to as many loopback
// connections at once by one sending and one receiving thread of this process,
//   copy_mb_per_s       the receiver throws the bytes away (what loopback TCP carries at most)
//   copy_hash_mb_per_s  the receiver checks each image as the cameras do (SHA-256 on arrival)
//   upload_vs_copy, upload_vs_copy_hash   the uploads' rate over each anchor's
// camsim's check costs as much as the copy: the uploads cannot go faster than copy_hash_mb_per_s.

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

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kImageBytes = 16ull << 20;

// Sends the image file to `streams` loopback connections at once (one thread sends, one
// receives, both over poll); with `hash`, each received image goes through the cameras' check.
// Returns MiB per second over all streams, or 0 when something failed.
double LoopbackCopy(const std::string& image, int streams, bool hash)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, streams) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listener >= 0)
            ::close(listener);
        return 0;
    }
    std::vector<int> out, in;
    for (int i = 0; i < streams; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            break;
        out.push_back(c);
        const int a = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (a < 0)
            break;
        in.push_back(a);
    }
    ::close(listener);
    bool ok = int(out.size()) == streams && int(in.size()) == streams;
    const int file = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ok = ok && file >= 0;
    double rate = 0;
    if (ok) {
        for (int fd : out)
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        const auto t0 = std::chrono::steady_clock::now();
        std::thread sender([&] {
            std::vector<uint64_t> sent(out.size(), 0);
            std::vector<char> chunk(64 * 1024);
            size_t open = out.size();
            std::vector<pollfd> fds;
            while (open > 0) {
                fds.clear();
                for (size_t i = 0; i < out.size(); ++i)
                    if (sent[i] < kImageBytes)
                        fds.push_back({out[i], POLLOUT, 0});
                if (::poll(fds.data(), fds.size(), 5000) <= 0)
                    break;
                for (const pollfd& p : fds) {
                    if (!(p.revents & POLLOUT))
                        continue;
                    const size_t i = size_t(std::find(out.begin(), out.end(), p.fd) - out.begin());
                    const size_t want = size_t(std::min<uint64_t>(chunk.size(), kImageBytes - sent[i]));
                    const ssize_t r = ::pread(file, chunk.data(), want, off_t(sent[i]));
                    const ssize_t w = r > 0 ? ::send(p.fd, chunk.data(), size_t(r), MSG_NOSIGNAL) : -1;
                    if (w > 0)
                        sent[i] += uint64_t(w);
                    if (sent[i] == kImageBytes) {
                        ::shutdown(p.fd, SHUT_WR);
                        --open;
                    }
                }
            }
        });
        std::vector<std::unique_ptr<camsim::FirmwareCheck>> checks;
        for (size_t i = 0; i < in.size(); ++i)
            checks.push_back(std::make_unique<camsim::FirmwareCheck>(kImageBytes));
        std::vector<uint64_t> got(in.size(), 0);
        std::vector<char> buffer(64 * 1024);
        size_t open = in.size();
        std::vector<pollfd> fds;
        while (open > 0 && ok) {
            fds.clear();
            for (size_t i = 0; i < in.size(); ++i)
                if (in[i] >= 0)
                    fds.push_back({in[i], POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 5000) <= 0) {
                ok = false;
                break;
            }
            for (const pollfd& p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP)))
                    continue;
                const size_t i = size_t(std::find(in.begin(), in.end(), p.fd) - in.begin());
                const ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    got[i] += uint64_t(n);
                    if (hash && !checks[i]->Feed(reinterpret_cast<const uint8_t*>(buffer.data()), size_t(n)).empty())
                        ok = false;
                    continue;
                }
                ok = ok && n == 0 && got[i] == kImageBytes && (!hash || checks[i]->Finish().empty());
                ::close(in[i]);
                in[i] = -1;
                --open;
            }
        }
        sender.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (ok)
            rate = double(streams) * double(kImageBytes) / (1 << 20) / seconds;
    }
    if (file >= 0)
        ::close(file);
    for (int fd : out)
        ::close(fd);
    for (int fd : in)
        if (fd >= 0)
            ::close(fd);
    return rate;
}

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
                w.Wnd().SearchList()->SetCheck(r, true);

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
            // The anchors, right after the uploads, to as many streams, from the same file.
            const double uploadRate = double(cameras) * double(kImageBytes) / (1 << 20) / (lastDone / 1e9);
            std::vector<double> copy, copyHash;
            for (int i = 0; i < 3; ++i) {
                copy.push_back(LoopbackCopy(image, cameras, false));
                copyHash.push_back(LoopbackCopy(image, cameras, true));
            }
            std::sort(copy.begin(), copy.end());
            std::sort(copyHash.begin(), copyHash.end());
            state.counters["copy_mb_per_s"] = copy[1];
            state.counters["copy_hash_mb_per_s"] = copyHash[1];
            if (copy[1] > 0 && copyHash[1] > 0) {
                state.counters["upload_vs_copy"] = uploadRate / copy[1];
                state.counters["upload_vs_copy_hash"] = uploadRate / copyHash[1];
            }
            std::printf("firmware upload to %d camera(s): %.1f MiB/s; loopback copy %.1f MiB/s (%.2fx), "
                        "copy plus the cameras' check %.1f MiB/s (%.2fx); anchors are medians of 3\n",
                        cameras, uploadRate, copy[1], copy[1] > 0 ? uploadRate / copy[1] : 0.0, copyHash[1],
                        copyHash[1] > 0 ? uploadRate / copyHash[1] : 0.0);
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
