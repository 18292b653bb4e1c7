// The camera session against the simulated fleet on loopback: its start-up and the reason
// when it cannot start, the SDK's callbacks through its inbox, its schedule, the merge of a
// second back end's finds by serial number, the preview's camera across a new search, and
// the shared rules under random session drops (also run under ThreadSanitizer).

#include "camera/CameraSession.h"
#include "camera/SdkBackend.h"
#include "camsim/Fleet.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace {

using testsupport::kAddressSanitizer;
using testsupport::kThreadSanitizer;

using Clock = std::chrono::steady_clock;

std::string ShownIccid(const std::string& iccid)
{
    if ((iccid.rfind("898603", 0) == 0 || iccid.rfind("898611", 0) == 0) && iccid.size() > 19)
        return iccid.substr(0, 19);
    return iccid;
}

// The schedule kestrel-cli runs: polls close together.
constexpr SessionSchedule kQuick{std::chrono::milliseconds(1000), std::chrono::milliseconds(300),
                                 std::chrono::milliseconds(300)};

// A session with a fixed default login, searching the fleet.
struct Searching {
    explicit Searching(DeviceCredentials login, DeviceTableListener* listener = nullptr)
        : session(listener, [login] { return login; }, kQuick)
    {
    }
    CameraSession session;
};

template <typename Cond>
bool StepUntil(CameraSession& d, Cond cond, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        d.Step();
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

TEST(CameraSession, KindsModelsAndSimColumns)
{
    camsim::FleetOptions o;
    o.count = 12;
    o.nvrs = 2;
    o.decoders = 2;
    o.without4G = 2;
    o.withoutEntryLogin = 3;
    o.defaultUser = "site";
    o.defaultPassword = "pw";
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.1.30.1";
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "");
    std::printf("fleet seed %llu\n", static_cast<unsigned long long>(fleet.Seed()));
    const auto specs = fleet.Cameras();

    Searching w({"site", "pw"});
    CameraSession& d = w.session;
    const kestrel::Outcome started = d.Start(fleet.SearchTarget());
    ASSERT_TRUE(started.ok) << started.reason;
    d.StartSearch();
    auto done = [&] {
        auto cams = d.Rows();
        if (cams.size() != specs.size() - 2)
            return false;
        for (const auto& c : cams)
            if (c.online != OnlineState::Online || c.sim == SimState::Unknown)
                return false;
        return true;
    };
    ASSERT_TRUE(StepUntil(d, done, 15000));
    std::map<std::string, CameraRow> bySerial;
    for (const auto& c : d.Rows())
        bySerial[c.serialNo] = c;
    for (const auto& s : specs) {
        SCOPED_TRACE(s.serialNo + " " + s.deviceType);
        if (s.kind == camsim::DeviceKind::Decoder) {
            EXPECT_EQ(bySerial.count(s.serialNo), 0u);
            continue;
        }
        ASSERT_EQ(bySerial.count(s.serialNo), 1u);
        const CameraRow& c = bySerial[s.serialNo];
        EXPECT_EQ(c.kind, s.kind == camsim::DeviceKind::Nvr ? "NVR" : "IPC");
        EXPECT_EQ(c.isNvr, s.kind == camsim::DeviceKind::Nvr);
        EXPECT_EQ(c.address, s.ipAddress);
        EXPECT_EQ(c.cloudId, s.p2pId);
        EXPECT_EQ(c.sim, s.has4G ? SimState::Iccid : SimState::NotSupported);
        EXPECT_EQ(c.SimText(), s.has4G ? ShownIccid(s.iccid) : "不支持SIM卡");
        EXPECT_STREQ(c.StateText(), "在线");
    }
    d.Stop();
}

