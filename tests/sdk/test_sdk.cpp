// The camera SDK against the fleet simulator over loopback.
#include "camsim/FirmwareImage.h"
#include "camsim/Fleet.h"
#include "sdk/QxNetSdk.h"
#include "sdk/wire/Posix.h"
#include "sdk/wire/Wire.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Addresses of this test's simulated cameras; other tests use other ranges.
constexpr const char* kFirstAddress = "127.0.10.1";

// Records what the SDK's status and control-answer callbacks deliver, keyed by handle. Both
// callbacks append under m and notify cv; each query scans the whole list under m, so tests can
// poll them from WaitUntil on their own thread.
struct Recorder {
    struct Event {
        long handle, event;
        std::string data;
    };
    struct Reply {
        long handle, command;
        std::string text;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
    std::vector<Reply> answers;
    std::function<void(long, long)> onStatus;  // runs inside the callback, on the SDK thread

    // The status callback. A QX_EVENT_RAW payload is copied as exactly QX_EVENT_RAW_SIZE bytes,
    // because it holds zero bytes a C-string copy would stop at; any other event's data is read as
    // NUL-terminated text.
    static long Status(long handle, long event, const char* data, void* user)
    {
        auto* r = static_cast<Recorder*>(user);
        std::string copy = event == QX_EVENT_RAW ? std::string(data, QX_EVENT_RAW_SIZE) : std::string(data);
        // onStatus runs before m is taken, so a hook may call Logout, Cleanup or
        // GetUpgradeProgress without holding the recorder's lock.
        if (r->onStatus)
            r->onStatus(handle, event);
        std::lock_guard lock(r->m);
        r->events.push_back({handle, event, copy});
        r->cv.notify_all();
        return 0;
    }
    // The control-answer callback; its second argument is not recorded, and data is copied as
    // NUL-terminated text.
    static long Answer(long handle, long, long command, const char* data, void* user)
    {
        auto* r = static_cast<Recorder*>(user);
        std::lock_guard lock(r->m);
        r->answers.push_back({handle, command, data});
        r->cv.notify_all();
        return 0;
    }
    // Events of one kind for one handle, the count most waits in the tests poll.
    int Count(long handle, long event)
    {
        std::lock_guard lock(m);
        int n = 0;
        for (auto& e : events)
            n += e.handle == handle && e.event == event;
        return n;
    }
    // Every event for one handle whatever its kind, compared before and after a logout.
    int EventsFor(long handle)
    {
        std::lock_guard lock(m);
        int n = 0;
        for (auto& e : events)
            n += e.handle == handle;
        return n;
    }
    // The kind of the handle's latest event, or 0 when it has none.
    long LastEvent(long handle)
    {
        std::lock_guard lock(m);
        long last = 0;
        for (auto& e : events)
            if (e.handle == handle)
                last = e.event;
        return last;
    }
    // Copies of one handle's answers in arrival order, readable after m is released.
    std::vector<Reply> AnswersFor(long handle)
    {
        std::lock_guard lock(m);
        std::vector<Reply> out;
        for (auto& a : answers)
            if (a.handle == handle)
                out.push_back(a);
        return out;
    }
};

// Polls pred every 20 ms until it holds or limit passes, then asks once more after the deadline,
// so a condition reached during the last sleep still counts. With the default ten seconds that is
// about 500 polls.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// Every test starts from an initialised SDK with reconnection on and both callbacks reporting into
// rec; only tests that call StartFleet get a fleet.
class SdkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QX_NETSDK_IPC_Init(), 0);
        // Second argument 1 turns reconnection on; NoReconnectionWhenItIsOff passes 0 instead.
        QX_NETSDK_IPC_SetAutoReconnect(0, 1);
        QX_NETSDK_IPC_SetStatusEventCallBack(&Recorder::Status, &rec);
        QX_NETSDK_IPC_SetAUXResponseCallBack(&Recorder::Answer, &rec);
    }
    void TearDown() override
    {
        // Must succeed even when the test already called Cleanup itself, as several do.
        EXPECT_EQ(QX_NETSDK_IPC_Cleanup(), 0);
        // Null in tests that only talk to a RawCamera or to no device at all.
        if (fleet)
            fleet->Stop();
    }

    // Places the fleet in this file's address range with discovery port 0, prints the seed so a
    // failure can be replayed, starts it and points the SDK's search at it. The reference stays
    // valid while the fixture holds the fleet.
    camsim::Fleet& StartFleet(camsim::FleetOptions o, std::vector<camsim::CameraSpec> cams = {})
    {
        o.discoveryPort = 0;
        o.firstCameraAddress = kFirstAddress;
        fleet = std::make_unique<camsim::Fleet>(o, std::move(cams));
        std::printf("fleet seed %llu\n", static_cast<unsigned long long>(fleet->Seed()));
        std::string error = fleet->Start();
        EXPECT_EQ(error, "");
        EXPECT_EQ(QX_NETSDK_IPC_SetSearchTargets(fleet->SearchTarget().c_str()), 0);
        return *fleet;
    }

    // Logs in with a device's login credentials and waits up to ten seconds for its first ONLINE
    // event; the checks are EXPECTs, so the handle is returned either way.
    long LoginOnline(const camsim::CameraSpec& c)
    {
        long h = QX_NETSDK_IPC_Login(c.ipAddress.c_str(), c.port, c.loginUser.c_str(), c.loginPassword.c_str());
        EXPECT_GT(h, 0);
        EXPECT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_ONLINE) >= 1; })) << c.ipAddress;
        return h;
    }

    Recorder rec;
    std::unique_ptr<camsim::Fleet> fleet;
};

// Reads the search table into a map keyed by serial, so a repeated serial shows once. Each entry
// is first filled with a non-zero byte, so a field GetIPCInfo leaves unwritten cannot pass for an
// empty or terminated string.
std::map<std::string, _IPC_ENTRY_QX> Entries()
{
    std::map<std::string, _IPC_ENTRY_QX> out;
    long n = QX_NETSDK_IPC_GetSearchIPCCount();
    for (long i = 0; i < n; ++i) {
        _IPC_ENTRY_QX e;
        std::memset(&e, 0xAA, sizeof e);
        if (QX_NETSDK_IPC_GetIPCInfo(i, &e) == 0)
            out[e.serialNo] = e;
    }
    return out;
}

camsim::FleetOptions Options(int count)
{
    camsim::FleetOptions o;
    o.count = count;
    o.seed = 0;
    return o;
}

// A camera played by the test itself on a loopback address: it listens, and after the
// challenge-response login it does whatever the test makes it do.
struct RawCamera {
    // server listens; peer is the SDK connection accepted last.
    sdkwire::Fd server, peer;
    uint16_t port = 0;

    // Binds the given address with port 0, letting the kernel pick the port, then reads it back so
    // a test can log in to it.
    explicit RawCamera(const char* address)
    {
        server.reset(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr(address);
        EXPECT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(server.get(), 4), 0);
        socklen_t len = sizeof sa;
        getsockname(server.get(), reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
    }

    // Accepts the SDK's connection and sends the login challenge.
    bool AcceptWithChallenge(const std::string& nonce, const std::string& serial = {})
    {
        // Blocks until the SDK connects, so the test must call Login before this.
        peer.reset(::accept(server.get(), nullptr, nullptr));
        if (!peer.valid())
            return false;
        // A 10 s receive time-out, so a later recv on peer fails instead of hanging if the SDK
        // sends nothing.
        timeval tv{10, 0};
        setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return SendAll(sdkwire::MakeFrame(sdkwire::MsgType::LoginChallenge, 0, sdkwire::LoginChallenge{nonce, serial}));
    }

    bool SendAll(const std::vector<uint8_t>& bytes)
    {
        // True only when one send takes every byte; a short write counts as failure.
        return ::send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Accepts the SDK's connection and lets its login in, whatever its proof.
    bool AcceptLogin()
    {
        uint8_t buf[512];
        // Reads the SDK's proof once, up to 512 bytes, without checking it, then reports the login
        // accepted; && stops at the first step that fails.
        return AcceptWithChallenge(sdkwire::NewLoginNonce()) && ::recv(peer.get(), buf, sizeof buf, 0) > 0 &&
               SendAll(sdkwire::MakeFrame(sdkwire::MsgType::LoginResult, 1, sdkwire::LoginResult{}));
    }
};


}  // namespace

// Eight devices with one serial repeated must give seven entries, each field at the byte offset
// the entry layout fixes; texts too long for their field are cut on a character boundary, and bad
// indexes or a null pointer are refused.
TEST_F(SdkTest, SearchListsEveryDeviceOnceWithItsEntryFields)
{
    camsim::FleetOptions o = Options(8);
    o.nvrs = 1;
    o.decoders = 1;
    o.duplicateSerials = 1;
    o.withoutEntryLogin = 2;
    // One device whose texts do not fit their fields: they must be cut, on a character boundary.
    std::vector<camsim::CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 42; return x; }());
    for (auto& c : cams) {
        if (c.serialNo == cams[0].serialNo) {
            // 126 bytes plus a 3-byte UTF-8 character make 129.
            c.p2pId = std::string(126, 'p') + "中";
            c.deviceType = std::string(70, 't');
        }
    }
    // The altered specs start the fleet; StartFleet still sets the address range and discovery
    // port.
    StartFleet(o, cams);
    auto specs = fleet->Cameras();

    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    ASSERT_TRUE(WaitUntil([] {
        // A new probe per poll, since answers to an earlier one may be late or lost.
        QX_NETSDK_IPC_SendSearchMsg();
        return QX_NETSDK_IPC_GetSearchIPCCount() >= 7;
    }));
    // A further 300 ms lets the repeated serial's second answer arrive before the count is
    // checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(QX_NETSDK_IPC_GetSearchIPCCount(), 7) << "one entry per serial";
    auto entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    for (size_t i = 0; i + 1 < specs.size(); ++i) {  // the last device repeats a serial
        const camsim::CameraSpec& c = specs[i];
        SCOPED_TRACE(c.serialNo);
        ASSERT_TRUE(entries.count(c.serialNo));
        const _IPC_ENTRY_QX& e = entries[c.serialNo];
        // Reading by offset pins the byte layout callers of _IPC_ENTRY_QX depend on, not just the
        // member names.
        const char* raw = reinterpret_cast<const char*>(&e);
        // Device 0's texts were cut and are checked against their cut forms below.
        if (i > 0) {
            EXPECT_STREQ(raw + 64, c.p2pId.c_str());
            EXPECT_STREQ(raw + 192, c.deviceType.c_str());
        }
        EXPECT_STREQ(raw + 640, c.uuid.c_str());
        EXPECT_STREQ(raw + 676, c.entryUser.c_str());
        EXPECT_STREQ(raw + 716, c.entryPassword.c_str());
        int32_t port, mediaPort;
        // memcpy avoids unaligned reads at these offsets.
        std::memcpy(&mediaPort, raw + 1888, 4);
        std::memcpy(&port, raw + 1896, 4);
        // The duplicate shares one serial: its address and port may be the latest.
        if (c.serialNo != specs.back().serialNo) {
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(mediaPort, c.mediaPort);
            EXPECT_STREQ(raw + 2358, c.ipAddress.c_str());
        }
    }
    const _IPC_ENTRY_QX& cut = entries[specs[0].serialNo];
    // The terminator at index 127 leaves 127 bytes for text; 126 'p' plus the 3-byte character
    // would need 129, so the character goes whole.
    EXPECT_EQ(std::string(cut.p2pId), std::string(126, 'p')) << "the 3-byte character does not fit and is left out";
    EXPECT_EQ(std::string(cut.deviceType), std::string(63, 't'));
    EXPECT_EQ(cut.p2pId[127], '\0');

    _IPC_ENTRY_QX e;
    // Seven entries have indexes 0 to 6, so 7 is one past the end.
    EXPECT_LT(QX_NETSDK_IPC_GetIPCInfo(7, &e), 0);
    EXPECT_LT(QX_NETSDK_IPC_GetIPCInfo(-1, &e), 0);
    EXPECT_LT(QX_NETSDK_IPC_GetIPCInfo(0, nullptr), 0);
}

