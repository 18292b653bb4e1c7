// The device table's rules, driven directly against the simulated fleet on loopback through
// the camera session: the SDK's callbacks queue their events in its inbox, and the test's
// thread hands them to the table.

#include "camera/CameraSession.h"
#include "camera/DeviceTable.h"

#include "camera/FirmwareUpgrade.h"
#include "camsim/FirmwareImage.h"
#include "camsim/Fleet.h"
#include "sdk/QxNetSdk.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using camsim::CameraSpec;
using camsim::DeviceKind;
using Clock = std::chrono::steady_clock;

constexpr int kSettleMs = 20000;

std::string ShownIccid(const std::string& iccid)
{
    if ((iccid.rfind("898603", 0) == 0 || iccid.rfind("898611", 0) == 0) && iccid.size() > 19)
        return iccid.substr(0, 19);
    return iccid;
}

// The table's changes as a list of rows of texts, with a count of writes per cell.
class Cells : public DeviceTableListener {
public:
    void RowAdded(const DeviceRecord& record) override
    {
        EXPECT_EQ(size_t(record.row), rows.size()) << "rows are added in order";
        rows.emplace_back();
        colours.emplace_back();
        writes.emplace_back();
    }
    void CellChanged(const DeviceRecord& record, int column, const std::string& text, uint32_t colour) override
    {
        ASSERT_LT(size_t(record.row), rows.size());
        ASSERT_LT(column, kDeviceColumns);
        rows[size_t(record.row)][size_t(column)] = text;
        colours[size_t(record.row)][size_t(column)] = colour;
        ++writes[size_t(record.row)][size_t(column)];
    }
    int RowOf(const std::string& serial) const
    {
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r][kColumnSerial] == serial)
                return int(r);
        return -1;
    }

    std::vector<std::array<std::string, kDeviceColumns>> rows;
    std::vector<std::array<uint32_t, kDeviceColumns>> colours;
    std::vector<std::array<int, kDeviceColumns>> writes;
};

// The camera session the program runs, driven step by step by the test: its table and
// the table's cells. The SDK is up from the start; its news waits in the session's inbox
// until Deliver.
class TableWorld {
public:
    explicit TableWorld(DeviceCredentials defaults = {})
        : session(&cells,
                  [this, defaults] {
                      ++defaultLoginAsked;
                      return defaults;
                  }),
          table(session.Table())
    {
        const kestrel::Outcome started = session.Start("");
        EXPECT_TRUE(started.ok) << started.reason;
    }

    void Search(const camsim::Fleet& fleet)
    {
        ASSERT_EQ(QX_NETSDK_IPC_SetSearchTargets(fleet.SearchTarget().c_str()), 0);
        session.StartSearch();
        session.Probe();
    }

    // Hands the queued events to the table until cond() holds; polls the search every 200 ms.
    bool RunUntil(const std::function<bool()>& cond, int timeoutMs, bool poll = true)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        auto nextPoll = Clock::now();
        while (!cond()) {
            if (Clock::now() > end)
                return cond();
            if (poll && Clock::now() >= nextPoll) {
                session.Probe();
                table.Poll();
                table.WorkOff(Clock::time_point::max());
                nextPoll = Clock::now() + std::chrono::milliseconds(200);
            }
            Deliver();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    void Deliver() { session.DeliverEvents(); }

    Cells cells;
    int defaultLoginAsked = 0;
    CameraSession session;
    DeviceTable& table;
};

camsim::FleetOptions Options(int count, const char* firstAddress)
{
    camsim::FleetOptions o;
    o.count = count;
    o.discoveryPort = 0;
    o.firstCameraAddress = firstAddress;
    return o;
}

// Every camera that can log in has its answer; refused ones have said so.
bool Settled(TableWorld& w, const camsim::Fleet& fleet)
{
    for (const CameraSpec& c : fleet.Cameras()) {
        if (c.kind == DeviceKind::Decoder)
            continue;
        const int row = w.cells.RowOf(c.serialNo);
        if (row < 0)
            return false;
    }
    return w.table.Pending() == 0 && w.table.Waiting() == 0;
}

TEST(DeviceTable, EveryDeviceBecomesOneRecordWithItsCells)
{
    camsim::FleetOptions o = Options(12, "127.1.70.1");
    o.nvrs = 2;
    o.decoders = 2;
    o.withoutEntryLogin = 4;
    o.defaultUser = "installer";
    o.defaultPassword = "pw-9";
    o.without4G = 2;
    o.malformedXml = 1;
    o.wrongCredentials = 1;
    o.iccid19 = 3;
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "");
    std::printf("fleet seed %llu\n", static_cast<unsigned long long>(fleet.Seed()));

