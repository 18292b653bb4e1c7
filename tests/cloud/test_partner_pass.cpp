// Upload passes and the worker thread that runs them, against the partner service stand-in.
#include "support/PartnerClientSettings.h"
#include "cloud/PartnerWorker.h"
#include "cloud/ReportPass.h"
#include "partnersim/PartnerSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using partnersim::Fault;
using namespace std::chrono_literals;

// Stands in for the UI thread: calls posted by the worker wait here until the test runs them.
class CallQueue {
public:
    // The poster may be called from the worker's thread. It only queues the call under the mutex
    // and wakes RunUntil, so posted work runs on the test thread. The queue must outlive any
    // worker holding the poster, because the lambda captures this.
    PartnerWorker::Post Poster()
    {
        return [this](std::function<void()> call) {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            wake_.notify_all();
        };
    }
    // Runs posted calls until done() holds; false when it does not within the bound.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s)
    {
        // The deadline is fixed once, so the bound covers the whole wait and not each call. done()
        // is checked first, so a condition that already holds returns true with nothing run.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_until(lock, deadline, [this] { return !calls_.empty(); }))
                    return false;
                // The call is taken out under the lock but run after the lock is released, so a
                // call that posts again cannot deadlock on the mutex.
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
};

// This polls every 10 ms for conditions such as the server's request log, which signal no event.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class PartnerPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStdout();  // the transport's diagnostic lines
        testing::internal::CaptureStderr();
        // Every test starts with a 5000 ms stall setting. A test that needs another value replaces
        // the server by calling Serve again.
        Serve(5000);
    }

    void Serve(int stallMs)
    {
        partnersim::Options o;
        o.accounts = {{"shop", "secret"}};
        o.unknownSerials = {"SN-UNKNOWN"};
        o.stallMs = stallMs;
        std::string error;
        server = partnersim::Server::Start(o, error);
        ASSERT_TRUE(server) << error;
        settings = PartnerClientSettings(*server);
        // The login is always the first request the new server records. The header comparison and
        // the request counts of later tests rely on that.
        const LoginOutcome login = PartnerLogin(settings, "shop", "secret");
        settings.accessToken = login ? login.value() : std::string();
        ASSERT_FALSE(settings.accessToken.empty());
    }

    void TearDown() override
    {
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (HasFailure())
            std::fprintf(stderr, "%s%s", out.c_str(), err.c_str());
    }

    // Item i has index i and ids built from i. For example, item 3 is {3, {"QX3@p2p", "SN3",
    // "uuid-3", "89863"}}, so each camera has an id with "@" and an ICCID unless a test changes
    // it.
    static std::vector<ReportItem> Cameras(int count)
    {
        std::vector<ReportItem> items;
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            items.push_back({i, {"QX" + n + "@p2p", "SN" + n, "uuid-" + n, "8986" + n}});
        }
        return items;
    }

    size_t ReportRequests() const
    {
        size_t n = 0;
        for (const partnersim::Request& r : server->Requests())
            n += r.path == "/api/partner/device/report";
        return n;
    }

    // Each connection has its own client port, so the number of distinct ports is the number of
    // connections that carried reports.
    std::set<int> ReportPorts() const
    {
        std::set<int> ports;
        for (const partnersim::Request& r : server->Requests())
            if (r.path == "/api/partner/device/report")
                ports.insert(r.remotePort);
        return ports;
    }

    // The header lines as sent, without what the server adds about the connection.
    static std::multimap<std::string, std::string> Sent(std::multimap<std::string, std::string> headers)
    {
        // These entries depend on the connection, so two identical requests sent over different
        // connections would differ only here.
        for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
            headers.erase(added);
        return headers;
    }

    std::unique_ptr<partnersim::Server> server;
    PartnerSettings settings;
};

TEST_F(PartnerPassTest, APassMatchesReportsMadeOneByOne)
{
    std::vector<ReportItem> items = Cameras(6);
    items[1].camera.id = "QX1";        // no "@": reported with an empty id
    items[2].camera.sn = "SN-UNKNOWN"; // refused by the service
    items[4].camera.id = "QX4";        // neither id nor ICCID: the pass ends here
    items[4].camera.iccid = "";

    std::vector<std::string> oneByOne;
    for (const ReportItem& item : items) {
        const ReportOutcome o = PartnerReport(settings, item.camera);
        oneByOne.push_back(o.text);
        if (o.endsPass)
            break;
    }
    // This snapshot holds the login and the one-by-one reports, before the pass adds its own
    // requests.
    const auto before = server->Requests();

    std::vector<size_t> order;
    std::vector<std::string> pass;
    EXPECT_EQ(RunReportPass(settings, items, {}, [&](size_t i, const ReportOutcome& o) {
                  order.push_back(i);
                  pass.push_back(o.text);
              }),
              5u);
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(pass, oneByOne);
    EXPECT_EQ(pass, (std::vector<std::string>{"提交成功", "提交成功", "上传失败：设备序列号不存在", "提交成功",
                                              "上传失败，p2pid 和 iccid 同时为空"}));

    // The service saw the same requests, in the same order, with the same headers.
    const auto after = server->Requests();
    ASSERT_EQ(after.size(), 2 * before.size() - 1);  // the login came before both
    // Starting at 1 skips the login. If before holds the login and k reports, request i of the
    // first run pairs with after[k + i].
    for (size_t i = 1; i < before.size(); ++i) {
        const partnersim::Request& a = before[i];
        const partnersim::Request& b = after[before.size() + i - 1];
        EXPECT_EQ(a.path, b.path);
        EXPECT_EQ(a.body, b.body);
        EXPECT_EQ(Sent(a.headers), Sent(b.headers));
    }
}