// A moved camera's entry is updated in place, three entries still; stopping the search ends
// probing, and a restarted search starts from an empty table and fills again.
TEST_F(SdkTest, LatestAnswerWinsWhenACameraMovesAndANewSearchStartsEmpty)
{
    StartFleet(Options(3));
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    ASSERT_TRUE(WaitUntil([] { QX_NETSDK_IPC_SendSearchMsg(); return QX_NETSDK_IPC_GetSearchIPCCount() == 3; }));
    std::string serial = fleet->Cameras()[1].serialNo;
    // MoveCamera returns the new address when the move took.
    std::string moved = fleet->MoveCamera(1, "127.0.10.200");
    ASSERT_EQ(moved, "127.0.10.200");
    ASSERT_TRUE(WaitUntil([&] {
        QX_NETSDK_IPC_SendSearchMsg();
        // operator[] gives a value-initialised entry while the serial is absent, whose empty
        // address never matches, so the wait goes on.
        return std::string(Entries()[serial].ipAddress) == moved;
    }));
    EXPECT_EQ(QX_NETSDK_IPC_GetSearchIPCCount(), 3);
    EXPECT_EQ(Entries()[serial].port, fleet->Cameras()[1].port);

    ASSERT_EQ(QX_NETSDK_IPC_StopSearchIPC(), 0);
    EXPECT_LT(QX_NETSDK_IPC_SendSearchMsg(), 0) << "no probes while no search runs";
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    // At most three, since answers may refill the table between the restart and this check.
    EXPECT_LE(QX_NETSDK_IPC_GetSearchIPCCount(), 3);
    ASSERT_TRUE(WaitUntil([] { QX_NETSDK_IPC_SendSearchMsg(); return QX_NETSDK_IPC_GetSearchIPCCount() == 3; }));
}