    TableWorld w({"installer", "pw-9"});
    w.Search(fleet);
    ASSERT_TRUE(w.RunUntil([&] { return Settled(w, fleet); }, kSettleMs));

    size_t expected = 0;
    int withoutLogin = 0;
    for (const CameraSpec& c : fleet.Cameras()) {
        if (c.kind != DeviceKind::Decoder && c.entryUser.empty())
            ++withoutLogin;
        SCOPED_TRACE(c.serialNo + " " + c.deviceType);
        const int row = w.cells.RowOf(c.serialNo);
        if (c.kind == DeviceKind::Decoder) {
            EXPECT_EQ(row, -1);
            continue;
        }
        ++expected;
        ASSERT_GE(row, 0);
        const auto& cells = w.cells.rows[size_t(row)];
        DeviceRecord* record = w.table.records[size_t(row)];
        EXPECT_EQ(record, w.table.records.FindBySerial(c.serialNo));
        EXPECT_EQ(record, w.table.records.FindByHandle(record->loginHandle));
        EXPECT_EQ(record->row, row);
        EXPECT_EQ(cells[kColumnAddress], c.ipAddress);
        EXPECT_EQ(cells[kColumnKind], c.kind == DeviceKind::Nvr ? "NVR" : "IPC");
        EXPECT_EQ(record->isNvr, c.kind == DeviceKind::Nvr ? 1 : 0);
        EXPECT_EQ(cells[kColumnCloudId], c.p2pId);
        EXPECT_EQ(record->loginOpen, 1);
        if (c.wrongCredentials) {
            EXPECT_EQ(cells[kColumnState], "离线");
            EXPECT_EQ(cells[kColumnIccid], "");
        } else if (!c.has4G) {
            EXPECT_EQ(cells[kColumnIccid], "不支持SIM卡");
            EXPECT_EQ(record->net4gValid, 0);
        } else if (c.malformedAnswer) {
            EXPECT_EQ(cells[kColumnIccid], "");
            EXPECT_EQ(record->net4gValid, 0);
        } else {
            EXPECT_EQ(cells[kColumnState], "在线");
            EXPECT_EQ(cells[kColumnIccid], ShownIccid(c.iccid));
            EXPECT_EQ(record->net4gValid, 1);
        }
    }
    EXPECT_EQ(w.table.records.size(), expected);
    EXPECT_EQ(w.cells.rows.size(), expected);
    // The default login is asked for only for the cameras whose entry names none.
    EXPECT_GT(withoutLogin, 0);
    EXPECT_EQ(w.defaultLoginAsked, withoutLogin);
}