TEST_F(PartnerPassTest, ReportsOfOnePassShareTheirConnection)
{
    PartnerSettings fresh = settings;
    for (const ReportItem& item : Cameras(8))
        PartnerReport(fresh, item.camera);
    EXPECT_EQ(ReportPorts().size(), 8u);  // one connection each

    // A new server starts with an empty request log. The counts below therefore cover only its
    // login and the pass.
    server = nullptr;
    Serve(5000);
    std::vector<std::string> texts;
    RunReportPass(settings, Cameras(8), {}, [&](size_t, const ReportOutcome& o) { texts.push_back(o.text); });
    EXPECT_EQ(texts, std::vector<std::string>(8, "提交成功"));
    EXPECT_EQ(ReportRequests(), 8u);
    // All eight reports of the pass came from one client port, so the pass reused a single
    // connection.
    EXPECT_EQ(ReportPorts().size(), 1u);
}

TEST_F(PartnerPassTest, WorkerStopsAfterTheCurrentRequest)
{
    CallQueue ui;
    PartnerWorker worker(ui.Poster());
    // The stall holds the first report at the service, so the stop request below arrives while
    // that request is in flight.
    server->InjectFault(Fault::Stall);
    std::vector<std::pair<size_t, std::string>> rows;
    bool finished = false, stopped = false;
    ASSERT_TRUE(worker.StartUpload(
        settings, Cameras(4), [&](size_t i, const ReportOutcome& o) { rows.emplace_back(i, o.text); },
        [&](bool s) {
            finished = true;
            stopped = s;
        }));
    EXPECT_TRUE(worker.Busy());
    EXPECT_FALSE(worker.StartUpload(settings, Cameras(1), nullptr, nullptr));  // one job at a time
    // The test waits for the first report to reach the service before asking to stop. Otherwise
    // the stop could land before any request is made.
    ASSERT_TRUE(WaitFor([&] { return ReportRequests() == 1; }));
    // The current request is allowed to finish. Row 0 therefore carries the service's late answer,
    // and no second report is sent.
    worker.StopAfterCurrent();
    // The finish callback is posted to the queue and runs only when the test turns it. The flag is
    // true because the pass was cut short.
    ASSERT_TRUE(ui.RunUntil([&] { return finished; }));
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(worker.Busy());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::make_pair(size_t{0}, std::string("上传失败：late answer")));
    EXPECT_EQ(ReportRequests(), 1u);

    // The worker takes the next pass, which runs to its end.
    finished = false;
    rows.clear();
    ASSERT_TRUE(worker.StartUpload(
        settings, Cameras(3), [&](size_t i, const ReportOutcome& o) { rows.emplace_back(i, o.text); },
        [&](bool s) {
            finished = true;
            stopped = s;
        }));
    ASSERT_TRUE(ui.RunUntil([&] { return finished; }));
    // The second pass runs to its end, so the flag is false and all three rows arrive.
    EXPECT_FALSE(stopped);
    EXPECT_EQ(rows.size(), 3u);
}

TEST_F(PartnerPassTest, DestroyingTheWorkerAbortsAStalledRequest)
{
    server = nullptr;
    Serve(300000);
    settings.totalTimeoutMs = 120000;  // only the abort can end the stalled request in time
    server->InjectFault(Fault::Stall, -1);
    CallQueue ui;
    auto worker = std::make_unique<PartnerWorker>(ui.Poster());
    ASSERT_TRUE(worker->StartUpload(settings, Cameras(5), [](size_t, const ReportOutcome&) {}, [](bool) {}));
    ASSERT_TRUE(WaitFor([&] { return ReportRequests() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the worker must abort the stalled request. The 10 s bound is far below both the
    // stall and the total timeout, so only an abort can meet it.
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // Only the first of the five reports reached the service, so destruction also ends the pass.
    EXPECT_EQ(ReportRequests(), 1u);

    CallQueue ui2;
    PartnerWorker login(ui2.Poster());
    bool done = false;
    ASSERT_TRUE(login.StartLogin(settings, "shop", "secret", [&](const LoginOutcome&) { done = true; }));
    // A count of three means the new login has reached the service, after the fixture's login and
    // the single report.
    ASSERT_TRUE(WaitFor([&] { return server->Requests().size() == 3; }));
    // Abort ends the login in flight, and its callback is still posted, so done becomes true
    // within the bound.
    login.Abort();
    ASSERT_TRUE(ui2.RunUntil([&] { return done; }, 10s));
    EXPECT_FALSE(login.StartLogin(settings, "shop", "secret", nullptr));  // an aborted worker takes nothing more
}

} // namespace