TEST(CameraSession, SoakWithRandomSessionDrops)
{
    camsim::FleetOptions o;
    o.count = 200;
    o.nvrs = 20;
    o.withoutEntryLogin = 40;
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.1.40.1";
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "");
    const uint64_t seed = std::random_device{}();
    std::printf("fleet seed %llu, drop seed %llu\n", static_cast<unsigned long long>(fleet.Seed()),
                static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pick(0, o.count - 1);

    Searching w({"", ""});
    CameraSession& d = w.session;
    ASSERT_TRUE(d.Start(fleet.SearchTarget()).ok);
    d.StartSearch();
    const auto end = Clock::now() + std::chrono::seconds(25);
    int drops = 0;
    while (Clock::now() < end) {
        StepUntil(d, [] { return false; }, 200);
        const int n = (rng() % 25 == 0) ? 30 : 3;
        for (int k = 0; k < n; ++k, ++drops)
            fleet.DropSession(pick(rng));
    }
    std::printf("%d session drops\n", drops);

    const auto specs = fleet.Cameras();
    auto settled = [&] {
        auto cams = d.Rows();
        if (cams.size() != specs.size())
            return false;
        std::map<std::string, const CameraRow*> bySerial;
        for (const auto& c : cams)
            bySerial[c.serialNo] = &c;
        for (const auto& s : specs) {
            auto it = bySerial.find(s.serialNo);
            if (it == bySerial.end() || it->second->online != OnlineState::Online ||
                it->second->SimText() != ShownIccid(s.iccid))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(StepUntil(d, settled, 30000));
    std::map<std::string, int> perSerial;
    for (const auto& c : d.Rows())
        ++perSerial[c.serialNo];
    for (const auto& [serial, n] : perSerial)
        EXPECT_EQ(n, 1) << serial;
    int open = 0;
    for (int i = 0; i < o.count; ++i)
        open += fleet.OpenSessions(i);
    EXPECT_EQ(open, o.count);
    d.Stop();
    fleet.Stop();
}

// Fills every free descriptor number below the highest one in use, so that the next one
// opened is the highest plus one; returns that number.
int CloseTheGaps()
{
    int highest = 2;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != own)
                highest = std::max(highest, std::atoi(e->d_name));
        closedir(dir);
    }
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY);
        if (fd < 0 || fd > highest) {
            if (fd >= 0)
                close(fd);
            return highest + 1;
        }
    }
}

// Runs `body` in a child process whose open-file limit (soft and hard) leaves exactly
// `spare` descriptors free; returns what the child wrote, or a failure text.
std::string InChildWithSpareDescriptors(long spare, const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const rlim_t limit = rlim_t(CloseTheGaps() + spare);
        const rlimit low{limit, limit};
        std::string out = setrlimit(RLIMIT_NOFILE, &low) == 0 ? body() : "setrlimit failed";
        if (write(fds[1], out.data(), out.size()) < 0)
            _exit(3);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + out;
    return out;
}

