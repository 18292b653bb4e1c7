// An upload pass of 500 ticked cameras against the partner service stand-in on loopback,
// beside its anchor: the same 500 requests sent one after the other over one kept libcurl
// handle (reset between requests, so the connection and the TLS session are reused), each
// answer read and checked for success, nothing else. Both run in turn in each round, so a
// load that comes and goes on the machine falls on both alike; the figures are medians.
// CPU is the calling thread's alone: the stand-in serves from its own threads.
#include "support/PartnerClientSettings.h"
#include "cloud/CHttpClient.h"
#include "cloud/PartnerCommands.h"
#include "cloud/ReportPass.h"
#include "partnersim/PartnerSim.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kCameras = 500;
constexpr int kRounds = 7;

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
        const LoginOutcome login = PartnerLogin(world.settings, "bench", "bench-pass");
        world.settings.accessToken = login ? login.value() : std::string();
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

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// How many connections the reports since request number `first` came over.
size_t ConnectionsSince(const partnersim::Server& server, size_t first)
{
    const auto requests = server.Requests();
    std::set<int> ports;
    for (size_t i = first; i < requests.size(); ++i)
        ports.insert(requests[i].remotePort);
    return ports.size();
}

std::vector<ReportItem> Items()
{
    std::vector<ReportItem> items;
    for (int i = 0; i < kCameras; ++i) {
        const std::string n = std::to_string(i);
        items.push_back({i, {"QX" + n + "@p2p", "SN" + n, "uuid-" + n, "8986" + n}});
    }
    return items;
}

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The anchor: the same requests (same headers, same bodies, same checks of the peer) over one
// kept handle, with no judging beyond looking for the success member. Returns the failures.
int KeptHandlePass(const PartnerSettings& s, const std::vector<ReportItem>& items)
{
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& line : {std::string("Accept: */*,application/json"), std::string("Accept-Charset:UTF8"),
                                   std::string("Accept-Language: zh-cn;q=0.8,en;q=0.6,ja;q=0.4"),
                                   std::string("Content-Type:application/json"), "Authorization:" + s.clientId,
                                   "VelToken:" + s.accessToken})
        headers = curl_slist_append(headers, line.c_str());
    const std::string url = s.server + "/api/partner/device/report";
    std::string answer, body;
    int failed = 0;
    for (const ReportItem& item : items) {
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_CAINFO, s.caBundle.c_str());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, s.totalTimeoutMs);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        const DeviceReport& c = item.camera;
        body = "{\"id\":\"" + c.id + "\",\"sn\":\"" + c.sn + "\",\"uuid\":\"" + c.uuid + "\",\"iccid\":\"" + c.iccid + "\"}";
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        answer.clear();
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
        failed += curl_easy_perform(h) != CURLE_OK || answer.find("\"success\":true") == std::string::npos;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return failed;
}

struct Figures {
    std::vector<double> seconds, cpu;
    size_t connections = 0;
    int failed = 0;
};
Figures g_anchor, g_pass;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <class Run>
void Measure(Figures& f, const partnersim::Server& server, Run run)
{
    const size_t before = server.Requests().size();
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f.failed += run();
    f.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    f.cpu.push_back(ThreadCpuSeconds() - cpu0);
    f.connections = ConnectionsSince(server, before);
}

void BM_UploadPassBesideKeptHandle(benchmark::State& state)
{
    World& w = TheWorld();
    QuietStdout quiet;
    const std::vector<ReportItem> items = Items();
    for (auto _ : state) {
        Measure(g_anchor, *w.server, [&] { return KeptHandlePass(w.settings, items); });
        Measure(g_pass, *w.server, [&] {
            // The program's own pass: each report judged, cleaned and masked as the window does.
            int failed = 0;
            RunReportPass(w.settings, items, {}, [&](size_t, const ReportOutcome& r) { failed += r.text != "提交成功"; });
            return failed;
        });
    }
    state.counters["pass reports/s"] = kCameras / Median(g_pass.seconds);
    state.counters["kept-handle reports/s"] = kCameras / Median(g_anchor.seconds);
    state.counters["failed"] = g_pass.failed + g_anchor.failed;
}
BENCHMARK(BM_UploadPassBesideKeptHandle)->Unit(benchmark::kMillisecond)->Iterations(kRounds)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_pass.seconds.empty()) {
        const double passRate = kCameras / Median(g_pass.seconds), keptRate = kCameras / Median(g_anchor.seconds);
        const double passCpu = Median(g_pass.cpu) / kCameras * 1e6, keptCpu = Median(g_anchor.cpu) / kCameras * 1e6;
        std::printf("upload pass of %d reports, medians of %zu rounds: the pass %.0f reports/s on %zu connection(s), "
                    "%.0f us CPU per report; one kept handle %.0f reports/s on %zu connection(s), %.0f us CPU per "
                    "report; rate ratio pass/kept %.2fx, CPU ratio %.2fx; failed %d\n",
                    kCameras, g_pass.seconds.size(), passRate, g_pass.connections, passCpu, keptRate,
                    g_anchor.connections, keptCpu, passRate / keptRate, passCpu / keptCpu,
                    g_pass.failed + g_anchor.failed);
    }
    TheWorld().server->Stop();
    return 0;
}