// The indexes of entries changed since a change number: all at first, none after answers
// that repeat an entry, the moved camera's alone after a move, all again in a new search.
TEST_F(SdkTest, SearchChangesListOnlyWhatChangedSinceAGivenNumber)
{
    StartFleet(Options(3));
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    ASSERT_TRUE(WaitUntil([] { QX_NETSDK_IPC_SendSearchMsg(); return QX_NETSDK_IPC_GetSearchIPCCount() == 3; }));
    // Asks for up to 8 indexes changed since `since`, from offset 0, into a buffer filled with -7
    // so untouched slots show; keeps the first n, or none when n is negative.
    auto changes = [](uint64_t since, uint64_t* generation = nullptr) {
        std::vector<long> out(8, -7);
        const long n = QX_NETSDK_IPC_GetSearchIPCChanges(since, 0, out.data(), long(out.size()), generation);
        out.resize(size_t(std::max(n, 0L)));
        return out;
    };
    uint64_t first = 0;
    // Since 0 every entry counts as changed, listed in index order, and the change number returned
    // is non-zero.
    EXPECT_EQ(changes(0, &first), (std::vector<long>{0, 1, 2}));
    EXPECT_GT(first, 0u);

    // Paging and arguments.
    long one[2] = {-7, -7};
    // Offset 1 with room for one returns the second change only.
    EXPECT_EQ(QX_NETSDK_IPC_GetSearchIPCChanges(0, 1, one, 1, nullptr), 1);
    EXPECT_EQ(one[0], 1);
    EXPECT_EQ(one[1], -7) << "nothing written past the capacity";
    // Offset 3 is past the three changes, so none come back.
    EXPECT_EQ(QX_NETSDK_IPC_GetSearchIPCChanges(0, 3, one, 2, nullptr), 0);
    // A null buffer is allowed only with capacity 0.
    EXPECT_EQ(QX_NETSDK_IPC_GetSearchIPCChanges(0, 0, nullptr, 0, nullptr), 0);
    EXPECT_LT(QX_NETSDK_IPC_GetSearchIPCChanges(0, 0, nullptr, 1, nullptr), 0);
    EXPECT_LT(QX_NETSDK_IPC_GetSearchIPCChanges(0, -1, one, 2, nullptr), 0);
    EXPECT_LT(QX_NETSDK_IPC_GetSearchIPCChanges(0, 0, one, -1, nullptr), 0);
    // ~uint64_t(0) is beyond any change number handed out, so it is refused.
    EXPECT_LT(QX_NETSDK_IPC_GetSearchIPCChanges(~uint64_t(0), 0, one, 2, nullptr), 0);

    // Answers that repeat every entry change nothing.
    for (int i = 0; i < 3; ++i) {
        // Probes whose answers repeat the same entries, 100 ms apart.
        QX_NETSDK_IPC_SendSearchMsg();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    uint64_t second = 0;
    EXPECT_TRUE(changes(first, &second).empty());
    // With nothing changed the change number stays where it was.
    EXPECT_EQ(second, first);

    // A moved camera's entry alone is listed, and once.
    const std::string serial = fleet->Cameras()[1].serialNo;
    ASSERT_EQ(fleet->MoveCamera(1, "127.0.10.201"), "127.0.10.201");
    std::vector<long> moved;
    uint64_t third = 0;
    ASSERT_TRUE(WaitUntil([&] {
        QX_NETSDK_IPC_SendSearchMsg();
        // Changes since first, with the change number reached kept in third.
        moved = changes(first, &third);
        return !moved.empty();
    }));
    ASSERT_EQ(moved.size(), 1u);
    _IPC_ENTRY_QX e;
    // The one index returned must be the moved camera's, now at its new address.
    ASSERT_EQ(QX_NETSDK_IPC_GetIPCInfo(moved[0], &e), 0);
    EXPECT_EQ(std::string(e.serialNo), serial);
    EXPECT_STREQ(e.ipAddress, "127.0.10.201");
    EXPECT_GT(third, first);
    EXPECT_TRUE(changes(third).empty());

    // A new search starts empty; its entries are changes after every number given before.
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    ASSERT_TRUE(WaitUntil([] { QX_NETSDK_IPC_SendSearchMsg(); return QX_NETSDK_IPC_GetSearchIPCCount() == 3; }));
    // Entries of the new search count as changes since third, the highest number the old search
    // gave.
    EXPECT_EQ(changes(third), (std::vector<long>{0, 1, 2}));
}

// Targets are a comma-separated list of numeric IPv4 address and port pairs, ports 1 to 65535,
// with spaces around items allowed; a host name, a missing, zero, too large or non-numeric port,
// an empty list, a lone comma and null are refused.
TEST_F(SdkTest, SearchTargetsAreNumericAddressesWithPorts)
{
    struct Case {
        const char* text;
        long result;
    } cases[] = {
        {"127.0.0.1:37020", 0},
        {" 127.0.0.1:1 , 127.0.0.2:65535 ", 0},
        {"localhost:37020", -1},
        {"127.0.0.1", -1},
        {"127.0.0.1:0", -1},
        {"127.0.0.1:70000", -1},
        {"127.0.0.1:12ab", -1},
        {"", -1},
        {",", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QX_NETSDK_IPC_SetSearchTargets(c.text), c.result) << c.text;
    EXPECT_EQ(QX_NETSDK_IPC_SetSearchTargets(nullptr), -1);
}

// Each of four devices, one with without4G set, logs in, gets command 1037 once and answers
// through the AUX callback with its own answer text; an unknown handle is refused.
TEST_F(SdkTest, LoginGoesOnlineAnd1037AnswerArrivesThroughTheCallback)
{
    camsim::FleetOptions o = Options(4);
    o.without4G = 1;
    o.duplicatedAnswers = 0;
    auto& f = StartFleet(o);
    auto cams = f.Cameras();
    std::vector<long> handles;
    for (auto& c : cams)
        handles.push_back(LoginOnline(c));
    for (size_t i = 0; i < cams.size(); ++i)
        EXPECT_EQ(QX_NETSDK_IPC_SystemControl(handles[i], 0, 1037, 0, ""), 0);
    for (size_t i = 0; i < cams.size(); ++i) {
        ASSERT_TRUE(WaitUntil([&] { return !rec.AnswersFor(handles[i]).empty(); }));
        auto a = rec.AnswersFor(handles[i]);
        EXPECT_EQ(a[0].command, 1037);
        EXPECT_EQ(a[0].text, cams[i].answer);
        // The fleet got exactly one control request per device.
        EXPECT_EQ(f.ControlRequests(int(i)), 1);
    }
    EXPECT_LT(QX_NETSDK_IPC_SystemControl(99999999, 0, 1037, 0, ""), 0) << "unknown handle";
}

// Login checks its arguments: a null or non-numeric address, port 0 or 65536 and a null user are
// refused, while a null password is accepted.
TEST_F(SdkTest, LoginArgumentsAreChecked)
{
    EXPECT_LT(QX_NETSDK_IPC_Login(nullptr, 80, "admin", ""), 0);
    EXPECT_LT(QX_NETSDK_IPC_Login("camera.local", 80, "admin", ""), 0) << "names are never looked up";
    EXPECT_LT(QX_NETSDK_IPC_Login("127.0.0.1", 0, "admin", ""), 0);
    EXPECT_LT(QX_NETSDK_IPC_Login("127.0.0.1", 65536, "admin", ""), 0);
    EXPECT_LT(QX_NETSDK_IPC_Login("127.0.0.1", 80, nullptr, ""), 0);
    long h = QX_NETSDK_IPC_Login("127.0.0.1", 9, "admin", nullptr);
    EXPECT_GT(h, 0) << "a well-formed request gets a handle at once";
    EXPECT_EQ(QX_NETSDK_IPC_Logout(h), 0);
    EXPECT_LT(QX_NETSDK_IPC_Logout(h), 0) << "a handle is closed once";
}

// A device flagged wrongCredentials refuses the login; the SDK must not ask again within three
// seconds, never reports ONLINE and reports the refusal at most once.
TEST_F(SdkTest, RefusedCredentialsAreNotRetriedInATightLoop)
{
    camsim::FleetOptions o = Options(2);
    o.wrongCredentials = 1;
    auto& f = StartFleet(o);
    auto cams = f.Cameras();
    // Whichever of the two devices the fleet flagged.
    int wrong = cams[0].wrongCredentials ? 0 : 1;
    const auto& c = cams[size_t(wrong)];
    long h = QX_NETSDK_IPC_Login(c.ipAddress.c_str(), c.port, c.entryUser.c_str(), c.entryPassword.c_str());
    ASSERT_GT(h, 0);
    // The first attempt must reach the device before the three-second window starts.
    ASSERT_TRUE(WaitUntil([&] { return f.LoginAttempts(wrong) >= 1; }));
    std::this_thread::sleep_for(3s);
    EXPECT_LE(f.LoginAttempts(wrong), 1) << "a refused login waits seconds before it is asked again";
    EXPECT_EQ(rec.Count(h, QX_EVENT_ONLINE), 0);
    EXPECT_LE(rec.Count(h, QX_EVENT_OFFLINE), 1) << "a refusal is reported once";
}

// After the device drops the session, the same handle reports the loss, logs in again by itself
// (two logins accepted) and serves control requests.
TEST_F(SdkTest, DroppedSessionReportsOfflineThenReconnectsAndComesOnlineAgain)
{
    auto& f = StartFleet(Options(2));
    auto c = f.Cameras()[0];
    long h = LoginOnline(c);
    f.DropSession(0);
    // Either event counts as the report of the drop.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_DISCONNECTED) + rec.Count(h, QX_EVENT_OFFLINE) >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_ONLINE) >= 2; }));
    EXPECT_EQ(f.LoginsAccepted(0), 2);
    EXPECT_EQ(QX_NETSDK_IPC_SystemControl(h, 0, 1037, 0, ""), 0) << "the same handle works after reconnection";
    EXPECT_TRUE(WaitUntil([&] { return !rec.AnswersFor(h).empty(); }));
}

// With reconnection off a drop is reported once, the SDK never logs in again and control requests
// on the handle fail.
TEST_F(SdkTest, NoReconnectionWhenItIsOff)
{
    // Set before the fleet starts, overriding the fixture's setting.
    QX_NETSDK_IPC_SetAutoReconnect(0, 0);
    auto& f = StartFleet(Options(1));
    long h = LoginOnline(f.Cameras()[0]);
    f.DropSession(0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_DISCONNECTED) == 1; }));
    // 1.5 s for any reconnection attempt to show in the fleet's count.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(f.LoginAttempts(0), 1);
    EXPECT_LT(QX_NETSDK_IPC_SystemControl(h, 0, 1037, 0, ""), 0);
}

// After Logout the device sees its session close, neither an event the device sends nor a later
// drop reaches the callback for that handle, and no new login follows.
TEST_F(SdkTest, LogoutStopsEventsAndClosesTheSession)
{
    auto& f = StartFleet(Options(1));
    long h = LoginOnline(f.Cameras()[0]);
    ASSERT_TRUE(WaitUntil([&] { return f.OpenSessions(0) == 1; }));
    ASSERT_EQ(QX_NETSDK_IPC_Logout(h), 0);
    // Counted after Logout returned; anything delivered later for h would raise it.
    int before = rec.EventsFor(h);
    f.SendEvent(0, 54, "50");
    f.DropSession(0);
    EXPECT_TRUE(WaitUntil([&] { return f.OpenSessions(0) == 0; }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(rec.EventsFor(h), before);
    EXPECT_EQ(f.LoginAttempts(0), 1) << "no reconnection after logout";
}

// A 20000-byte answer arrives whole, a device that answers twice is heard twice, and a delayed raw
// event arrives as QX_EVENT_RAW_SIZE bytes with its zero bytes intact.
TEST_F(SdkTest, LongAnswersDuplicatesAndRawEvent23AreDeliveredWhole)
{
    camsim::FleetOptions o = Options(3);
    std::vector<camsim::CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 7; return x; }());
    cams[0].answer = "<Network4GStatus ICCID=\"89860312345678901234\" Model=\"" + std::string(20000, 'M') + "\"/>";
    cams[1].duplicateAnswer = true;
    cams[2].rawEvent23 = true;
    cams[2].answerDelayMs = 800;
    auto& f = StartFleet(o, cams);
    // Re-read from the fleet, so logins use the specs the running fleet holds.
    cams = f.Cameras();
    long h0 = LoginOnline(cams[0]), h1 = LoginOnline(cams[1]), h2 = LoginOnline(cams[2]);
    // Results are not checked here; the answers below show each request went out.
    for (long h : {h0, h1, h2})
        QX_NETSDK_IPC_SystemControl(h, 0, 1037, 0, "");
    // h1 needs two answers because its device sends each answer twice and both must be delivered.
    ASSERT_TRUE(WaitUntil([&] { return rec.AnswersFor(h0).size() == 1 && rec.AnswersFor(h1).size() == 2 &&
                                       rec.AnswersFor(h2).size() == 1; }));
    EXPECT_EQ(rec.AnswersFor(h0)[0].text.size(), cams[0].answer.size());
    EXPECT_GT(rec.AnswersFor(h0)[0].text.size(), 10239u);
    EXPECT_EQ(rec.AnswersFor(h1)[1].text, cams[1].answer);

    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h2, QX_EVENT_RAW) == 1; }));
    // Held while walking rec.events, which the callback appends to on another thread.
    std::lock_guard lock(rec.m);
    for (auto& e : rec.events) {
        if (e.handle != h2 || e.event != QX_EVENT_RAW)
            continue;
        ASSERT_EQ(e.data.size(), size_t(QX_EVENT_RAW_SIZE));
        // Byte i must be 0 when i is a multiple of 7 and i otherwise, cut to 8 bits: byte 7 is 0,
        // byte 8 is 8, byte 14 is 0.
        for (int i = 0; i < QX_EVENT_RAW_SIZE; ++i)
            EXPECT_EQ(uint8_t(e.data[size_t(i)]), uint8_t(i % 7 == 0 ? 0 : i)) << i;
    }
}