// Too few descriptors for the SDK's own sockets, or none left for a camera connection: the
// session does not start and says why; nothing is left running. The children run before
// any fleet thread exists in this process.
TEST(CameraSessionStart, TooFewDescriptorsIsAFailureWithAReason)
{
    // The child starts the SDK's threads after a fork, which ThreadSanitizer does not support.
    if (kThreadSanitizer)
        GTEST_SKIP() << "threads after fork";
    if (kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
    const struct {
        long spare;
        const char* reason;
    } cases[] = {
        {1, "cannot create the SDK's sockets: Too many open files"},
        {3, "leaves no descriptor for a camera connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spare);
        const std::string out = InChildWithSpareDescriptors(c.spare, [] {
            CameraSession session(nullptr, {}, kQuick);
            const kestrel::Outcome started = session.Start("127.0.0.1:9");
            return std::string(started.ok ? "ok" : "failed") + "|" + started.reason + "|" +
                   (session.Started() || session.Sdk().Running() ? "running" : "stopped");
        });
        EXPECT_NE(out.find("failed|"), std::string::npos) << out;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;
        EXPECT_NE(out.find("|stopped"), std::string::npos) << out;
    }
    // With the limit as it is, it starts; a malformed target list is refused with its text.
    CameraSession session(nullptr, {}, kQuick);
    const kestrel::Outcome bad = session.Start("camera.example:80");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.reason.find("camera.example:80"), std::string::npos);
    EXPECT_FALSE(session.Sdk().Running());
    EXPECT_TRUE(session.Start("127.0.0.1:9").ok);
}

// A login that cannot get a descriptor is no silent 离线: its row says why.
TEST(CameraSessionStart, LoginWithoutADescriptorSaysWhy)
{
    // The child starts the SDK's threads after a fork, which ThreadSanitizer does not support.
    if (kThreadSanitizer)
        GTEST_SKIP() << "threads after fork";
    if (kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
    const std::string out = InChildWithSpareDescriptors(4, [] {
        CameraSession session(nullptr, {}, kQuick);
        if (!session.Start("127.0.0.1:9").ok)
            return std::string("no start");
        // Take the last free descriptor, then list a camera: its login cannot connect.
        const int last = open("/dev/null", O_RDONLY);
        _IPC_ENTRY_QX entry{};
        std::strcpy(entry.serialNo, "SN-FD");
        std::strcpy(entry.deviceType, "NVS-IPCAM-X1");
        std::strcpy(entry.ipAddress, "127.0.0.1");
        entry.port = 9;
        session.Table().Found(entry);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end && session.Row(0).message.empty()) {
            session.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const CameraRow row = session.Row(0);
        close(last);
        return std::string(row.StateText()) + "|" + row.message + "|" +
               std::to_string(session.Table().Waiting());
    });
    EXPECT_EQ(out, "离线|登录失败(cannot open a connection: Too many open files)|0");
}

// The SDK's callbacks queue what the table reads: texts cut to a bound, nothing of raw
// events; the owner is woken once until the news is delivered.
TEST(CameraSessionInbox, QueuesWhatTheTableReadsAndWakesOnce)
{
    CameraSession session(nullptr, {}, kQuick);
    int wakes = 0;
    session.SetWakeup([&] { ++wakes; });
    SdkBackend& sdk = session.Sdk();
    const std::string longText(20000, 'a');
    unsigned char raw[QX_EVENT_RAW_SIZE] = {1, 2, 3};
    sdk.QueueStatus(3, QX_EVENT_ONLINE, longText.c_str());
    sdk.QueueStatus(3, QX_EVENT_RAW, reinterpret_cast<const char*>(raw));
    sdk.QueueAnswer(3, CMD_NETWORK_4G_STATUS, nullptr);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(sdk.Queued(), 3u);
    session.DeliverEvents();   // no record holds handle 3: dropped
    EXPECT_EQ(sdk.Queued(), 0u);
    sdk.QueueStatus(4, QX_EVENT_OFFLINE, "");
    EXPECT_EQ(wakes, 2);
}

// A fake second back end: on its first poll it reports facts of its own.
class FakeBackend : public CameraBackend {
public:
    FakeBackend(CameraFactSink& sink, std::vector<CameraFacts> finds, kestrel::Outcome start = {})
        : sink(sink), finds(std::move(finds)), start(std::move(start))
    {
    }
    kestrel::Outcome Start(const std::string&) override
    {
        if (start.ok)
            ++running;
        return start;
    }
    void Stop() override { --running; }
    void StartSearch() override { reported = false; }
    void StopSearch() override {}
    void Probe() override {}
    size_t Poll(Clock::time_point) override
    {
        if (!reported)
            for (const CameraFacts& f : finds)
                sink.Merge(f);
        reported = true;
        return 0;
    }
    bool WorkOff(Clock::time_point) override { return true; }
    void DropPending() override {}
    void DeliverEvents() override {}

    CameraFactSink& sink;
    std::vector<CameraFacts> finds;
    kestrel::Outcome start;
    bool reported = false;
    static inline int running = 0;
};

TEST(CameraSessionBackends, FindsMergeBySerialNumberOneRowPerCamera)
{
    camsim::FleetOptions o;
    o.count = 3;
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.1.31.1";
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "");
    std::printf("fleet seed %llu\n", static_cast<unsigned long long>(fleet.Seed()));
    const auto specs = fleet.Cameras();

    Searching w({"", ""});
    CameraSession& d = w.session;
    // The fake reports first: one camera the SDK also finds (another cloud id, another
    // address: the SDK's login and facts win), one only it knows, a decoder and a find
    // without a serial number (both dropped).
    d.AddBackend(std::make_unique<FakeBackend>(
        d.Table(), std::vector<CameraFacts>{
                       {specs[0].serialNo, "127.9.9.9", "NVS-IPCAM-OTHER", "", 80, 554},
                       {"ONLY-FAKE-1", "127.1.31.200", "NVS-NVR-R8", "cloud-fake", 80, 554},
                       {"DEC-1", "127.1.31.201", "NVS-DEC-4", "", 80, 554},
                       {"", "127.1.31.202", "NVS-IPCAM-Y", "", 80, 554},
                   }));
    ASSERT_TRUE(d.Start(fleet.SearchTarget()).ok);
    EXPECT_EQ(FakeBackend::running, 1);
    d.StartSearch();
    auto settled = [&] {
        for (const auto& s : specs) {
            const int row = d.RowOfSerial(s.serialNo);
            if (row < 0 || d.Row(row).online != OnlineState::Online || d.Row(row).sim == SimState::Unknown)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(StepUntil(d, settled, 15000));
    const auto rows = d.Rows();
    EXPECT_EQ(rows.size(), specs.size() + 1);
    std::map<std::string, int> perSerial;
    for (const CameraRow& r : rows)
        ++perSerial[r.serialNo];
    for (const auto& [serial, n] : perSerial)
        EXPECT_EQ(n, 1) << serial;
    EXPECT_EQ(perSerial.count("DEC-1"), 0u);

    const CameraRow shared = d.Row(d.RowOfSerial(specs[0].serialNo));
    EXPECT_EQ(shared.row, 0);   // the fake listed it first
    EXPECT_EQ(shared.address, specs[0].ipAddress);
    EXPECT_EQ(shared.cloudId, specs[0].p2pId);
    EXPECT_EQ(shared.model + "|" + shared.kind,
              specs[0].deviceType.substr(std::string("NVS-IPCAM-").size()) + "|IPC");
    EXPECT_EQ(shared.SimText(), ShownIccid(specs[0].iccid));

    const CameraRow only = d.Row(d.RowOfSerial("ONLY-FAKE-1"));
    EXPECT_EQ(only.kind, "NVR");
    EXPECT_TRUE(only.isNvr);
    EXPECT_EQ(only.cloudId, "cloud-fake");
    EXPECT_EQ(only.online, OnlineState::Offline);
    EXPECT_EQ(only.sim, SimState::Unknown);
    d.Stop();
    EXPECT_EQ(FakeBackend::running, 0);

    // A back end that cannot start stops the session's start, and the SDK with it.
    CameraSession failing(nullptr, {}, kQuick);
    failing.AddBackend(std::make_unique<FakeBackend>(failing.Table(), std::vector<CameraFacts>{},
                                                     kestrel::Outcome::Fail("no multicast route")));
    const kestrel::Outcome started = failing.Start(fleet.SearchTarget());
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.reason, "no multicast route");
    EXPECT_FALSE(failing.Sdk().Running());
    EXPECT_FALSE(failing.Started());
}

// The camera the preview plays is the session's copy: a new search discards the records
// and the copy stays whole; choosing the same camera again keeps it.
TEST(CameraSessionPreview, ThePlayedCameraSurvivesANewSearch)
{
    camsim::FleetOptions o;
    o.count = 2;
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.1.32.1";
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "");
    const auto specs = fleet.Cameras();
    Searching w({"", ""});
    CameraSession& d = w.session;
    ASSERT_TRUE(d.Start(fleet.SearchTarget()).ok);
    d.StartSearch();
    ASSERT_TRUE(StepUntil(d, [&] { return d.Rows().size() == 2; }, 15000));

    EXPECT_EQ(d.SetPlaying(5), nullptr);
    const int row = d.RowOfSerial(specs[1].serialNo);
    const std::shared_ptr<DeviceRecord> playing = d.SetPlaying(row);
    ASSERT_NE(playing, nullptr);
    EXPECT_EQ(d.Playing(), playing);
    EXPECT_NE(playing.get(), d.Table().records[size_t(row)]);

    d.StartSearch();
    EXPECT_TRUE(d.Rows().empty());
    EXPECT_EQ(d.Playing(), playing);
    EXPECT_EQ(FieldText(playing->entry.serialNo), specs[1].serialNo);
    EXPECT_EQ(FieldText(playing->entry.ipAddress), specs[1].ipAddress);

    ASSERT_TRUE(StepUntil(d, [&] { return d.Rows().size() == 2; }, 15000));
    EXPECT_EQ(d.SetPlaying(d.RowOfSerial(specs[1].serialNo)), playing);
    d.StopPlaying();
    EXPECT_EQ(d.Playing(), nullptr);
    EXPECT_EQ(d.Table().Playing(), nullptr);
}

} // namespace
