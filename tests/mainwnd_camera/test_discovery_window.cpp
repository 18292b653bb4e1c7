// The device list through the real main window, against the simulated fleet on loopback.

#include "WindowWorld.h"

#include "mainwnd/SdkMessage.h"
#include "camera/SdkBackend.h"
#include "mfc/Modal.h"
#include "settings/SettingsFile.h"
#include "sdk/QxNetSdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using camsim::CameraSpec;
using camsim::DeviceKind;
using camsim::FleetOptions;

// The upper bound for every wait on the list to settle.
constexpr int kSettleMs = 20000;

// firstAddress is where the fleet's first camera listens; every other option keeps its default.
FleetOptions Options(int count, const char* firstAddress)
{
    FleetOptions o;
    o.count = count;
    o.firstCameraAddress = firstAddress;
    return o;
}

// The model column drops the kind's prefix, so an NVR typed NVS-NVR-N8 shows N8. A type without
// the prefix is shown whole.
std::string ExpectedModel(const CameraSpec& c)
{
    const std::string prefix = c.kind == DeviceKind::Nvr ? "NVS-NVR-" : "NVS-IPCAM-";
    return c.deviceType.rfind(prefix, 0) == 0 ? c.deviceType.substr(prefix.size()) : c.deviceType;
}

// One login setup: what config.ini gives the window, and what the cameras without an entry login
// accept. The two agree in each case, so those cameras can come online.
struct LoginCase {
    const char* name;
    std::map<std::string, std::string> settings;   // deviceUser / devicePass in config.ini
    const char* fleetUser;                           // what entry-less cameras accept
    const char* fleetPassword;
};

class DiscoveryList : public ::testing::TestWithParam<LoginCase> {};

// A varied fleet: NVRs, IPCs, decoder devices, cameras with and without a login in their
// search entry, answers of another kind, cut-short and oversized answers, refused logins.
TEST_P(DiscoveryList, EveryDeviceBecomesOneRowWithItsColumns)
{
    const LoginCase& lc = GetParam();
    // 18 cameras starting at 127.1.1.1. The counts below say how many of them misbehave in each
    // way.
    FleetOptions o = Options(18, "127.1.1.1");
    o.nvrs = 3;
    o.decoders = 2;
    // These five carry no login in their search entry, so they log in only with the window's
    // default login, which the fleet is set to accept.
    o.withoutEntryLogin = 5;
    o.defaultUser = lc.fleetUser;
    o.defaultPassword = lc.fleetPassword;
    o.without4G = 2;
    o.malformedXml = 1;
    o.oversizedAnswers = 1;
    o.rawEvent23 = 2;
    o.duplicatedAnswers = 1;
    // One camera refuses every login. It gets a row but stays offline.
    o.wrongCredentials = 1;
    o.iccid19 = 4;

    WindowWorld w;
    ASSERT_EQ(w.StartFleet(o), "");
    ASSERT_EQ(w.OpenWindow(lc.settings), "");
    // The user's own path is taken: the button and the window's timers drive this search, not
    // ListFleet.
    ASSERT_TRUE(w.Wnd().ClickControl("searchbtn"));
    EXPECT_TRUE(w.Wnd().Searching());
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return Settled(w); }, kSettleMs));

    const std::vector<CameraSpec> cams = w.Fleet().Cameras();
    int expectedRows = 0;
    for (const CameraSpec& c : cams) {
        SCOPED_TRACE(c.serialNo + " " + c.deviceType);
        const int row = w.RowOfSerial(c.serialNo);
        // Decoders must have no row. Every other camera must have exactly one row, with address,
        // kind, model and cloud id in columns 0, 1, 2 and 4.
        if (c.kind == DeviceKind::Decoder) {
            EXPECT_EQ(row, -1);
            continue;
        }
        ++expectedRows;
        ASSERT_GE(row, 0);
        EXPECT_EQ(w.Cell(row, 0), c.ipAddress);
        EXPECT_EQ(w.Cell(row, 1), c.kind == DeviceKind::Nvr ? "NVR" : "IPC");
        EXPECT_EQ(w.Cell(row, 2), ExpectedModel(c));
        EXPECT_EQ(w.Cell(row, 4), c.p2pId);
        // Records are indexed by row, so each record must name the row it sits at.
        DeviceRecord* record = w.Wnd().Session().Table().records[size_t(row)];
        EXPECT_EQ(record->row, row);
        EXPECT_EQ(record->isNvr, c.kind == DeviceKind::Nvr ? 1 : 0);
        // Every listed camera has an open login handle, the refused one included.
        EXPECT_GT(record->loginHandle, 0);
        EXPECT_EQ(record->loginOpen, 1);
        // The branches are checked in this order. A refused login shows offline with an empty SIM
        // column whatever it would answer; after that come no 4G, then a malformed answer, then a
        // readable ICCID.
        if (c.wrongCredentials) {
            EXPECT_EQ(w.Cell(row, 6), "离线");
            EXPECT_EQ(w.Cell(row, 5), "");
        } else if (!c.has4G) {
            EXPECT_EQ(w.Cell(row, 5), "不支持SIM卡");
            EXPECT_EQ(record->net4gValid, 0);
        } else if (c.malformedAnswer) {
            EXPECT_EQ(w.Cell(row, 5), "");         // nothing readable: the row keeps what it had
            EXPECT_EQ(record->net4gValid, 0);
        } else {
            EXPECT_EQ(w.Cell(row, 5), ShownIccid(c.iccid));
            EXPECT_STREQ(record->net4g.ICCID, ShownIccid(c.iccid).c_str());
            EXPECT_EQ(record->net4gValid, 1);
        }
    }
    // Rows and records both equal the non-decoder count, so duplicated answers and repeated
    // sightings added nothing.
    EXPECT_EQ(w.Rows(), expectedRows);
    EXPECT_EQ(w.Wnd().Session().Table().records.size(), size_t(expectedRows));

    // The camera whose login is refused is not retried in a tight loop by anyone.
    WindowWorld::Pump(1500);
    // Fewer than 10 attempts over the 1.5 s pump.
    for (size_t i = 0; i < cams.size(); ++i) {
        if (cams[i].wrongCredentials) {
            EXPECT_LT(w.Fleet().LoginAttempts(int(i)), 10);
        }
    }
}