TEST(DeviceTable, LaterPollsWorkOnlyOnWhatChanged)
{
    camsim::Fleet fleet(Options(6, "127.1.71.10"));
    ASSERT_EQ(fleet.Start(), "");
    TableWorld w;
    w.Search(fleet);
    ASSERT_TRUE(w.RunUntil([&] { return w.table.records.size() == 6 && Settled(w, fleet); }, kSettleMs));
    const uint64_t worked = w.table.EntriesWorked();
    const uint64_t read = w.table.EntriesRead();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w.table.Poll(), 0u);
        w.table.WorkOff(Clock::time_point::max());
    }
    EXPECT_EQ(w.table.EntriesWorked(), worked);
    EXPECT_GE(w.table.EntriesRead(), read + 5 * 6);
    // Columns 0 to 4 were written once per row.
    for (const auto& writes : w.cells.writes)
        for (int column = kColumnAddress; column <= kColumnCloudId; ++column)
            EXPECT_EQ(writes[size_t(column)], 1) << column;

    // A camera that moves to an address the old one contains counts as moved: its entry
    // changed, it is worked on once and logged into again; the old handle finds nothing.
    const int row = w.cells.RowOf(fleet.Cameras()[0].serialNo);
    ASSERT_GE(row, 0);
    DeviceRecord* record = w.table.records[size_t(row)];
    const int oldHandle = record->loginHandle;
    ASSERT_EQ(fleet.MoveCamera(0, "127.1.71.1"), "127.1.71.1");
    ASSERT_TRUE(w.RunUntil(
        [&] { return w.cells.rows[size_t(row)][kColumnAddress] == "127.1.71.1" && w.table.Waiting() == 0; },
        kSettleMs));
    EXPECT_NE(record->loginHandle, oldHandle);
    EXPECT_EQ(w.table.records.FindByHandle(oldHandle), nullptr);
    EXPECT_EQ(w.table.records.FindByHandle(record->loginHandle), record);
    EXPECT_STREQ(record->entry.ipAddress, "127.1.71.1");
    EXPECT_EQ(w.table.records.size(), 6u);
    EXPECT_TRUE(w.RunUntil([&] { return fleet.OpenSessions(0) == 1; }, 5000, false));
    EXPECT_EQ(w.cells.writes[size_t(row)][kColumnAddress], 2);
}

// A poll whose time is up looks at one entry and leaves the rest to the slices: every
// camera still becomes a row, in the SDK's order, decoders left out, one entry per slice.
TEST(DeviceTable, APollOutOfTimeLeavesTheRestToTheSlices)
{
    camsim::FleetOptions o = Options(10, "127.1.74.1");
    o.decoders = 2;
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "");
    TableWorld w;
    w.Search(fleet);
    ASSERT_TRUE(w.RunUntil([&] { return QX_NETSDK_IPC_GetSearchIPCCount() == 10; }, kSettleMs, false));
    QX_NETSDK_IPC_StopSearchIPC();   // the list stays as it is
    std::vector<std::string> expected;
    bool firstIsDecoder = false;
    for (long i = 0; i < 10; ++i) {
        _IPC_ENTRY_QX e{};
        ASSERT_EQ(QX_NETSDK_IPC_GetIPCInfo(i, &e), 0);
        const bool decoder = IsDecoderType(FieldText(e.deviceType));
        firstIsDecoder |= i == 0 && decoder;
        if (!decoder)
            expected.push_back(FieldText(e.serialNo));
    }
    ASSERT_EQ(expected.size(), 8u);

    const auto past = Clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(w.table.Poll(past), firstIsDecoder ? 9u : 10u);
    EXPECT_TRUE(w.cells.rows.empty()) << "a poll makes no rows";
    int slices = 1;
    while (!w.table.WorkOff(past) && slices < 50)
        ++slices;
    EXPECT_GE(slices, 8);
    ASSERT_EQ(w.cells.rows.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r)
        EXPECT_EQ(w.cells.rows[r][kColumnSerial], expected[r]) << r;
    EXPECT_EQ(w.table.EntriesWorked(), 8u);
    // Worked off to the end: the next poll lists nothing.
    EXPECT_EQ(w.table.Poll(), 0u);
    EXPECT_EQ(w.table.Pending(), 0u);
}

