// An upload pass of 500 ticked cameras against the partner service stand-in on loopback.
// The program reports each camera with a new client, so each report pays a TCP connect and
// a TLS handshake; the kept-connection client is the ceiling for the same requests.
#include "support/PartnerClientSettings.h"
#include "cloud/CHttpClient.h"
#include "cloud/PartnerCommands.h"
#include "partnersim/PartnerSim.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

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

void BM_UploadPassNewConnectionEach(benchmark::State& state)
{
    World& w = TheWorld();
    QuietStdout quiet;
    int failed = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCameras; ++i) {
            const std::string n = std::to_string(i);
            const ReportOutcome r = PartnerReport(w.settings, "QX" + n + "@p2p", "SN" + n, "uuid-" + n, "8986" + n);
            failed += r.text != "提交成功";
        }
        g_freshSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["reports/s"] = benchmark::Counter(kCameras, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_UploadPassNewConnectionEach)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_UploadPassKeptConnection(benchmark::State& state)
{
    World& w = TheWorld();
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string line : {std::string("Accept: */*,application/json"), std::string("Accept-Charset:UTF8"),
                                   std::string("Accept-Language: zh-cn;q=0.8,en;q=0.6,ja;q=0.4"),
                                   std::string("Content-Type:application/json"), "Authorization:" + w.settings.clientId,
                                   "VelToken:" + w.settings.accessToken})
        headers = curl_slist_append(headers, line.c_str());
    const std::string url = w.settings.server + "/api/partner/device/report";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_CAINFO, w.settings.caBundle.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    int failed = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCameras; ++i) {
            const std::string n = std::to_string(i);
            const std::string body = "{\"id\":\"QX" + n + "@p2p\",\"sn\":\"SN" + n + "\",\"uuid\":\"uuid-" + n +
                                     "\",\"iccid\":\"8986" + n + "\"}";
            curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
            long status = 0;
            failed += curl_easy_perform(h) != CURLE_OK;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            failed += status != 200;
        }
        g_keptSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    state.counters["reports/s"] = benchmark::Counter(kCameras, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_UploadPassKeptConnection)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_freshSeconds > 0 && g_keptSeconds > 0) {
        std::printf("upload pass of %d reports: UI thread blocked %.2f s with a new connection per report, "
                    "%.2f s with one kept connection; kept/new throughput ratio %.1f\n",
                    kCameras, g_freshSeconds, g_keptSeconds, g_freshSeconds / g_keptSeconds);
    }
    TheWorld().server->Stop();
    return 0;
}
