// The firmware upgrade's message column and commands through the real main window, with the
// SDK's status events handed in as the callbacks would post them.
#include "camera/FirmwareUpgrade.h"
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"
#include "sdk/QxNetSdk.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// ARGB text colours of the message column: kGrey is what the skipped-camera test writes for an
// in-progress line, and kRed is the colour the upgrade results must carry.
constexpr uint32_t kGrey = 0xFFDCDCDC;
constexpr uint32_t kRed = 0xFFDC143C;

// Each test gets its own temporary instance folder, the shipped skins from KESTREL_SOURCE_DIR and
// a created main window whose search list must exist; boxes records modal boxes and answers file
// dialogs instead of showing them.
class UpgradeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        const char* source = std::getenv("KESTREL_SOURCE_DIR");
        ASSERT_TRUE(source) << "KESTREL_SOURCE_DIR is not set";
        CPaintManagerUI::SetInstance(home.path().toStdString() + "/");
        CPaintManagerUI::SetResourcePath(std::string(source) + "/skin/");
        app.instancePath = home.path().toStdString() + "/";
        wnd = new CMainWnd(app);
        ASSERT_TRUE(wnd->Create(nullptr, "", UI_WNDSTYLE_FRAME));
        ASSERT_TRUE(wnd->SearchList());
    }

    void TearDown() override
    {
        // Deleting the host widget is the only teardown; wnd itself is not deleted here.
        if (wnd && wnd->GetHWND())
            delete wnd->GetHWND();
    }

    // A row and its record with a login handle that no SDK session backs.
    DeviceRecord* AddCamera(int handle, int pending)
    {
        // The row is appended at the end, so its index equals the row count before the insert; the
        // third camera added is row 2 with serial "SN-2".
        const int row = wnd->SearchList()->GetRowCount();
        wnd->SearchList()->InsertItem(row, 24);
        auto* record = new DeviceRecord{};
        std::snprintf(record->entry.serialNo, sizeof record->entry.serialNo, "SN-%d", row);
        record->row = row;
        record->loginHandle = handle;
        record->loginOpen = 1;
        record->upgradePending = pending;
        // Appended to the session's table, the record is what OnStatusEvent and UpgradeDevice act
        // on.
        wnd->Session().Table().records.push_back(record);
        return record;
    }

    void Event(const DeviceRecord* record, long event)
    {
        // The event reaches the window tagged only with the record's login handle, narrowed to
        // int.
        wnd->OnStatusEvent(record->loginHandle, int(event));
    }

    // Column 7 is the message column; column 6 holds the online state.
    std::string Message(const DeviceRecord* r) const { return wnd->SearchList()->GetItemText(r->row, 7); }
    uint32_t Colour(const DeviceRecord* r) const { return wnd->SearchList()->GetItemTextColor(r->row, 7); }

    QTemporaryDir home;
    CKestrelApp app;
    CMainWnd* wnd = nullptr;
    mfc::ScopedModalRecorder boxes;
};

// Percentages below 10 get a leading zero; 100 keeps its three digits.
TEST(UpgradeText, ProgressKeepsTwoDigitsAtLeast)
{
    struct {
        long percent;
        const char* text;
    } cases[] = {{0, "开始上传文件: 00%"}, {7, "开始上传文件: 07%"}, {42, "开始上传文件: 42%"}, {100, "开始上传文件: 100%"}};
    for (const auto& c : cases)
        EXPECT_EQ(UpgradeProgressText(c.percent), c.text) << c.percent;
}

// The device table's upgrade texts reach the list's message column with their colours.
TEST_F(UpgradeWindowTest, UpgradeEventsReachTheMessageColumn)
{
    DeviceRecord* r = AddCamera(900001, 1);
    // The received event and then the online event run the upgrade to its end: the online event
    // clears upgradePending and also sets the state column.
    Event(r, QX_EVENT_UPGRADE_RECEIVED);
    EXPECT_EQ(Message(r), "上传文件成功,请不要断电,等待重启!");
    EXPECT_EQ(Colour(r), kRed);
    Event(r, QX_EVENT_ONLINE);
    EXPECT_EQ(Message(r), "固件更新成功");
    EXPECT_EQ(Colour(r), kRed);
    EXPECT_EQ(r->upgradePending, 0);
    EXPECT_EQ(wnd->SearchList()->GetItemText(r->row, 6), "在线");
}

TEST_F(UpgradeWindowTest, BrowsePutsTheChosenPathIntoTheEditAndCancelKeepsIt)
{
    // The queued path answers the next file dialog; an empty queued answer, as used further down,
    // acts as a cancel.
    boxes.QueueFile("/data/firmware/IPC_V5.bin");
    ASSERT_TRUE(wnd->ClickControl("previewBtn"));
    CEditUI* path = wnd->GetPaintManager().FindControl<CEditUI>("editPath");
    EXPECT_EQ(path->GetText(), "/data/firmware/IPC_V5.bin");
    ASSERT_EQ(boxes.FileRequests().size(), 1u);
    const mfc::FileDialogRequest& r = boxes.FileRequests()[0];
    EXPECT_EQ(r.kind, mfc::FileDialogRequest::Kind::Open);
    // The filter uses the pipe-separated description and pattern pairs of an MFC file dialog,
    // ending in a double pipe.
    EXPECT_EQ(r.filter, "File(*.bin)|*.bin|All Files(*.*)|*.*||");
    EXPECT_EQ(r.defaultExt, "bin");
    EXPECT_EQ(r.owner, wnd->GetHWND());

    boxes.QueueFile("");
    ASSERT_TRUE(wnd->ClickControl("previewBtn"));
    EXPECT_EQ(path->GetText(), "/data/firmware/IPC_V5.bin") << "cancel changes nothing";
    EXPECT_TRUE(boxes.Messages().isEmpty());
}

// Cameras that are not logged in, or are still upgrading, are skipped without a word; the
// handles here back no SDK session, so the SDK refuses the others silently too.
TEST_F(UpgradeWindowTest, SkippedCamerasKeepTheirRows)
{
    // Three ticked rows: one still upgrading, one with loginOpen 0 and handle 0, and one logged in
    // on a handle the SDK does not know.
    DeviceRecord* pending = AddCamera(910001, 1);
    DeviceRecord* loggedOut = AddCamera(0, 0);
    loggedOut->loginOpen = 0;
    DeviceRecord* refused = AddCamera(910003, 0);
    wnd->SearchList()->SetItemText(pending->row, 7, "开始上传文件: 33%", kGrey);
    for (int row = 0; row < 3; ++row)
        wnd->SearchList()->SetCheck(row, true);
    // fw.bin is never written, yet the click shows no box, so the firmware check only looks at the
    // edit's text.
    const std::string firmware = home.filePath("fw.bin").toStdString();
    wnd->GetPaintManager().FindControl<CEditUI>("editPath")->SetText(firmware);
    ASSERT_TRUE(wnd->ClickControl("uploadFirewareBtn"));
    EXPECT_TRUE(boxes.Messages().isEmpty());
    EXPECT_EQ(Message(pending), "开始上传文件: 33%");
    EXPECT_EQ(pending->upgradePending, 1);
    EXPECT_EQ(Message(loggedOut), "");
    EXPECT_EQ(Message(refused), "");
    EXPECT_EQ(refused->upgradePending, 0);
    // UpgradeDevice takes an index into the session's records; with three records, 3 and -1 are
    // both out of range.
    EXPECT_EQ(wnd->UpgradeDevice(3, firmware), -1) << "no record at that index";
    EXPECT_EQ(wnd->UpgradeDevice(-1, firmware), -1);
}

}  // namespace
