// Firmware upgrades from the real main window to the simulated fleet on loopback: the ticked
// cameras take the image, restart and come back online with their ICCIDs; refused and
// unreadable uploads end with the failure text.

#include "WindowWorld.h"

#include "camsim/FirmwareImage.h"

#include "mfc/Modal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>

namespace {

using camsim::CameraSpec;

// Drives firmware upgrades through the main window against a simulated camera fleet, and judges
// each run by the search list's status column 7, that column's text colour, each record's
// upgradePending flag and the fleet's own counters. StartWorld starts the fleet, opens the window,
// clicks search and waits for Settled to hold. Each test then ticks rows, supplies an image path,
// either queued for a file dialog or typed into editPath, and clicks uploadFirewareBtn. Outcomes
// are polled until the expected final text appears, with progress texts and their colours sampled
// along the way.
constexpr int kSettleMs = 20000;
constexpr int kUpgradeMs = 30000;
constexpr uint32_t kGrey = 0xFFDCDCDC;
constexpr uint32_t kRed = 0xFFDC143C;

// Maps a list row back to its fleet index by matching column 3 against each camera's serial
// number; returns -1 when nothing matches.
int CameraOfRow(WindowWorld& w, int row)
{
    const std::vector<CameraSpec> cams = w.Fleet().Cameras();
    for (size_t i = 0; i < cams.size(); ++i)
        if (cams[i].serialNo == w.Cell(row, 3))
            return int(i);
    return -1;
}

// Reads the text colour of status column 7, which the tests compare with kGrey while uploading and
// kRed once a row has finished or failed.
uint32_t Colour(WindowWorld& w, int row)
{
    return w.Wnd().SearchList()->GetItemTextColor(row, 7);
}

// The wait ends when Settled(w) holds, or fails after kSettleMs.
void StartWorld(WindowWorld& w, camsim::FleetOptions o, std::vector<CameraSpec> cams = {})
{
    ASSERT_EQ(w.StartFleet(o, std::move(cams)), "");
    ASSERT_EQ(w.OpenWindow(), "");
    ASSERT_TRUE(w.Wnd().ClickControl("searchbtn"));
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return Settled(w); }, kSettleMs));
}