TEST(DeviceTable, ClearLogsOutAndLateNewsFindsNoRecord)
{
    camsim::Fleet fleet(Options(3, "127.1.72.1"));
    ASSERT_EQ(fleet.Start(), "");
    TableWorld w;
    w.Search(fleet);
    ASSERT_TRUE(w.RunUntil([&] { return w.table.records.size() == 3 && Settled(w, fleet); }, kSettleMs));
    std::vector<int> handles;
    for (DeviceRecord* r : w.table.records)
        handles.push_back(r->loginHandle);
    w.table.SetPlaying(w.table.records[1]);

    const size_t rowsBefore = w.cells.rows.size();
    w.table.Clear();
    EXPECT_TRUE(w.table.records.empty());
    EXPECT_EQ(w.table.Playing(), nullptr);
    EXPECT_EQ(w.table.Pending(), 0u);
    EXPECT_EQ(w.table.Waiting(), 0u);
    for (int h : handles) {
        EXPECT_EQ(w.table.records.FindByHandle(h), nullptr);
        w.table.OnStatusEvent(h, QX_EVENT_ONLINE);
        w.table.OnNetwork4GStatus(h, "<Network4GStatus ICCID=\"1111\"/>");
    }
    EXPECT_EQ(w.cells.rows.size(), rowsBefore) << "nothing written after the records went";
    EXPECT_TRUE(w.RunUntil(
        [&] { return fleet.OpenSessions(0) + fleet.OpenSessions(1) + fleet.OpenSessions(2) == 0; }, 5000, false));
}

TEST(DeviceTable, DroppedEntriesNeverBecomeRows)
{
    camsim::Fleet fleet(Options(4, "127.1.73.1"));
    ASSERT_EQ(fleet.Start(), "");
    TableWorld w;
    w.Search(fleet);
    ASSERT_TRUE(w.RunUntil([&] { return QX_NETSDK_IPC_GetSearchIPCCount() == 4; }, kSettleMs, false));
    EXPECT_EQ(w.table.Poll(), 4u);
    w.table.DropPending();
    EXPECT_TRUE(w.table.WorkOff(Clock::time_point::max()));
    EXPECT_TRUE(w.table.records.empty());
    EXPECT_TRUE(w.cells.rows.empty());
    // A poll after that finds them again.
    EXPECT_EQ(w.table.Poll(), 4u);
    w.table.WorkOff(Clock::time_point::max());
    EXPECT_EQ(w.table.records.size(), 4u);
}

// Each sequence of status events on a camera whose upload is pending, and the message
// column it leaves. The handles back no SDK session (the SDK is not even up), so the
// progress and 4G requests the table makes are refused and change nothing.
TEST(DeviceTable, UpgradeEventSequencesLeaveTheirOutcome)
{
    constexpr uint32_t kRed = 0xFFDC143C;
    struct Case {
        const char* what;
        std::vector<int> events;
        const char* text;
        uint32_t colour;
        int pending;
    } cases[] = {
        {"file received", {14}, "上传文件成功,请不要断电,等待重启!", kRed, 1},
        {"received, offline, online: updated", {14, 33, 4}, "固件更新成功", kRed, 0},
        {"received, then online", {14, 4}, "固件更新成功", kRed, 0},
        {"failed, then online", {15, 4}, "上传文件失败!", kRed, 0},
        {"online before the file was received counts as success", {4}, "固件更新成功", kRed, 0},
        {"a second online after success changes nothing", {14, 4, 5, 4}, "固件更新成功", kRed, 0},
        {"failed", {15}, "上传文件失败!", kRed, 0},
    };
    Cells cells;
    DeviceTable table(cells, {});
    int handle = 900000;
    auto add = [&](int pending) {
        auto* record = new DeviceRecord{};
        std::snprintf(record->entry.serialNo, sizeof record->entry.serialNo, "SN-%d", handle);
        record->row = int(table.records.size());
        record->loginHandle = ++handle;
        record->loginOpen = 1;
        record->upgradePending = pending;
        table.records.push_back(record);
        cells.RowAdded(*record);
        return record;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRecord* r = add(1);
        for (int e : c.events)
            table.OnStatusEvent(r->loginHandle, e);
        EXPECT_EQ(cells.rows[size_t(r->row)][kColumnMessage], c.text);
        EXPECT_EQ(cells.colours[size_t(r->row)][kColumnMessage], c.colour);
        EXPECT_EQ(r->upgradePending, c.pending);
    }
    // An idle camera coming online gets no upgrade text.
    DeviceRecord* idle = add(0);
    table.OnStatusEvent(idle->loginHandle, 4);
    EXPECT_EQ(cells.rows[size_t(idle->row)][kColumnMessage], "");
    EXPECT_EQ(cells.rows[size_t(idle->row)][kColumnState], "在线");
}