// Runs the test once with config.ini naming a login, and once with none, where the fleet expects
// admin with an empty password.
INSTANTIATE_TEST_SUITE_P(
    Logins, DiscoveryList,
    ::testing::Values(LoginCase{"FromSettings", {{"deviceUser", "installer"}, {"devicePass", "pw-7"}}, "installer", "pw-7"},
                      LoginCase{"AdminWhenUnset", {}, "admin", ""}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

TEST(DiscoveryWindow, MoveToAnAddressTheOldOneContainsLogsInAgain)
{
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(Options(2, "127.1.2.10")), "");
    ASSERT_EQ(w.OpenWindow(), "");
    w.Wnd().ClickControl("searchbtn");
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return Settled(w); }, kSettleMs));
    const std::string serial = w.Fleet().Cameras()[0].serialNo;
    const int row = w.RowOfSerial(serial);
    ASSERT_EQ(w.Cell(row, 0), "127.1.2.10");
    // Kept so the relogin can be told apart from the first login.
    const int oldHandle = w.Wnd().Session().Table().records[size_t(row)]->loginHandle;

    // MoveCamera returns the address the camera now has.
    ASSERT_EQ(w.Fleet().MoveCamera(0, "127.1.2.1"), "127.1.2.1");
    ASSERT_TRUE(WindowWorld::WaitFor(
        [&] { return w.Cell(row, 0) == "127.1.2.1" && w.Cell(row, 6) == "在线" && w.Fleet().LoginsAccepted(0) >= 2; },
        kSettleMs));
    const DeviceRecord* record = w.Wnd().Session().Table().records[size_t(row)];
    EXPECT_NE(record->loginHandle, oldHandle);
    EXPECT_STREQ(record->entry.ipAddress, "127.1.2.1");
    EXPECT_EQ(w.Rows(), 2);
    // A single open session means the login at the old address was closed, not left beside the new
    // one.
    EXPECT_EQ(w.Fleet().OpenSessions(0), 1);
    EXPECT_EQ(w.Cell(row, 5), ShownIccid(w.Fleet().Cameras()[0].iccid));
}