TEST(UpgradeWindow, TickedRowsAreUpgradedAndComeBackOnlineWithTheirIccids)
{
    camsim::FleetOptions o;
    o.count = 7;
    o.firstCameraAddress = "127.1.60.1";
    o.rebootMs = 1000;
    WindowWorld w;
    StartWorld(w, o);
    QTemporaryDir dir;
    const std::string image = dir.filePath("IPC_V6.1.0.bin").toStdString();
    // 3 * 1024 * 1024 is 3,145,728 bytes, later compared with UpgradeBytes for each upgraded
    // camera.
    ASSERT_EQ(camsim::MakeFirmwareImage(image, "V6.1.0", 3 * 1024 * 1024), "");

    mfc::ScopedModalRecorder boxes;
    // Queued before previewBtn is clicked, so the dialog that click raises receives this path.
    boxes.QueueFile(QString::fromStdString(image));
    ASSERT_TRUE(w.Wnd().ClickControl("previewBtn"));
    // Rows 3 and 5 of seven; the per-row check further down names the same two rows.
    const std::vector<int> ticked = {3, 5};
    for (int row : ticked)
        w.Wnd().SearchList()->SetCheck(row, true);
    ASSERT_TRUE(w.Wnd().ClickControl("uploadFirewareBtn"));
    // Straight after the click, before the cameras reply, both ticked rows already show the
    // starting text in grey and are marked pending.
    for (int row : ticked) {
        EXPECT_EQ(w.Cell(row, 7), "开始上传固件:00%");
        EXPECT_EQ(Colour(w, row), kGrey);
        EXPECT_EQ(w.Wnd().Session().Table().records[size_t(row)]->upgradePending, 1);
    }
    // A second click while they upload skips them.
    ASSERT_TRUE(w.Wnd().ClickControl("uploadFirewareBtn"));

    // Every text seen on any poll is kept, so a short-lived progress text still counts after the
    // final text has replaced it.
    std::set<std::string> seen;
    std::set<uint32_t> progressColours;
    // Two or three digits, so percentages from 00% up to 100% match.
    const std::regex progress("开始上传文件: [0-9]{2,3}%");
    ASSERT_TRUE(WindowWorld::WaitFor([&] {
        bool done = true;
        for (int row : ticked) {
            const std::string text = w.Cell(row, 7);
            seen.insert(text);
            if (std::regex_match(text, progress))
                progressColours.insert(Colour(w, row));
            // The wait ends only when both ticked rows show the success text on the same poll.
            done = done && text == "固件更新成功";
        }
        return done;
    }, kUpgradeMs)) << w.Cell(3, 7) << " / " << w.Cell(5, 7);
    EXPECT_TRUE(boxes.Messages().isEmpty());
    bool sawProgress = false;
    for (const std::string& t : seen)
        sawProgress |= std::regex_match(t, progress);
    EXPECT_TRUE(sawProgress) << "progress texts show while the file goes";
    // Every progress sample was grey; red shows only once a row is finished.
    EXPECT_EQ(progressColours, std::set<uint32_t>{kGrey});

    // Unticked rows stay blank with no accepted upgrade; ticked rows turn red, clear the pending
    // flag, report the new version and received all 3,145,728 bytes.
    for (int row = 0; row < w.Rows(); ++row) {
        SCOPED_TRACE(row);
        const int cam = CameraOfRow(w, row);
        const bool upgraded = row == 3 || row == 5;
        EXPECT_EQ(w.Fleet().UpgradesAccepted(cam), upgraded ? 1 : 0);
        if (!upgraded) {
            EXPECT_EQ(w.Cell(row, 7), "");
            continue;
        }
        EXPECT_EQ(Colour(w, row), kRed);
        EXPECT_EQ(w.Wnd().Session().Table().records[size_t(row)]->upgradePending, 0);
        EXPECT_EQ(w.Fleet().Cameras()[size_t(cam)].firmwareVersion, "V6.1.0");
        EXPECT_EQ(w.Fleet().UpgradeBytes(cam), 3 * 1024 * 1024);
    }
    // The restarted cameras are online again and asked for their SIM once more.
    ASSERT_TRUE(WindowWorld::WaitFor([&] {
        for (int row : ticked)
            if (w.Fleet().ControlRequests(CameraOfRow(w, row)) < 2)
                return false;
        return true;
    }, kSettleMs));
    // A second control request from each restarted camera shows it came back; only after Settled
    // are the online text and ICCID in columns 6 and 5 read.
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return Settled(w); }, kSettleMs));
    for (int row : ticked) {
        const CameraSpec c = w.Fleet().Cameras()[size_t(CameraOfRow(w, row))];
        EXPECT_EQ(w.Cell(row, 6), "在线");
        EXPECT_EQ(w.Cell(row, 5), ShownIccid(c.iccid));
    }
}