// The version a 4G answer reports, read as the answer's reader reads the element; anything a
// row could not show as it is counts as no version.
TEST(DeviceTable, FirmwareVersionIsReadFromTheAnswerOrNotAtAll)
{
    struct Case {
        const char* answer;
        const char* version;
    } cases[] = {
        {"<Network4GStatus ICCID=\"1\" Firmware=\"V2.1.0\"/>", "V2.1.0"},
        {"<?xml version=\"1.0\"?><!-- c --><Network4GStatus Firmware=\"V2\"/>", "V2"},
        {"<Network4GStatus ICCID=\"1\"/>", ""},
        {"<DeviceStatus Firmware=\"V2\"/>", ""},
        {"<Network4GStatus Firmware=\"\"/>", ""},
        {"<Network4GStatus Firmware=\"V1&#10;2\"/>", ""},
        {"<Network4GStatus Firmware=\"\xE7\x89\x88\"/>", ""},
        {"<Network4GStatus Firmware=\"0123456789012345678901234567890\"/>", "0123456789012345678901234567890"},
        {"<Network4GStatus Firmware=\"01234567890123456789012345678901\"/>", ""},
        {"<Network4GStatus Firmware=\"V2\"", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FirmwareVersionOfAnswer(c.answer), c.version) << c.answer;
    EXPECT_EQ(FirmwareVersionOfAnswer(nullptr), "");
}

// Upgrades through the real SDK of cameras that tell the truth and of cameras that lie about
// them: each row ends with what the camera runs afterwards, not with what it said.
TEST(DeviceTable, UpgradeOutcomesFollowWhatTheCameraRuns)
{
    constexpr uint32_t kRed = 0xFFDC143C;
    camsim::FleetOptions o = Options(7, "127.1.74.1");
    o.rebootMs = 300;
    o.seed = 11;
    std::printf("seed %llu\n", static_cast<unsigned long long>(o.seed));
    std::vector<CameraSpec> cams = camsim::GenerateCameras(o);
    ASSERT_EQ(cams.size(), 7u);
    enum { kHonest, kEarly, kSameVersion, kSaysOnline, kStalls, kNeverBack, kNoVersion };
    cams[kEarly].upgradeAcceptedEarly = true;
    cams[kSameVersion].upgradeKeepsVersion = true;
    cams[kSaysOnline].upgradeSaysOnline = true;
    cams[kStalls].upgradeStalls = true;
    cams[kNeverBack].upgradeNeverReturns = true;
    // A camera that never reports its version is judged by the first connection after the upload.
    const size_t at = cams[kNoVersion].answer.find(" Firmware=\"");
    ASSERT_NE(at, std::string::npos);
    cams[kNoVersion].answer.erase(at, cams[kNoVersion].answer.find('"', at + 11) + 1 - at);
    o.stallStatusMs = 100;
    camsim::Fleet fleet(o, cams);
    ASSERT_EQ(fleet.Start(), "");
    TableWorld w;
    // Short, but well above the time any honest camera here leaves the image unread.
    ASSERT_EQ(QX_NETSDK_IPC_SetUpgradeStallLimit(5000), 0);
    w.Search(fleet);
    ASSERT_TRUE(w.RunUntil([&] { return Settled(w, fleet); }, kSettleMs));

    char folder[] = "/tmp/kestrel-table-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string image = std::string(folder) + "/IPC_V3.0.0.bin";
    ASSERT_EQ(camsim::MakeFirmwareImage(image, "V3.0.0", 1024 * 1024), "");
    std::vector<int> rows;
    for (const CameraSpec& c : cams) {
        rows.push_back(w.cells.RowOf(c.serialNo));
        ASSERT_GE(rows.back(), 0);
        ASSERT_EQ(w.table.Upgrade(rows.back(), image), 0) << c.serialNo;
    }
    const std::string restarting = kTextUpgradeReceived;
    const std::vector<std::string> expected = {
        kTextUpgradeDone,       // honest
        kTextUpgradeFailed,     // accepted with most of the image unsent
        kTextUpgradeUnchanged,  // came back with the old version
        kTextUpgradeDone,       // its own "online" during the upload was not believed
        kTextUpgradeFailed,     // stopped taking the image, kept saying 5%
        restarting,             // took the image and never came back: still waiting
        kTextUpgradeDone,       // reports no version: its return is enough
    };
    auto message = [&](int i) { return w.cells.rows[size_t(rows[size_t(i)])][kColumnMessage]; };
    const bool ended = w.RunUntil([&] {
        for (size_t i = 0; i < expected.size(); ++i)
            if (message(int(i)) != expected[i])
                return false;
        return true;
    }, 60000);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(cams[i].serialNo);
        EXPECT_EQ(message(int(i)), expected[i]) << "camera " << i;
        EXPECT_EQ(w.cells.colours[size_t(rows[i])][kColumnMessage], kRed);
    }
    ASSERT_TRUE(ended);
    const std::vector<CameraSpec> now = fleet.Cameras();
    EXPECT_EQ(now[kHonest].firmwareVersion, "V3.0.0");
    EXPECT_EQ(now[kEarly].firmwareVersion, "V1.0.0");
    EXPECT_EQ(now[kSameVersion].firmwareVersion, "V1.0.0");
    EXPECT_EQ(now[kSaysOnline].firmwareVersion, "V3.0.0");
    EXPECT_EQ(fleet.UpgradesAccepted(kStalls), 0);
    for (int i : {kHonest, kEarly, kSameVersion, kSaysOnline, kStalls, kNoVersion})
        EXPECT_EQ(w.table.records[size_t(rows[size_t(i)])]->upgradePending, 0) << i;

    // The camera that never came back: a second upgrade says why it is skipped; the wait ends at
    // its limit (the table is asked as if that time had come) with the reason, and an upgrade
    // after that says the camera has not come back.
    DeviceRecord& lost = *w.table.records[size_t(rows[kNeverBack])];
    EXPECT_EQ(lost.upgradePending, 1);
    EXPECT_EQ(w.table.UpgradesWaiting(), 1u);
    EXPECT_EQ(w.table.Upgrade(rows[kNeverBack], image), -1);
    EXPECT_EQ(message(kNeverBack), kTextUpgradeSkipRestarting);
    w.table.CheckUpgrades(Clock::now());
    EXPECT_EQ(lost.upgradePending, 1) << "the limit has not come yet";
    w.table.CheckUpgrades(Clock::now() + std::chrono::minutes(11));
    EXPECT_EQ(message(kNeverBack), kTextUpgradeNoReturn);
    EXPECT_EQ(lost.upgradePending, 0);
    EXPECT_EQ(w.table.UpgradesWaiting(), 0u);
    EXPECT_EQ(w.table.Upgrade(rows[kNeverBack], image), -1);
    EXPECT_EQ(message(kNeverBack), kTextUpgradeSkipOffline);
    // A camera that is back and idle upgrades again as usual.
    EXPECT_EQ(w.table.Upgrade(rows[kHonest], image), 0);
    EXPECT_EQ(message(kHonest), kTextUpgradeStarted);
    ::unlink(image.c_str());
    ::rmdir(folder);
}

}  // namespace