// Every camera starts unreachable, so the first collecting poll finds nothing. The poll timer must
// keep running and pick the cameras up once they answer.
TEST(DiscoveryWindow, PollingGoesOnAfterAnEmptyFirstPoll)
{
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(Options(3, "127.1.3.1")), "");
    for (int i = 0; i < 3; ++i)
        w.Fleet().SetReachable(i, false);
    ASSERT_EQ(w.OpenWindow(), "");
    w.Wnd().ClickControl("searchbtn");
    WindowWorld::Pump(2600);   // the first poll (at 2 s) finds nothing
    EXPECT_EQ(w.Rows(), 0);
    // The timer still runs after a poll that found nothing.
    EXPECT_TRUE(w.Wnd().IsTimerActive(TIMER_SEARCH_POLL));
    for (int i = 0; i < 3; ++i)
        w.Fleet().SetReachable(i, true);
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return w.Rows() == 3 && Settled(w); }, kSettleMs));
}

TEST(DiscoveryWindow, NewSearchLogsOutWhatItDiscardsAndDropsTheirEvents)
{
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(Options(4, "127.1.4.1")), "");
    ASSERT_EQ(w.OpenWindow(), "");
    CMainWnd& wnd = w.Wnd();
    wnd.ClickControl("searchbtn");
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Rows() == 4 && Settled(w); }, kSettleMs));
    // Handles of the first search's logins, used after the restart to send stale news.
    std::vector<int> oldHandles;
    for (DeviceRecord* r : wnd.Session().Table().records)
        oldHandles.push_back(r->loginHandle);

    // Stopping keeps the list.
    wnd.ClickControl("searchbtn");
    EXPECT_FALSE(wnd.Searching());
    EXPECT_FALSE(wnd.IsTimerActive(TIMER_SEARCH_POLL));
    EXPECT_FALSE(wnd.IsTimerActive(TIMER_SEARCH_BROADCAST));
    EXPECT_EQ(w.Rows(), 4);

    // Starting empties it and closes the discarded logins.
    wnd.ClickControl("searchbtn");
    EXPECT_EQ(w.Rows(), 0);
    EXPECT_TRUE(wnd.Session().Table().records.empty());
    for (int h : oldHandles) {
        // Late news about a discarded login finds no record and changes nothing.
        wnd.Session().Sdk().QueueStatus(h, QX_EVENT_ONLINE, "");
        // Both events are queued under the old handles, as if the SDK delivered them after the
        // restart.
        wnd.Session().Sdk().QueueAnswer(h, 1037, "<Network4GStatus ICCID=\"1111\"/>");
    }
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Rows() == 4 && Settled(w); }, kSettleMs));
    auto openSessions = [&] {
        int n = 0;
        for (int i = 0; i < 4; ++i)
            n += w.Fleet().OpenSessions(i);
        return n;
    };
    // Four open sessions across four cameras means every discarded login was closed. It is waited
    // for separately, after the list settles.
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return openSessions() == 4; }, 5000)) << openSessions();
    // The stale ICCID answer reached no row.
    for (int r = 0; r < 4; ++r)
        EXPECT_NE(w.Cell(r, 5), "1111");
    for (int h : oldHandles)
        EXPECT_EQ(wnd.Session().Table().records.FindByHandle(h), nullptr);
}

// Results collected but not yet turned into rows must be discarded when the search stops.
TEST(DiscoveryWindow, StoppingDropsTheResultsNotYetRows)
{
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(Options(5, "127.1.6.1")), "");
    ASSERT_EQ(w.OpenWindow(), "");
    CMainWnd& wnd = w.Wnd();
    wnd.ClickControl("searchbtn");
    // The SDK has heard every camera before the first collecting tick (at 2 s); a poll's
    // results wait to become rows in slices.
    ASSERT_TRUE(WindowWorld::WaitFor([] { return QX_NETSDK_IPC_GetSearchIPCCount() == 5; }, kSettleMs));
    ASSERT_EQ(w.Rows(), 0);
    // The table is polled by hand: all five results are collected, and none is a row yet.
    ASSERT_EQ(wnd.Session().Table().Poll(), 5u);
    wnd.ClickControl("searchbtn");
    // Stopping empties the pending results at once.
    EXPECT_EQ(wnd.Session().Table().Pending(), 0u);
    // Pumping past the next collecting tick shows that nothing turns up later.
    WindowWorld::Pump(2500);
    EXPECT_EQ(w.Rows(), 0);
    EXPECT_TRUE(wnd.Session().Table().records.empty());
}