TEST(UpgradeWindow, RefusedAndUnreadableUploadsShowTheFailure)
{
    camsim::FleetOptions o;
    o.count = 3;
    o.firstCameraAddress = "127.1.61.1";
    // The cameras are generated from a copy of the options that differs only in its seed, so o
    // reaches StartFleet unchanged.
    std::vector<CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 9; return x; }());
    cams[2].upgradeRefused = true;
    WindowWorld w;
    StartWorld(w, o, cams);
    QTemporaryDir dir;
    const std::string good = dir.filePath("good.bin").toStdString();
    ASSERT_EQ(camsim::MakeFirmwareImage(good, "V2.0.0", 200 * 1024), "");
    const std::string text = dir.filePath("notes.bin").toStdString();
    std::ofstream(text) << "not a firmware image";

    // Each case ticks only its own camera's row and types the path into editPath, so no file
    // dialog is involved.
    struct Case {
        const char* what;
        std::string path;
        int camera;
    } cases[] = {
        {"a path typed by hand to a missing file", dir.filePath("missing.bin").toStdString(), 0},
        {"a file that is not an image", text, 1},
        {"a camera that refuses uploads", good, 2},
    };
    mfc::ScopedModalRecorder boxes;
    CEditUI* edit = w.Wnd().GetPaintManager().FindControl<CEditUI>("editPath");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int row = w.RowOfSerial(cams[size_t(c.camera)].serialNo);
        ASSERT_GE(row, 0);
        for (int r = 0; r < w.Rows(); ++r)
            w.Wnd().SearchList()->SetCheck(r, r == row);
        edit->SetText(c.path);
        ASSERT_TRUE(w.Wnd().ClickControl("uploadFirewareBtn"));
        ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Cell(row, 7) == "上传文件失败!"; }, kSettleMs)) << w.Cell(row, 7);
        EXPECT_EQ(Colour(w, row), kRed);
        EXPECT_EQ(w.Wnd().Session().Table().records[size_t(row)]->upgradePending, 0);
        EXPECT_EQ(w.Cell(row, 6), "在线") << "a refusal keeps the camera online";

        // Event 15 then event 4: the reconnected camera keeps the failure text.
        w.Fleet().DropSession(c.camera);
        // After the dropped session the camera must log in a second time and the list settle; the
        // failure text must survive that reconnect.
        ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Fleet().LoginsAccepted(c.camera) >= 2 && Settled(w); },
                                         kSettleMs));
        EXPECT_EQ(w.Cell(row, 7), "上传文件失败!");
    }
    EXPECT_TRUE(boxes.Messages().isEmpty());
    // No case reached an accepted upgrade, not even the camera that refuses uploads.
    for (size_t i = 0; i < cams.size(); ++i)
        EXPECT_EQ(w.Fleet().UpgradesAccepted(int(i)), 0);
}

// A camera that takes the image and never comes back: the window gives the wait up at its
// limit with the reason, and a second upgrade says why it skips the camera.
TEST(UpgradeWindow, ACameraThatNeverComesBackIsGivenUpWithTheReason)
{
    camsim::FleetOptions o;
    o.count = 2;
    o.firstCameraAddress = "127.1.62.1";
    o.rebootMs = 300;
    std::vector<CameraSpec> cams = camsim::GenerateCameras([&] { auto x = o; x.seed = 12; return x; }());
    cams[1].upgradeNeverReturns = true;
    WindowWorld w;
    StartWorld(w, o, cams);
    // Cuts the restart wait to 300 ms, so the timeout text arrives well inside kUpgradeMs.
    w.Wnd().Session().Table().SetUpgradeRestartLimit(std::chrono::milliseconds(300));
    QTemporaryDir dir;
    const std::string image = dir.filePath("IPC_V4.0.0.bin").toStdString();
    ASSERT_EQ(camsim::MakeFirmwareImage(image, "V4.0.0", 256 * 1024), "");

    mfc::ScopedModalRecorder boxes;
    const int row = w.RowOfSerial(cams[1].serialNo);
    ASSERT_GE(row, 0);
    for (int r = 0; r < w.Rows(); ++r)
        w.Wnd().SearchList()->SetCheck(r, r == row);
    w.Wnd().GetPaintManager().FindControl<CEditUI>("editPath")->SetText(image);
    ASSERT_TRUE(w.Wnd().ClickControl("uploadFirewareBtn"));
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Cell(row, 7) == "等待设备重启超时,升级结果未知!"; }, kUpgradeMs))
        << w.Cell(row, 7);
    EXPECT_EQ(Colour(w, row), kRed);
    EXPECT_EQ(w.Wnd().Session().Table().records[size_t(row)]->upgradePending, 0);
    // The camera did take the image once before never coming back.
    EXPECT_EQ(w.Fleet().UpgradesAccepted(1), 1);

    // A second click does not retry: the skip text appears at once and the accepted count stays at
    // 1.
    ASSERT_TRUE(w.Wnd().ClickControl("uploadFirewareBtn"));
    EXPECT_EQ(w.Cell(row, 7), "设备升级后未重新上线,本次跳过!");
    EXPECT_EQ(Colour(w, row), kRed);
    EXPECT_EQ(w.Fleet().UpgradesAccepted(1), 1);
    EXPECT_TRUE(boxes.Messages().isEmpty());
}

}  // namespace