// Logout from the test thread while the SDK's thread sleeps 300 ms inside the DISCONNECTED
// callback for that handle must return 0, another device must still log in on the shared I/O
// thread, and no event for the handle may start after Logout returned.
TEST_F(SdkTest, LogoutFromTheUiThreadWhileACallbackRunsDoesNotDeadlock)
{
    auto& f = StartFleet(Options(2));
    auto cams = f.Cameras();
    std::atomic<long> slowHandle{0};
    std::atomic<bool> inCallback{false};
    std::atomic<long> afterLogout{0};
    std::atomic<bool> loggedOut{false};
    rec.onStatus = [&](long h, long ev) {
        // Counts callbacks for the logged-out handle that begin after loggedOut is set, that is
        // after Logout has returned.
        if (loggedOut && h == slowHandle)
            ++afterLogout;
        if (h == slowHandle && ev == QX_EVENT_DISCONNECTED) {
            // Tells the test thread the callback has begun, then holds the SDK's thread in it for
            // 300 ms while Logout runs.
            inCallback = true;
            std::this_thread::sleep_for(300ms);
        }
    };
    long h = LoginOnline(cams[0]);
    // Set after LoginOnline, so its ONLINE callback does not match.
    slowHandle = h;
    f.DropSession(0);
    ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }));
    EXPECT_EQ(QX_NETSDK_IPC_Logout(h), 0);
    loggedOut = true;
    // The other session keeps working on the same I/O thread.
    long h1 = LoginOnline(cams[1]);
    EXPECT_GT(h1, 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(afterLogout.load(), 0);
    // Cleared before the locals it captures go out of scope, since TearDown's Cleanup could still
    // run callbacks.
    rec.onStatus = nullptr;
}

// Inside a callback, on the SDK's own thread, Cleanup is refused with a negative result while
// Logout of the calling handle returns 0 and closes the session at the device.
TEST_F(SdkTest, CallbacksMayLogOutButNotCleanUp)
{
    auto& f = StartFleet(Options(1));
    // 1 marks "not yet called", since both calls return 0 or a negative value.
    std::atomic<long> cleanupResult{1};
    std::atomic<long> logoutResult{1};
    rec.onStatus = [&](long h, long ev) {
        if (ev == QX_EVENT_ONLINE) {
            cleanupResult = QX_NETSDK_IPC_Cleanup();
            logoutResult = QX_NETSDK_IPC_Logout(h);
        }
    };
    auto c = f.Cameras()[0];
    long h = QX_NETSDK_IPC_Login(c.ipAddress.c_str(), c.port, c.loginUser.c_str(), c.loginPassword.c_str());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] { return logoutResult.load() != 1; }));
    EXPECT_LT(cleanupResult.load(), 0);
    EXPECT_EQ(logoutResult.load(), 0);
    EXPECT_TRUE(WaitUntil([&] { return f.OpenSessions(0) == 0; }));
    rec.onStatus = nullptr;
}

// Cleanup with twenty sessions open returns 0, refuses logins until Init, closes every session at
// its device, and after Init the SDK serves devices again, three rounds over.
TEST_F(SdkTest, CleanupWithOpenSessionsClosesThemAndInitWorksAgain)
{
    auto& f = StartFleet(Options(20));
    auto cams = f.Cameras();
    for (auto& c : cams)
        QX_NETSDK_IPC_Login(c.ipAddress.c_str(), c.port, c.loginUser.c_str(), c.loginPassword.c_str());
    // At least as many events as devices, of any kind, before the first Cleanup.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(rec.m);
        return rec.events.size() >= cams.size();
    }));
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(QX_NETSDK_IPC_Cleanup(), 0);
        EXPECT_LT(QX_NETSDK_IPC_Login(cams[0].ipAddress.c_str(), cams[0].port, "admin", ""), 0) << "not initialised";
        ASSERT_TRUE(WaitUntil([&] {
            int open = 0;
            for (size_t i = 0; i < cams.size(); ++i)
                open += f.OpenSessions(int(i));
            return open == 0;
        }));
        // After Init, reconnection, callbacks and search targets are set again as SetUp and
        // StartFleet set them.
        ASSERT_EQ(QX_NETSDK_IPC_Init(), 0);
        QX_NETSDK_IPC_SetAutoReconnect(0, 1);
        QX_NETSDK_IPC_SetStatusEventCallBack(&Recorder::Status, &rec);
        QX_NETSDK_IPC_SetAUXResponseCallBack(&Recorder::Answer, &rec);
        QX_NETSDK_IPC_SetSearchTargets(f.SearchTarget().c_str());
        for (size_t i = 0; i < 5; ++i)
            LoginOnline(cams[i]);
    }
}

// A peer that speaks the start of the protocol, then sends a bad frame.
TEST_F(SdkTest, MalformedFramesFromTheCameraEndTheSessionNotTheProcess)
{
    // A device run by the test at .250 that logs the SDK in and then sends one bad frame per
    // round.
    RawCamera camera("127.0.10.250");
    // Sixteen bytes that are no frame header, a header announcing a 2 GB payload, and a
    // ControlAnswer frame whose eight-byte payload the SDK must reject.
    std::vector<std::vector<uint8_t>> badFrames = {
        {'G', 'A', 'R', 'B', 'A', 'G', 'E', '!', 0, 0, 0, 0, 0, 0, 0, 0},
        {'K', 'S', 'W', '1', 1, 14, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF},  // 2 GB announced
        sdkwire::EncodeFrame(sdkwire::MsgType::ControlAnswer, 0, std::vector<uint8_t>{0, 0, 4, 13, 0xFF, 0, 0, 0}),
    };
    // Off, so the SDK does not reconnect to the RawCamera between rounds.
    QX_NETSDK_IPC_SetAutoReconnect(0, 0);
    for (const auto& bad : badFrames) {
        long h = QX_NETSDK_IPC_Login("127.0.10.250", camera.port, "admin", "");
        ASSERT_GT(h, 0);
        ASSERT_TRUE(camera.AcceptLogin());
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_ONLINE) == 1; }));
        ASSERT_TRUE(camera.SendAll(bad));
        // The bad frame ends the session with DISCONNECTED, and the test process goes on running.
        EXPECT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_DISCONNECTED) == 1; }));
        uint8_t buf[256];
        // 0 means the SDK closed its side; -1 would come after the 10 s receive time-out.
        EXPECT_LE(::recv(camera.peer.get(), buf, sizeof buf, 0), 0) << "the SDK closed the connection";
        QX_NETSDK_IPC_Logout(h);
    }
}

// Thirty devices each drop their session every 200 to 900 ms: every session must be dropped at
// least once, and once drops stop each device is back online with exactly one session and answers
// a control request.
TEST_F(SdkTest, RandomDropsAreHealedByReconnection)
{
    camsim::FleetOptions o = Options(30);
    o.dropMinMs = 200;
    o.dropMaxMs = 900;
    auto& f = StartFleet(o);
    auto cams = f.Cameras();
    std::vector<long> handles;
    for (auto& c : cams)
        handles.push_back(QX_NETSDK_IPC_Login(c.ipAddress.c_str(), c.port, c.loginUser.c_str(), c.loginPassword.c_str()));
    ASSERT_TRUE(WaitUntil([&] {
        for (long h : handles)
            if (rec.Count(h, QX_EVENT_DISCONNECTED) < 1)
                return false;
        return true;
    }, 20s)) << "every session was dropped at least once";
    // From here on no device drops its session, so every session can settle.
    f.SetDropInterval(0, 0);
    ASSERT_TRUE(WaitUntil([&] {
        for (size_t i = 0; i < handles.size(); ++i)
            if (rec.LastEvent(handles[i]) != QX_EVENT_ONLINE || f.OpenSessions(int(i)) != 1)
                return false;
        return true;
    }, 30s)) << "every camera is back online with exactly one session";
    for (long h : handles)
        EXPECT_EQ(QX_NETSDK_IPC_SystemControl(h, 0, 1037, 0, ""), 0);
    for (size_t i = 0; i < handles.size(); ++i) {
        ASSERT_TRUE(WaitUntil([&] { return !rec.AnswersFor(handles[i]).empty(); }));
        // back() takes the latest answer, whichever came last.
        EXPECT_EQ(rec.AnswersFor(handles[i]).back().text, cams[i].answer);
    }
}

// One of six devices moves 300 ms after start and device 0 is made unreachable: the search lists
// the other five, each at its current address.
TEST_F(SdkTest, MovingAndUnreachableCamerasShowInTheSearch)
{
    camsim::FleetOptions o = Options(6);
    o.movingCameras = 1;
    o.moveAfterMs = 300;
    auto& f = StartFleet(o);
    auto before = f.Cameras();
    // Waits for any device's address to change, so `after` holds the moved address.
    ASSERT_TRUE(WaitUntil([&] {
        auto now = f.Cameras();
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i].ipAddress != before[i].ipAddress)
                return true;
        return false;
    }));
    auto after = f.Cameras();
    f.SetReachable(0, false);
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    // At least five, then 200 ms more for any late answer before exactly five are expected.
    ASSERT_TRUE(WaitUntil([] { QX_NETSDK_IPC_SendSearchMsg(); return QX_NETSDK_IPC_GetSearchIPCCount() >= 5; }));
    std::this_thread::sleep_for(200ms);
    auto entries = Entries();
    EXPECT_EQ(entries.size(), 5u) << "the unreachable camera does not answer";
    EXPECT_FALSE(entries.count(after[0].serialNo));
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_EQ(std::string(entries[after[i].serialNo].ipAddress), after[i].ipAddress);
}

