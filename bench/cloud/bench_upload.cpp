// An upload pass of 500 ticked cameras against the partner service stand-in on loopback.
// Each report is its own request on its own handle. Without sharing, each pays a TCP connect
// and a full TLS handshake; the program's pass shares connections and TLS sessions between
// its reports, with the same requests and the same handling of every answer.
#include "support/PartnerClientSettings.h"
#include "cloud/CHttpClient.h"
#include "cloud/PartnerCommands.h"
#include "cloud/ReportPass.h"
#include "partnersim/PartnerSim.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

namespace {

constexpr int kCameras = 500;

struct World {
    std::unique_ptr<partnersim::Server> server;
    PartnerSettings settings;
};

World& TheWorld()
{
    static World w = [] {
        World world;
        partnersim::Options o;
        o.accounts = {{"bench", "bench-pass"}};
        std::string error;
        world.server = partnersim::Server::Start(o, error);
        if (!world.server) {
            std::fprintf(stderr, "partnersim: %s\n", error.c_str());
            std::exit(1);
        }
        world.settings = PartnerClientSettings(*world.server);
        world.settings.accessToken = PartnerLogin(world.settings, "bench", "bench-pass").accessToken;
        return world;
    }();
    return w;
}

// The client's diagnostic lines go to /dev/null while a pass runs.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }

private:
    int saved_;
};

double g_freshSeconds = 0, g_keptSeconds = 0;

// How many connections the reports since request number `first` came over.
size_t ConnectionsSince(const partnersim::Server& server, size_t first)
{
    const auto requests = server.Requests();
    std::set<int> ports;
    for (size_t i = first; i < requests.size(); ++i)
        ports.insert(requests[i].remotePort);
    return ports.size();
}

void BM_UploadPassNewConnectionEach(benchmark::State& state)
{
    World& w = TheWorld();
    QuietStdout quiet;
    int failed = 0;
    size_t connections = 0;
    for (auto _ : state) {
        const size_t before = w.server->Requests().size();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCameras; ++i) {
            const std::string n = std::to_string(i);
            const ReportOutcome r = PartnerReport(w.settings, {"QX" + n + "@p2p", "SN" + n, "uuid-" + n, "8986" + n});
            failed += r.text != "提交成功";
        }
        g_freshSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        connections = ConnectionsSince(*w.server, before);
    }
    state.counters["reports/s"] = benchmark::Counter(kCameras, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["failed"] = failed;
    state.counters["connections"] = static_cast<double>(connections);
}
BENCHMARK(BM_UploadPassNewConnectionEach)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_UploadPassSharedConnections(benchmark::State& state)
{
    World& w = TheWorld();
    QuietStdout quiet;
    std::vector<ReportItem> items;
    for (int i = 0; i < kCameras; ++i) {
        const std::string n = std::to_string(i);
        items.push_back({i, {"QX" + n + "@p2p", "SN" + n, "uuid-" + n, "8986" + n}});
    }
    int failed = 0;
    size_t connections = 0;
    for (auto _ : state) {
        const size_t before = w.server->Requests().size();
        const auto t0 = std::chrono::steady_clock::now();
        // The program's own pass: each report judged, cleaned and masked as the window does.
        RunReportPass(w.settings, items, {},
                      [&](size_t, const ReportOutcome& r) { failed += r.text != "提交成功"; });
        g_keptSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        connections = ConnectionsSince(*w.server, before);
    }
    state.counters["reports/s"] = benchmark::Counter(kCameras, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["failed"] = failed;
    state.counters["connections"] = static_cast<double>(connections);
}
BENCHMARK(BM_UploadPassSharedConnections)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_freshSeconds > 0 && g_keptSeconds > 0) {
        std::printf("upload pass of %d reports: %.2f s with a new connection per report (before), "
                    "%.2f s with connections shared in the pass (after); after/before reports-per-second ratio %.1f\n",
                    kCameras, g_freshSeconds, g_keptSeconds, g_freshSeconds / g_keptSeconds);
    }
    TheWorld().server->Stop();
    return 0;
}