// Dropping the camera's session makes the window log in again and ask again, and the SIM column
// follows the new answer.
TEST(DiscoveryWindow, ReconnectionRefreshesTheSimColumns)
{
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(Options(2, "127.1.5.1")), "");
    ASSERT_EQ(w.OpenWindow(), "");
    w.Wnd().ClickControl("searchbtn");
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Rows() == 2 && Settled(w); }, kSettleMs));
    const int row = w.RowOfSerial(w.Fleet().Cameras()[0].serialNo);

    // A 20-digit ICCID with the 898611 prefix, which is expected cut to 19 digits.
    w.Fleet().SetAnswer(0, "<Network4GStatus ICCID=\"89861100000000000042\" nSignalLevel=\"5\"/>");
    w.Fleet().DropSession(0);
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Cell(row, 5) == "8986110000000000004"; }, kSettleMs));
    EXPECT_EQ(w.Wnd().Session().Table().records[size_t(row)]->net4g.nSignalLevel, 5);
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return w.Cell(row, 6) == "在线"; }, kSettleMs));

    // An answer of another kind then turns the column to "不支持SIM卡"; the stored status stays.
    w.Fleet().SetAnswer(0, "<DeviceStatus Result=\"unsupported\"/>");
    w.Fleet().DropSession(0);
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Cell(row, 5) == "不支持SIM卡"; }, kSettleMs));
    EXPECT_EQ(w.Wnd().Session().Table().records[size_t(row)]->net4gValid, 0);
    // The record keeps the last readable ICCID even though the column changed.
    EXPECT_STREQ(w.Wnd().Session().Table().records[size_t(row)]->net4g.ICCID, "8986110000000000004");
}

// A search that cannot start is no silent empty list: the box says why, Chinese first and
// the system's words in parentheses, and the button stays as it was. Once the settings are
// right, the next press starts it.
TEST(DiscoveryWindow, ASearchThatCannotStartSaysWhyInABox)
{
    WindowWorld w;
    // The window is opened before the fleet runs, so config.ini holds only this unusable target.
    ASSERT_EQ(w.OpenWindow({{"searchTargets", "camera.example:80"}}), "");
    ASSERT_EQ(w.StartFleet(Options(2, "127.1.7.1")), "");
    CMainWnd& wnd = w.Wnd();
    // Collects the message boxes the window raises during the test.
    mfc::ScopedModalRecorder boxes;
    EXPECT_FALSE(wnd.Session().Started());

    wnd.ClickControl("searchbtn");
    // Exactly one box, with the system's reason in parentheses after the window's own text.
    EXPECT_EQ(boxes.Messages(),
              QStringList{QStringLiteral("提示: 无法开始搜索摄像机(bad search targets \"camera.example:80\" "
                                         "(expected address:port,...))")});
    EXPECT_FALSE(wnd.Searching());
    EXPECT_FALSE(wnd.IsTimerActive(TIMER_SEARCH_POLL));
    // The button keeps its start label.
    EXPECT_EQ(wnd.GetPaintManager().FindControl("searchbtn")->GetText(), "开始搜索");

    // config.ini is rewritten without reopening the window, so the next press must read the
    // settings again.
    ASSERT_TRUE(SettingsFile(w.Home() + "/config.ini").Write("searchTargets", w.Fleet().SearchTarget()).ok);
    wnd.ClickControl("searchbtn");
    // The successful start raises no second box.
    EXPECT_EQ(boxes.Messages().size(), 1);
    EXPECT_TRUE(wnd.Searching());
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Rows() == 2 && Settled(w); }, kSettleMs));
}

TEST(DiscoveryWindow, NewsForAGoneWindowIsFreed)
{
    // Under LeakSanitizer news that is neither delivered nor discarded fails the run.
    WindowWorld w;
    ASSERT_EQ(w.OpenWindow(), "");
    // Handle 7 belongs to no record. Both events are still queued when the window closes.
    w.Wnd().Session().Sdk().QueueStatus(7, QX_EVENT_ONLINE, "x");
    w.Wnd().Session().Sdk().QueueAnswer(7, 1037, "<Network4GStatus/>");
    w.CloseWindow();
    WindowWorld::Pump(50);
}