// Only answers to the running search, from a target that was asked, enter the table.
TEST_F(SdkTest, SearchAnswersFromStrangersOrOldSearchesAreIgnored)
{
    // A UDP socket bound to address with a kernel-chosen port and a five-second receive time-out,
    // so recvfrom below cannot hang.
    auto udp = [](const char* address) {
        sdkwire::Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr(address);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        timeval tv{5, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    };
    auto portOf = [](const sdkwire::Fd& fd) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
        return ntohs(sa.sin_port);
    };
    // target is the only search target; stranger sits at an address the SDK never asked.
    sdkwire::Fd target = udp("127.0.10.252"), stranger = udp("127.0.10.253");
    std::string t = "127.0.10.252:" + std::to_string(portOf(target));
    ASSERT_EQ(QX_NETSDK_IPC_SetSearchTargets(t.c_str()), 0);
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);

    uint8_t buf[2048];
    sockaddr_in sdk{};
    socklen_t sdkLen = sizeof sdk;
    // Takes the probe and the SDK's source address, to which the forged answers are sent.
    ssize_t n = ::recvfrom(target.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sdk), &sdkLen);
    ASSERT_GT(n, 0) << "the probe reaches the target";
    auto r = sdkwire::DecodeFrame(std::span<const uint8_t>(buf, size_t(n)));
    ASSERT_EQ(r.status, sdkwire::DecodeStatus::Ok);
    ASSERT_EQ(r.frame.type, sdkwire::MsgType::Probe);
    sdkwire::Probe probe;
    std::string error;
    // The probe's searchId identifies the running search.
    ASSERT_TRUE(sdkwire::Decode(r.frame.payload, probe, error));

    struct Case {
        const char* serial;
        bool fromTarget;
        bool currentSearch;
        bool listed;
    } cases[] = {
        {"FROM-STRANGER", false, true, false},
        {"OLD-SEARCH", true, false, false},
        {"GOOD", true, true, true},
    };
    for (const Case& c : cases) {
        sdkwire::SearchAnswer a;
        // searchId + 1 marks a search other than the running one.
        a.searchId = c.currentSearch ? probe.searchId : probe.searchId + 1;
        a.serialNo = c.serial;
        a.ipAddress = "127.0.10.99";
        a.port = 1000;
        auto frame = sdkwire::MakeFrame(sdkwire::MsgType::SearchAnswer, 0, a);
        const sdkwire::Fd& from = c.fromTarget ? target : stranger;
        // Both sockets send to the same SDK address, so only the sender differs between the
        // stranger and target rows.
        ASSERT_GT(::sendto(from.get(), frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&sdk), sdkLen), 0);
    }
    // Only GOOD can enter; the extra 300 ms lets the other datagrams be handled before the table
    // is read.
    ASSERT_TRUE(WaitUntil([] { return QX_NETSDK_IPC_GetSearchIPCCount() >= 1; }));
    std::this_thread::sleep_for(300ms);
    auto entries = Entries();
    for (const Case& c : cases)
        EXPECT_EQ(entries.count(c.serial) == 1, c.listed) << c.serial;
}

namespace {

// This process's own scratch folder: tests of other checkouts may run at the same time.
const std::string& ScratchDir()
{
    // Made on first use and removed when the program ends; rmdir removes only an empty folder, so
    // files a test left behind keep it.
    struct Dir {
        std::string path;
        Dir()
        {
            // mkdtemp replaces the trailing X's in place, so after the call pattern holds the
            // created folder's name.
            std::string pattern = ::testing::TempDir() + "kestrel-sdk-XXXXXX";
            // If mkdtemp fails the shared temporary folder itself is used.
            path = ::mkdtemp(pattern.data()) ? pattern + "/" : ::testing::TempDir();
        }
        ~Dir() { ::rmdir(path.c_str()); }   // only when the tests left it empty
    };
    // Function-local static: made once per process, and C++ initialises it once even if first used
    // from several threads.
    static const Dir dir;
    return dir.path;
}

// A valid image for the simulated cameras, of exactly `size` bytes.
std::string WriteFirmware(const std::string& name, size_t size, const std::string& version = "V2.0.0")
{
    // Asks the simulator's image builder for a valid image of exactly size bytes carrying version;
    // an empty result means success.
    std::string path = ScratchDir() + name;
    EXPECT_EQ(camsim::MakeFirmwareImage(path, version, size), "");
    return path;
}

std::string WriteBytes(const std::string& name, const std::string& bytes)
{
    std::string path = ScratchDir() + name;
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Whole file in binary; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A 3 MiB + 17-byte image uploads with progress events and ends with RECEIVED at 100 %; the device
// restarts after 500 ms, logs in again on the same handle and reports the new version.
TEST_F(SdkTest, FirmwareUploadReportsProgressThenReceivedAndTheCameraComesBackOnline)
{
    camsim::FleetOptions o = Options(1);
    o.rebootMs = 500;
    auto& f = StartFleet(o);
    long h = LoginOnline(f.Cameras()[0]);
    std::vector<long> seen;  // progress read when each event 54 arrives
    std::mutex seenMu;
    rec.onStatus = [&](long handle, long ev) {
        if (handle == h && ev == QX_EVENT_UPGRADE_PROGRESS) {
            std::lock_guard lock(seenMu);
            // Read inside the callback, on the SDK's thread, at the moment the progress event
            // arrives.
            seen.push_back(QX_NETSDK_IPC_GetUpgradeProgress(h));
        }
    };
    // 3 × 1024 × 1024 + 17 = 3,145,745 bytes.
    std::string path = WriteFirmware("fw_ok.bin", 3 * 1024 * 1024 + 17, "V9.9.9");
    ASSERT_EQ(QX_NETSDK_IPC_Upgrade(h, path.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_UPGRADE_RECEIVED) == 1; }));
    EXPECT_EQ(QX_NETSDK_IPC_GetUpgradeProgress(h), 100);
    EXPECT_EQ(f.UpgradesAccepted(0), 1);
    // Every byte of the image reached the device.
    EXPECT_EQ(f.UpgradeBytes(0), 3 * 1024 * 1024 + 17);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_DISCONNECTED) == 1; })) << "the camera restarts";
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_ONLINE) == 2; }, 15s)) << "and comes back";
    // Cleared before seen is read, so no later progress callback appends to it.
    rec.onStatus = nullptr;
    EXPECT_EQ(rec.Count(h, QX_EVENT_UPGRADE_FAILED), 0);
    ASSERT_EQ(QX_NETSDK_IPC_SystemControl(h, 0, 1037, 0, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return !rec.AnswersFor(h).empty(); }));
    EXPECT_NE(rec.AnswersFor(h).back().text.find(" Firmware=\"V9.9.9\""), std::string::npos)
        << "the restarted camera runs the new version: " << rec.AnswersFor(h).back().text;
    // The fleet's spec now carries the version the image named.
    EXPECT_EQ(f.Cameras()[0].firmwareVersion, "V9.9.9");
    std::lock_guard lock(seenMu);
    // More than five readings, strictly rising, from 0 to 100 at most.
    ASSERT_GT(seen.size(), 5u);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i - 1], seen[i]) << "event 54 comes when the percentage changes";
    EXPECT_GE(seen.front(), 0);
    EXPECT_LE(seen.back(), 100);
    std::remove(path.c_str());
}

// A device set to fail uploads reports FAILED without RECEIVED and keeps its session, and a second
// upload may follow; a session lost mid-upload ends it with FAILED; a null path or unknown handle
// is refused.
TEST_F(SdkTest, FirmwareUploadFailuresAndRefusals)
{
    camsim::FleetOptions o = Options(2);
    std::vector<camsim::CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 3; return x; }());
    cams[0].upgradeFails = true;
    auto& f = StartFleet(o, cams);
    cams = f.Cameras();
    long h = LoginOnline(cams[0]);
    std::string path = WriteFirmware("fw_fail.bin", 1024 * 1024);

    ASSERT_EQ(QX_NETSDK_IPC_Upgrade(h, path.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_UPGRADE_FAILED) == 1; }));
    EXPECT_EQ(rec.Count(h, QX_EVENT_UPGRADE_RECEIVED), 0);
    EXPECT_EQ(f.UpgradesAccepted(0), 0);
    std::this_thread::sleep_for(300ms);
    // The failure ends only the upload.
    EXPECT_EQ(rec.Count(h, QX_EVENT_DISCONNECTED), 0) << "a refused upload keeps the session";
    ASSERT_EQ(QX_NETSDK_IPC_Upgrade(h, path.c_str()), 0) << "a new upload may start after a failure";
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_UPGRADE_FAILED) == 2; }));

    // A session lost during the upload ends it with event 15 before the loss is reported.
    long h1 = LoginOnline(cams[1]);
    // 32 MiB, large enough that the drop right after Upgrade normally lands mid-transfer.
    std::string big = WriteFirmware("fw_big.bin", 32 * 1024 * 1024);
    ASSERT_EQ(QX_NETSDK_IPC_Upgrade(h1, big.c_str()), 0);
    f.DropSession(1);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h1, QX_EVENT_DISCONNECTED) == 1; }));
    // If the device accepted the whole image before the drop, no failure is due; otherwise exactly
    // one.
    if (f.UpgradesAccepted(1) == 0) {
        EXPECT_EQ(rec.Count(h1, QX_EVENT_UPGRADE_FAILED), 1);
    }

    EXPECT_EQ(QX_NETSDK_IPC_Upgrade(h, nullptr), -1) << "no path";
    EXPECT_EQ(QX_NETSDK_IPC_Upgrade(987654321, path.c_str()), -1) << "unknown handle";
    // Progress of an unknown handle is -1.
    EXPECT_EQ(QX_NETSDK_IPC_GetUpgradeProgress(987654321), -1);
    for (const std::string& p : {path, big})
        std::remove(p.c_str());
}

