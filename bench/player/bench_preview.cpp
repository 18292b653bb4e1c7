// Live preview against a simulated camera on loopback: the time from RealPlay to the first
// picture painted in the window (sub and main stream; the camera's loop already coded),
// and the CPU time one second of 720p25 preview costs the process (SDK stream thread,
// decoding, conversion, painting; the simulated camera only replays its coded loop).
#include "camsim/Fleet.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "sdk/QxNetSdk.h"
#include "sdk/QxStreamHeader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// The preview window's path for each frame: header to the decoders, frames straight on.
long ToPlayer(long, long type, char* data, long length, FRAME_EXTDATA* extra)
{
    const long player = long(reinterpret_cast<intptr_t>(extra->context));
    if (type == 2) {
        QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, data + offsetof(QX_STREAM_HEADER, videoInfo), QX_VIDEO_INFO_SIZE);
        QX_PLAYER_SetFullFillStatus(player, 0);
        QX_PLAYER_SetupDecoder(player, QX_PLAYER_AUDIO, data + offsetof(QX_STREAM_HEADER, audioInfo), QX_AUDIO_INFO_SIZE);
    } else {
        uint8_t block[16] = {};
        std::memcpy(block, &extra->value32, 4);
        std::memcpy(block + 8, &extra->value64, 8);
        QX_PLAYER_DecodeFrame(player, type == 0 ? QX_PLAYER_VIDEO : QX_PLAYER_AUDIO, data, length, block, 16);
    }
    return 0;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop, sleeping in it between events (a ticker bounds each sleep), until
// done() holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QTimer ticker;
    ticker.start(2);
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Preview {
    Preview()
    {
        camsim::FleetOptions o;
        o.count = 1;
        o.discoveryPort = 0;
        o.firstCameraAddress = "127.0.66.1";
        o.seed = 2024;
        fleet = std::make_unique<camsim::Fleet>(o);
        error = fleet->Start();
        cam = fleet->Cameras().front();
        QX_NETSDK_IPC_Init();
        QX_PLAYER_Init();
        window.resize(960, 540);   // the preview window's video area at a common size
        window.show();
        player = QX_PLAYER_CreatePlayer(&window);
    }
    ~Preview()
    {
        QX_NETSDK_IPC_Cleanup();
        fleet.reset();
    }
    long Play(long stream)
    {
        return QX_NETSDK_IPC_RealPlay(stream, cam.ipAddress.c_str(), cam.loginUser.c_str(), cam.loginPassword.c_str(),
                                      1, cam.mediaPort, ToPlayer, reinterpret_cast<void*>(intptr_t(player)));
    }
    void Stop(long handle)
    {
        QX_NETSDK_IPC_StopRealPlay(handle);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
    }
    qxplayer::PlayerStats Stats()
    {
        qxplayer::PlayerStats s;
        qxplayer::GetStats(player, s);
        return s;
    }
    std::unique_ptr<camsim::Fleet> fleet;
    camsim::CameraSpec cam;
    QWidget window;
    long player = 0;
    std::string error;
};

Preview* g_preview = nullptr;

void BM_RealPlayToFirstPicture(benchmark::State& state)
{
    Preview& p = *g_preview;
    const long stream = state.range(0);
    // The camera codes its loop on first use: that once is not what a dealer waits for later.
    const long pictures = p.Stats().pictures;
    QElapsedTimer cold;
    cold.start();
    long warm = p.Play(stream);
    PumpUntil([&] { return p.Stats().pictures > pictures; }, 60000);
    state.counters["first_use_ms"] = double(cold.elapsed());   // the camera codes its loop
    p.Stop(warm);
    for (auto _ : state) {
        const qxplayer::PlayerStats before = p.Stats();
        const long handle = p.Play(stream);
        // Nothing else repaints the window: the first paint after a new picture shows it.
        if (handle <= 0 || !PumpUntil(
                               [&] {
                                   const qxplayer::PlayerStats now = p.Stats();
                                   return now.pictures > before.pictures && now.shown > before.shown;
                               },
                               10000)) {
            state.SkipWithError("no picture within 10 s");
            break;
        }
        state.PauseTiming();
        p.Stop(handle);
        state.ResumeTiming();
    }
}

void BM_Preview720pCpuPerSecond(benchmark::State& state)
{
    Preview& p = *g_preview;
    for (auto _ : state) {
        const long handle = p.Play(0);
        PumpUntil([&] { return p.Stats().width == 1280; }, 60000);
        const qxplayer::PlayerStats before = p.Stats();
        const double cpu = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        PumpUntil([] { return false; }, 5000);
        const double seconds = double(wall.elapsed()) / 1000.0;
        const double used = CpuSeconds() - cpu;
        const qxplayer::PlayerStats after = p.Stats();
        p.Stop(handle);
        state.SetIterationTime(seconds);
        state.counters["cpu_s_per_s"] = used / seconds;
        state.counters["pictures_per_s"] = double(after.pictures - before.pictures) / seconds;
        state.counters["painted_per_s"] = double(after.shown - before.shown) / seconds;
    }
}

BENCHMARK(BM_RealPlayToFirstPicture)->Arg(1)->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Preview720pCpuPerSecond)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    Preview preview;
    if (!preview.error.empty() || preview.player <= 0) {
        std::fprintf(stderr, "cannot start: %s\n", preview.error.c_str());
        return 1;
    }
    g_preview = &preview;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