TEST(SdkInbox, AnswerTextsReachTheTableCutToTheirBound)
{
    // What the table is handed for a record whose login handle is 3.
    struct Seen : DeviceTableListener {
        void RowAdded(const DeviceRecord&) override {}
        void CellChanged(const DeviceRecord&, int, const std::string&, uint32_t) override {}
        void Answered(const DeviceRecord&, const std::string& text) override { texts.push_back(text); }
        std::vector<std::string> texts;
    } seen;
    // A session with only a listener attached. Its table holds the one record made by hand below.
    CameraSession session(&seen, {});
    auto* record = new DeviceRecord{};
    std::strcpy(record->entry.serialNo, "SN-3");
    record->loginHandle = 3;
    record->loginOpen = 1;
    // The record's handle 3 is the one the queued events below target.
    session.Table().records.push_back(record);

    // Over the bound, exactly the bound, short, and null. Each answer must arrive once, cut to at
    // most kMaxText, and null arrives as empty text.
    const std::string longText(20000, 'a');
    const std::string exact(SdkBackend::kMaxText, 'b');
    const struct {
        const char* name;
        const char* data;
        size_t expectedLength;
    } cases[] = {
        {"longer than the limit", longText.c_str(), SdkBackend::kMaxText},
        {"exactly the limit", exact.c_str(), SdkBackend::kMaxText},
        {"short", "online", 6},
        {"null", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.texts.clear();
        session.Sdk().QueueAnswer(3, 1037, c.data);
        session.Sdk().QueueStatus(3, QX_EVENT_RAW, c.data);   // nothing reads raw events
        // Both events are queued, and DeliverEvents drains both, though only the answer reaches
        // Answered.
        EXPECT_EQ(session.Sdk().Queued(), 2u);
        session.DeliverEvents();
        EXPECT_EQ(session.Sdk().Queued(), 0u);
        ASSERT_EQ(seen.texts.size(), 1u);
        EXPECT_EQ(seen.texts[0].size(), c.expectedLength);
    }
}

} // namespace

// Invalid UTF-8 in the serial, cloud id, model and ICCID must be replaced by U+FFFD (EF BF BD) in
// the record, and the list must show the record's strings.
TEST(DiscoveryWindow, InvalidUtf8FromACameraIsRepairedOnceInTheRecord)
{
    camsim::FleetOptions o = Options(1, "127.1.4.1");
    std::vector<CameraSpec> cams = camsim::GenerateCameras(o);
    ASSERT_EQ(cams.size(), 1u);
    cams[0].kind = DeviceKind::Ipc;
    cams[0].serialNo = "EF0000\xC3\x28";
    cams[0].p2pId = "A@\xC3\x28";
    cams[0].deviceType = "NVS-IPCAM-\xFFQ3";
    // The literal is split so the hex escape does not take in the digits that follow it.
    cams[0].answer = "<Network4GStatus ICCID=\"8986\xC3\x28" "0312\" />";
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(o, cams), "");
    ASSERT_EQ(w.OpenWindow(), "");
    w.Wnd().ClickControl("searchbtn");
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Rows() == 1 && !w.Cell(0, 5).empty(); }, kSettleMs));
    const DeviceRecord* record = w.Wnd().Session().Table().records[0];
    // What the list shows is what the record holds, for the report and the label alike.
    EXPECT_STREQ(record->entry.serialNo, "EF0000\xEF\xBF\xBD(");
    EXPECT_STREQ(record->entry.p2pId, "A@\xEF\xBF\xBD(");
    EXPECT_STREQ(record->net4g.ICCID, "8986\xEF\xBF\xBD(0312");
    // The model column drops NVS-IPCAM- and shows the repaired rest.
    EXPECT_EQ(w.Cell(0, 2), "\xEF\xBF\xBDQ3");
    EXPECT_EQ(w.Cell(0, 3), record->entry.serialNo);
    EXPECT_EQ(w.Cell(0, 4), record->entry.p2pId);
    EXPECT_EQ(w.Cell(0, 5), record->net4g.ICCID);
    // Later sightings of the same camera find its row by the repaired serial number.
    WindowWorld::Pump(5000);
    EXPECT_EQ(w.Rows(), 1);
}