// Files that cannot be sent start an upload all the same, which ends with event 15; so do
// images the camera refuses. The session stays up and a good image goes through afterwards.
TEST_F(SdkTest, UnreadableFilesAndRefusedImagesEndWithEvent15)
{
    // Device 0 takes at most 2 MiB; device 1 refuses every upload.
    camsim::FleetOptions o = Options(2);
    o.maxFirmwareBytes = 2 * 1024 * 1024;
    std::vector<camsim::CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 5; return x; }());
    cams[1].upgradeRefused = true;
    auto& f = StartFleet(o, cams);
    cams = f.Cameras();
    long h = LoginOnline(cams[0]);
    long refusing = LoginOnline(cams[1]);

    std::string good = WriteFirmware("fw_good.bin", 256 * 1024);
    std::string image = ReadAll(good);
    // Each variant changes the good 256 KiB image one way: one byte flipped, the last byte cut
    // off, or the first byte replaced.
    std::string corrupt = image, badMagic = image, truncated = image.substr(0, image.size() - 1);
    // For the 262,144-byte image the changed byte is at index 131,072, with its 0x20 bit toggled.
    corrupt[image.size() / 2] ^= 0x20;
    badMagic[0] = 'X';
    std::string dir = ScratchDir() + "fw_dir";
    ::mkdir(dir.c_str(), 0700);
    std::string fifo = ScratchDir() + "fw_fifo";
    ::unlink(fifo.c_str());
    // Any FIFO left behind was unlinked just before, so mkfifo starts fresh.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // reachesCamera says whether the image is sent and refused by the device, raising its refused
    // count, or is turned down by the SDK before anything is sent.
    struct Case {
        const char* name;
        long handle;
        std::string path;
        bool reachesCamera;
    } cases[] = {
        {"missing file", h, "/nonexistent/fw.bin", false},
        {"empty path", h, "", false},
        {"empty file", h, WriteBytes("fw_empty.bin", ""), false},
        {"a folder", h, dir, false},
        {"a FIFO (never opened for a blocking read)", h, fifo, false},
        {"corrupted payload", h, WriteBytes("fw_corrupt.bin", corrupt), true},
        {"bad magic", h, WriteBytes("fw_magic.bin", badMagic), true},
        {"cut short", h, WriteBytes("fw_short.bin", truncated), true},
        {"not an image at all", h, WriteBytes("fw_text.bin", "hello"), true},
        {"larger than the camera takes", h, WriteFirmware("fw_large.bin", 3 * 1024 * 1024), true},
        {"camera refuses uploads", refusing, good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failedBefore = rec.Count(c.handle, QX_EVENT_UPGRADE_FAILED);
        // h belongs to device 0, the refusing handle to device 1.
        int index = c.handle == h ? 0 : 1;
        int refusedBefore = f.UpgradesRefused(index);
        // Upgrade returns 0 even for a missing file; the failure arrives as an event.
        ASSERT_EQ(QX_NETSDK_IPC_Upgrade(c.handle, c.path.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(c.handle, QX_EVENT_UPGRADE_FAILED) == failedBefore + 1; }));
        EXPECT_EQ(f.UpgradesRefused(index), refusedBefore + (c.reachesCamera ? 1 : 0));
    }
    EXPECT_EQ(rec.Count(h, QX_EVENT_UPGRADE_RECEIVED), 0);
    EXPECT_EQ(f.UpgradesAccepted(0), 0);
    EXPECT_EQ(rec.Count(h, QX_EVENT_DISCONNECTED), 0) << "refusals keep the session";

    // After all the refusals a good image still goes through on the same session.
    ASSERT_EQ(QX_NETSDK_IPC_Upgrade(h, good.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_UPGRADE_RECEIVED) == 1; }));
    EXPECT_EQ(f.UpgradesAccepted(0), 1);

    // One upload at a time per camera. A camera that takes the file without a word keeps the
    // first upload running (a fast one could have finished between two calls).
    RawCamera silent("127.0.10.247");
    // Login first: AcceptLogin blocks in accept until the SDK connects.
    long quiet = QX_NETSDK_IPC_Login("127.0.10.247", silent.port, "admin", "");
    ASSERT_GT(quiet, 0);
    ASSERT_TRUE(silent.AcceptLogin());
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(quiet, QX_EVENT_ONLINE) == 1; }));
    ASSERT_EQ(QX_NETSDK_IPC_Upgrade(quiet, good.c_str()), 0);
    EXPECT_EQ(QX_NETSDK_IPC_Upgrade(quiet, good.c_str()), -1) << "one upload at a time per camera";
    QX_NETSDK_IPC_Logout(quiet);
    ::rmdir(dir.c_str());
    ::unlink(fifo.c_str());
}

// The password never travels: the camera's challenge is answered with a keyed hash that
// fits that nonce, a fresh nonce of the SDK's own, that user and that camera (its serial
// number and the address dialled) only.
TEST_F(SdkTest, LoginProvesThePasswordWithoutSendingIt)
{
    RawCamera camera("127.0.10.251");
    QX_NETSDK_IPC_SetAutoReconnect(0, 0);
    const std::string password = "s3cret-Passw0rd";
    // Login before AcceptWithChallenge, which blocks in accept.
    long h = QX_NETSDK_IPC_Login("127.0.10.251", camera.port, "admin", password.c_str());
    ASSERT_GT(h, 0);
    const std::string nonce = sdkwire::NewLoginNonce();
    // A fresh nonce and the serial QX-RAW-1, both part of what the proof must bind.
    ASSERT_TRUE(camera.AcceptWithChallenge(nonce, "QX-RAW-1"));

    sdkwire::FrameReader reader;
    std::string wire;
    std::optional<sdkwire::Frame> frame;
    // Reads until the reader holds one whole frame, since the proof may arrive over several recv
    // calls; wire keeps every byte so the password can be searched for.
    while (!frame) {
        uint8_t buf[512];
        ssize_t n = ::recv(camera.peer.get(), buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "the SDK answers the challenge";
        wire.append(reinterpret_cast<char*>(buf), size_t(n));
        reader.Feed(buf, size_t(n));
        frame = reader.Next();
    }
    ASSERT_EQ(frame->type, sdkwire::MsgType::LoginProof);
    sdkwire::LoginProof proof;
    std::string error;
    ASSERT_TRUE(sdkwire::Decode(frame->payload, proof, error)) << error;
    EXPECT_EQ(proof.user, "admin");
    EXPECT_NE(proof.clientNonce, std::string(sdkwire::kLoginNonceSize, '\0')) << "the SDK's nonce is random";
    const std::string dialled = "127.0.10.251:" + std::to_string(camera.port);
    // The binding the proof must fit: camera nonce, the SDK's nonce, the serial named, the address
    // dialled with its port, and the user.
    const sdkwire::LoginBinding meant{nonce, proof.clientNonce, "QX-RAW-1", dialled, "admin"};
    EXPECT_TRUE(sdkwire::LoginProofMatches(sdkwire::LoginProofOf(password, meant), proof.proof));
    struct Other {
        const char* what;
        std::string password;
        sdkwire::LoginBinding binding;
    } others[] = {
        {"another challenge", password, {sdkwire::NewLoginNonce(), proof.clientNonce, "QX-RAW-1", dialled, "admin"}},
        {"another client nonce", password, {nonce, std::string(sdkwire::kLoginNonceSize, '\0'), "QX-RAW-1", dialled, "admin"}},
        {"another camera", password, {nonce, proof.clientNonce, "QX-REAL-2", dialled, "admin"}},
        {"another address", password, {nonce, proof.clientNonce, "QX-RAW-1", "127.0.10.252:" + std::to_string(camera.port), "admin"}},
        {"another user", password, {nonce, proof.clientNonce, "QX-RAW-1", dialled, "root"}},
        {"another password", "other", meant},
    };
    // Each row changes one input; none may give the proof that was sent.
    for (const Other& o : others)
        EXPECT_FALSE(sdkwire::LoginProofMatches(sdkwire::LoginProofOf(o.password, o.binding), proof.proof)) << o.what;
    EXPECT_EQ(wire.find(password), std::string::npos) << "the password is not on the wire";

    // The login is let in only after the checks, so ONLINE follows.
    ASSERT_TRUE(camera.SendAll(sdkwire::MakeFrame(sdkwire::MsgType::LoginResult, 1, sdkwire::LoginResult{})));
    EXPECT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_ONLINE) == 1; }));
    QX_NETSDK_IPC_Logout(h);
}

// A camera that logs in, then pings without pause and never reads the answers: it is
// dropped (and reconnected later) while the other cameras keep being served, and
// Logout and Cleanup end in time.
TEST_F(SdkTest, ACameraThatNeverReadsIsDroppedAndStarvesNoOne)
{
    // Device 0 pings without pause and never reads; the SDK must drop it and reconnect later, keep
    // the three other devices answering over three rounds, and finish Logout and Cleanup within
    // ten seconds.
    camsim::FleetOptions o = Options(4);
    std::vector<camsim::CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 11; return x; }());
    cams[0].neverReads = true;
    auto& f = StartFleet(o, cams);
    cams = f.Cameras();
    long rude = LoginOnline(cams[0]);
    std::vector<long> honest;
    for (size_t i = 1; i < cams.size(); ++i)
        honest.push_back(LoginOnline(cams[i]));

    // Up to 30 s for the device to see the SDK end its session.
    ASSERT_TRUE(WaitUntil([&] { return f.SessionsEnded(0) >= 1; }, 30s)) << "the SDK drops the session";
    // The camera can see its session end before the SDK's event about it is delivered.
    EXPECT_TRUE(WaitUntil([&] { return rec.Count(rude, QX_EVENT_DISCONNECTED) >= 1; }));
    // A second login attempt shows the SDK reconnected as for any lost session.
    ASSERT_TRUE(WaitUntil([&] { return f.LoginAttempts(0) >= 2; }, 30s)) << "and reconnects as to any lost session";
    for (int round = 1; round <= 3; ++round) {
        // Round r expects at least r answers per honest device, one more each round.
        for (long h : honest)
            ASSERT_EQ(QX_NETSDK_IPC_SystemControl(h, 0, 1037, 0, ""), 0);
        for (size_t i = 0; i < honest.size(); ++i)
            ASSERT_TRUE(WaitUntil([&] { return rec.AnswersFor(honest[i]).size() >= size_t(round); }))
                << "honest camera " << i << " answered in round " << round;
    }
    for (long h : honest)
        EXPECT_EQ(rec.Count(h, QX_EVENT_DISCONNECTED), 0) << "honest sessions are never lost";

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QX_NETSDK_IPC_Logout(rude), 0);
    EXPECT_EQ(QX_NETSDK_IPC_Cleanup(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "Logout and Cleanup end in time";
}

namespace {

// Counts entries in /proc/self/fd, or 0 if it cannot be opened. The count includes "." and ".."
// and the descriptor opendir itself holds, so it runs a few above the true number.
size_t OpenDescriptors()
{
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

}  // namespace

// One target answering every probe with thousands of serials never seen before: the search
// table and the logins stop growing at their caps, each said once, and the honest cameras
// are listed and served all the same.
TEST_F(SdkTest, ASerialFloodIsHeldAtTheCaps)
{
    // One target answers every probe with 3000 serials never seen before.
    camsim::FleetOptions o = Options(3);
    o.floodSerials = 3000;
    auto& f = StartFleet(o);
    auto cams = f.Cameras();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    // Probes every 200 ms, for up to 60 s, until the table holds 4096 entries.
    bool full = WaitUntil([] {
        QX_NETSDK_IPC_SendSearchMsg();
        std::this_thread::sleep_for(200ms);
        return QX_NETSDK_IPC_GetSearchIPCCount() >= 4096;
    }, 60s);
    // Five more rounds show the table stays at 4096.
    for (int i = 0; i < 5; ++i) {
        QX_NETSDK_IPC_SendSearchMsg();
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(full);
    EXPECT_EQ(QX_NETSDK_IPC_GetSearchIPCCount(), 4096) << "the table stops at its cap";
    auto entries = Entries();
    for (const auto& c : cams)
        EXPECT_EQ(entries.count(c.serialNo), 1u) << "honest camera " << c.serialNo << " is listed";

    // Every entry logged into twice over: the logins stop at their cap.
    std::vector<long> honest;
    for (const auto& c : cams)
        honest.push_back(LoginOnline(c));
    std::vector<long> handles;
    long refused = 0;
    // Two passes over every listed entry ask for twice as many logins as entries; the honest
    // logins above count toward the same cap.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [serial, e] : entries) {
            long h = QX_NETSDK_IPC_Login(e.ipAddress, e.port, "admin", "");
            if (h > 0)
                handles.push_back(h);
            else
                ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LE(handles.size() + honest.size(), 4096u);
    // 512 descriptors of headroom above the cap for everything else the process holds.
    EXPECT_LT(OpenDescriptors(), 4096u + 512u);
    for (long h : honest)
        ASSERT_EQ(QX_NETSDK_IPC_SystemControl(h, 0, 1037, 0, ""), 0);
    for (long h : honest)
        EXPECT_TRUE(WaitUntil([&] { return !rec.AnswersFor(h).empty(); }, 20s));
    // Logged out so TearDown's Cleanup has fewer sessions to close.
    for (long h : handles)
        QX_NETSDK_IPC_Logout(h);
    QX_NETSDK_IPC_StopSearchIPC();
    std::string log = ::testing::internal::GetCapturedStderr();
    // Counts occurrences of needle in the captured log, searching again one character past each
    // hit.
    auto count = [&](const char* needle) {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    };
    // Each cap is reported once, however many answers and logins run into it.
    EXPECT_EQ(count("the search table is full"), 1u) << log;
    EXPECT_EQ(count("logins are open, the most it keeps"), 1u) << log;
}


// A camera that sends without pause (frames the SDK reads and drops) faster than they are
// handled: its session is read in slices, so the other sessions are still served.
TEST_F(SdkTest, ACameraThatNeverStopsSendingCannotHoldTheIoThread)
{
    // Two honest devices first, then a RawCamera at .248 that floods Pong frames.
    auto& f = StartFleet(Options(2));
    auto cams = f.Cameras();
    std::vector<long> honest = {LoginOnline(cams[0]), LoginOnline(cams[1])};

    RawCamera chatty("127.0.10.248");
    long h = QX_NETSDK_IPC_Login("127.0.10.248", chatty.port, "admin", "");
    ASSERT_GT(h, 0);
    ASSERT_TRUE(chatty.AcceptLogin());
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_ONLINE) == 1; }));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        // A block of whole Pong frames, at least 256 KiB, sent over and over.
        std::vector<uint8_t> block;
        const auto pong = sdkwire::EncodeFrame(sdkwire::MsgType::Pong, 0, {});
        while (block.size() < 256 * 1024)
            block.insert(block.end(), pong.begin(), pong.end());
        // Sends until stop is set or a send fails.
        while (!stop && ::send(chatty.peer.get(), block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    // In each round every honest device must answer a control request while the flood runs.
    for (int round = 1; round <= 3; ++round) {
        for (long x : honest)
            ASSERT_EQ(QX_NETSDK_IPC_SystemControl(x, 0, 1037, 0, ""), 0);
        for (long x : honest)
            EXPECT_TRUE(WaitUntil([&] { return rec.AnswersFor(x).size() >= size_t(round); }))
                << "round " << round;
    }
    auto start = std::chrono::steady_clock::now();
    // Cleanup while the flood is still running.
    EXPECT_EQ(QX_NETSDK_IPC_Cleanup(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "Cleanup ends in time";
    // Setting stop alone cannot wake a send blocked on a full buffer; shutdown makes it fail, so
    // the thread leaves its loop and join returns.
    stop = true;
    ::shutdown(chatty.peer.get(), SHUT_RDWR);
    flood.join();
}

namespace {

// A device in the middle: it takes the SDK's connections at its own address and passes every
// byte on to a real camera and back, one connection at a time.
class Relay {
public:
    // Binds the given address and port, 0 picking a free one, reads the actual port back and
    // stores where to connect, and only then starts the thread, which reads target.
    Relay(const char* address, uint16_t port, const std::string& targetIp, int targetPort)
    {
        listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int one = 1;
        // SO_REUSEADDR lets the relay bind a port a stopped listener just gave up while its closed
        // connections may still hold it, as the serial test needs.
        setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr(address);
        sa.sin_port = htons(port);
        EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(listener.get(), 4), 0);
        socklen_t len = sizeof sa;
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
        this->port = ntohs(sa.sin_port);
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = inet_addr(targetIp.c_str());
        target.sin_port = htons(uint16_t(targetPort));
        thread = std::thread([this] { Run(); });
    }
    // Sets stop and joins; Wait and Pump check stop every 50 ms, so this returns soon.
    ~Relay()
    {
        stop = true;
        thread.join();
    }
    uint16_t Port() const { return port; }
    // Client connections that were passed on to the target.
    int Connections() const { return connections.load(); }

private:
    // Waits for fd to become readable in 50 ms steps, returning false once stop is set.
    bool Wait(int fd) const
    {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    // For each incoming connection opens a new one to the target and pumps until either ends; a
    // failed accept, socket or connect skips that client without counting it.
    void Run()
    {
        while (Wait(listener.get())) {
            sdkwire::Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            sdkwire::Fd camera(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!client.valid() || !camera.valid() ||
                ::connect(camera.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
                continue;
            ++connections;
            Pump(client.get(), camera.get());
        }
    }
    // Copies bytes whichever way they are ready, at most 64 KiB per read; POLLHUP and POLLERR are
    // included so a closed side is noticed through recv. A recv of 0 or less, or a send that does
    // not take every byte, ends the connection.
    void Pump(int a, int b)
    {
        char buf[65536];
        while (!stop) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0 || ::send(p[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n)
                    return;
            }
        }
    }

    sdkwire::Fd listener;
    sockaddr_in target{};
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    // Atomic because the test thread reads it while the relay thread counts.
    std::atomic<int> connections{0};
    std::thread thread;
};

}  // namespace

// A device that passes a real camera's challenge on gets a proof made for itself (its address,
// the serial the camera named, the SDK's own nonce), which the real camera refuses: the relay
// reads nothing and uploads nothing. A direct login with the same credentials works.
TEST_F(SdkTest, ALoginRelayedToARealCameraIsRefusedThereAndADirectOneWorks)
{
    camsim::Fleet& f = StartFleet(Options(1));
    const camsim::CameraSpec real = f.Cameras()[0];
    Relay relay("127.0.10.240", 0, real.ipAddress, real.port);
    // Off, so the refused login is seen once and not tried again.
    QX_NETSDK_IPC_SetAutoReconnect(0, 0);
    long relayed = QX_NETSDK_IPC_Login("127.0.10.240", relay.Port(), real.loginUser.c_str(), real.loginPassword.c_str());
    ASSERT_GT(relayed, 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(relayed, QX_EVENT_OFFLINE) == 1; })) << "the camera refuses the proof";
    // The relay passed exactly one connection; the real camera saw one login attempt and accepted
    // none.
    EXPECT_EQ(relay.Connections(), 1);
    EXPECT_EQ(f.LoginAttempts(0), 1);
    EXPECT_EQ(f.LoginsAccepted(0), 0);
    EXPECT_EQ(rec.Count(relayed, QX_EVENT_ONLINE), 0);
    // A handle that never came online takes neither a control request nor an upload, and the
    // device saw neither.
    EXPECT_EQ(QX_NETSDK_IPC_SystemControl(relayed, 0, CMD_NETWORK_4G_STATUS, 0, ""), -1);
    const std::string image = WriteFirmware("fw_relay.bin", 200 * 1024, "V7.0.0");
    EXPECT_EQ(QX_NETSDK_IPC_Upgrade(relayed, image.c_str()), -1);
    EXPECT_EQ(f.ControlRequests(0), 0);
    EXPECT_EQ(f.UpgradesAccepted(0), 0);
    QX_NETSDK_IPC_Logout(relayed);

    // The same credentials dialled directly log in.
    long direct = LoginOnline(real);
    ASSERT_EQ(QX_NETSDK_IPC_SystemControl(direct, 0, CMD_NETWORK_4G_STATUS, 0, ""), 0);
    ASSERT_TRUE(WaitUntil([&] { return !rec.AnswersFor(direct).empty(); }));
    // The answer carries the real device's ICCID.
    EXPECT_NE(rec.AnswersFor(direct).back().text.find(real.iccid), std::string::npos);
    QX_NETSDK_IPC_Logout(direct);
    std::remove(image.c_str());
}

// At an address where the search found one camera, a device that names another serial number
// in its challenge (a relay to that other camera) gets no proof at all: event 5 says why.
TEST_F(SdkTest, ADeviceNamingAnotherSerialThanTheSearchFoundThereGetsNoProof)
{
    camsim::Fleet& f = StartFleet(Options(1));
    const camsim::CameraSpec real = f.Cameras()[0];
    camsim::FleetOptions oo = Options(1);
    oo.discoveryPort = 0;
    oo.firstCameraAddress = "127.0.10.230";
    std::vector<camsim::CameraSpec> other = camsim::GenerateCameras(oo);
    // A serial of its own, so the search lists a serial other than the real camera's at that
    // address.
    other[0].serialNo = "KS-LISTED-1";
    camsim::Fleet found(oo, other);
    ASSERT_EQ(found.Start(), "");
    const camsim::CameraSpec listed = found.Cameras()[0];
    ASSERT_EQ(QX_NETSDK_IPC_SetSearchTargets(found.SearchTarget().c_str()), 0);
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    // Waits until the listed device's serial is in the search table.
    ASSERT_TRUE(WaitUntil([&] { return Entries().count(listed.serialNo) == 1; }));
    // The listed camera goes; a relay to the real camera takes its address and port.
    found.Stop();
    // The relay takes the listed device's exact address and port, where the search last found
    // KS-LISTED-1.
    Relay relay(listed.ipAddress.c_str(), uint16_t(listed.port), real.ipAddress, real.port);
    QX_NETSDK_IPC_SetAutoReconnect(0, 0);
    long h = QX_NETSDK_IPC_Login(listed.ipAddress.c_str(), listed.port, real.loginUser.c_str(),
                                 real.loginPassword.c_str());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_OFFLINE) == 1; }));
    {
        std::lock_guard lock(rec.m);
        for (const Recorder::Event& e : rec.events) {
            if (e.handle == h && e.event == QX_EVENT_OFFLINE) {
                // The OFFLINE event's text gives the reason.
                EXPECT_NE(e.data.find("not the camera found there"), std::string::npos) << e.data;
            }
        }
    }
    // One connection went through the relay.
    EXPECT_EQ(relay.Connections(), 1);
    EXPECT_EQ(f.LoginAttempts(0), 0) << "no proof reached the real camera";
    QX_NETSDK_IPC_Logout(h);
}

// Connection and upgrade events are the SDK's own: a camera that sends them itself is not
// believed. Other events pass.
TEST_F(SdkTest, ConnectionAndUpgradeEventsSentByTheCameraAreNotPassedOn)
{
    camsim::Fleet& f = StartFleet(Options(1));
    long h = LoginOnline(f.Cameras()[0]);
    // Sends the SDK's own connection and upgrade events, then 61 last as a marker that must pass.
    for (int event : {int(QX_EVENT_ONLINE), int(QX_EVENT_OFFLINE), int(QX_EVENT_UPGRADE_RECEIVED),
                      int(QX_EVENT_UPGRADE_FAILED), int(QX_EVENT_DISCONNECTED), int(QX_EVENT_UPGRADE_PROGRESS), 61})
        f.SendEvent(0, event, "said by the camera");
    // Events of one session arrive in order: once 61 is here, the others have been handled.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, 61) == 1; }));
    // ONLINE once: only the SDK's own, from the login.
    EXPECT_EQ(rec.Count(h, QX_EVENT_ONLINE), 1) << "only the login's own";
    for (int event : {int(QX_EVENT_OFFLINE), int(QX_EVENT_UPGRADE_RECEIVED), int(QX_EVENT_UPGRADE_FAILED),
                      int(QX_EVENT_DISCONNECTED), int(QX_EVENT_UPGRADE_PROGRESS)})
        EXPECT_EQ(rec.Count(h, event), 0) << event;
    QX_NETSDK_IPC_Logout(h);
}

// A camera that says "received and accepted" with most of the image unsent cannot hold it: the
// upload ends with event 15 and the reason, never 14.
TEST_F(SdkTest, AnAcceptanceBeforeTheLastByteIsAFailure)
{
    camsim::FleetOptions o = Options(1);
    std::vector<camsim::CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 5; return x; }());
    // The device reports acceptance before most of the image has arrived.
    cams[0].upgradeAcceptedEarly = true;
    camsim::Fleet& f = StartFleet(o, cams);
    long h = LoginOnline(f.Cameras()[0]);
    const std::string image = WriteFirmware("fw_early.bin", 4 * 1024 * 1024, "V8.0.0");
    ASSERT_EQ(QX_NETSDK_IPC_Upgrade(h, image.c_str()), 0);
    // Waits for whichever outcome comes first.
    ASSERT_TRUE(WaitUntil([&] {
        return rec.Count(h, QX_EVENT_UPGRADE_FAILED) + rec.Count(h, QX_EVENT_UPGRADE_RECEIVED) > 0;
    }));
    EXPECT_EQ(rec.Count(h, QX_EVENT_UPGRADE_RECEIVED), 0);
    ASSERT_EQ(rec.Count(h, QX_EVENT_UPGRADE_FAILED), 1);
    {
        std::lock_guard lock(rec.m);
        for (const Recorder::Event& e : rec.events) {
            if (e.handle == h && e.event == QX_EVENT_UPGRADE_FAILED) {
                // The failure text names the early acceptance.
                EXPECT_NE(e.data.find("accepted the image after"), std::string::npos) << e.data;
            }
        }
    }
    EXPECT_EQ(f.UpgradesAccepted(0), 0);
    QX_NETSDK_IPC_Logout(h);
    std::remove(image.c_str());
}

// A camera that stops taking the image but reports "5%" again and again does not keep the
// upload open: only bytes of the image it takes count as progress. An image small enough to
// sit whole in the socket buffers leaves nothing but pings, which do not count either.
TEST_F(SdkTest, AnUploadTheCameraStopsTakingEndsWhateverPercentagesItReports)
{
    // A stall limit of 0 is refused.
    EXPECT_EQ(QX_NETSDK_IPC_SetUpgradeStallLimit(0), -1);
    // 3,600,001 ms is one past an hour, refused as too long.
    EXPECT_EQ(QX_NETSDK_IPC_SetUpgradeStallLimit(3600L * 1000 + 1), -1);
    camsim::FleetOptions o = Options(2);
    o.stallStatusMs = 100;
    std::vector<camsim::CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 6; return x; }());
    cams[0].upgradeStalls = true;
    cams[1].upgradeStalls = true;
    camsim::Fleet& f = StartFleet(o, cams);
    struct Case {
        const char* what;
        size_t imageBytes;
        long stallMs;   // for the small image, long enough for the SDK's pings (every 5 to 7 s)
    } cases[] = {
        {"an image larger than the socket buffers", 16 * 1024 * 1024, 1500},
        {"an image that fits the socket buffers", 96 * 1024, 9000},
    };
    // Case i uses device i, so each upload starts on a device that has not stalled yet.
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Set before each login and upload; this is the limit the SDK applies to an upload that
        // stops taking bytes.
        ASSERT_EQ(QX_NETSDK_IPC_SetUpgradeStallLimit(c.stallMs), 0);
        long h = LoginOnline(f.Cameras()[size_t(i)]);
        const std::string image = WriteFirmware("fw_stall.bin", c.imageBytes, "V8.1.0");
        ASSERT_EQ(QX_NETSDK_IPC_Upgrade(h, image.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(h, QX_EVENT_UPGRADE_FAILED) == 1; }, 60s))
            << "progress " << QX_NETSDK_IPC_GetUpgradeProgress(h);
        EXPECT_GE(rec.Count(h, QX_EVENT_UPGRADE_PROGRESS), 1) << "the camera's 5% went through";
        EXPECT_EQ(rec.Count(h, QX_EVENT_UPGRADE_RECEIVED), 0);
        EXPECT_EQ(f.UpgradesAccepted(i), 0);
        // Logged out before the next case logs in to the other device.
        QX_NETSDK_IPC_Logout(h);
        std::remove(image.c_str());
    }
}
