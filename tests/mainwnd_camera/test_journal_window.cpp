// The journal of the real main window against the simulated fleet on loopback: firmware
// upgrades recorded with the file's digest and the versions the cameras report, cameras seen
// with their SIMs, and what the list shows from the journal (the row's tooltip, the mark of a
// camera whose SIM is not the one last recorded).

#include "WindowWorld.h"

#include "camsim/FirmwareImage.h"
#include "journal/Journal.h"
#include "mainwnd/MainWndJournal.h"
#include "mainwnd/WindowJournal.h"
#include "mfc/Modal.h"
#include "support/JournalFixture.h"
#include "support/Process.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

using camsim::CameraSpec;

// The upper bound for the list to settle.
constexpr int kSettleMs = 20000;
// The upper bound for an upload to reach its outcome text.
constexpr int kUpgradeMs = 30000;
// The SIM column's text colour when nothing marks the camera.
constexpr uint32_t kGrey = 0xFFDCDCDC;

// The events of the window's journal once it has committed what it was given, read as
// another program reads them.
std::vector<journal::Event> Recorded(WindowWorld& w, const journal::Filter& filter)
{
    // With a journal, this waits until it reports everything it was given as recorded. Without
    // one, reading starts at once.
    if (w.Wnd().Journal()) {
        bool done = false;
        w.Wnd().Journal()->AfterRecorded([&done] { done = true; });
        EXPECT_TRUE(WindowWorld::WaitFor([&] { return done; }, kSettleMs));
    }
    // Opened under its own name, as a separate reader of the same folder.
    auto reader = journal::Journal::Open(w.Home(), "test");
    EXPECT_TRUE(reader) << reader.reason();
    std::vector<journal::Event> events;
    if (reader) {
        EXPECT_TRUE((*reader)->Query(filter, events).ok);
    }
    return events;
}

// SHA-256 of a file by the system's own tool: an oracle independent of the program's.
std::string Sha256Sum(const std::string& path)
{
    const testsupport::Finished sum = testsupport::RunProcess("/usr/bin/sha256sum", {path}, path + ".sha256sum");
    // A failure or short output yields empty, which the caller's 64-character check rejects.
    if (sum.status != 0 || sum.out.size() < 64)
        return {};
    // The first 64 characters are the hex digest.
    return sum.out.substr(0, 64);
}

TEST(JournalWindow, UpgradeOutcomesAreRecordedWithTheFileAndItsDigest)
{
    camsim::FleetOptions o;
    o.count = 3;
    o.firstCameraAddress = "127.1.62.1";
    o.rebootMs = 1000;
    o.seed = 21;
    std::vector<CameraSpec> cams = camsim::GenerateCameras(o);
    // Camera 2 refuses the upload. Camera 1 stays unchecked and must leave no event.
    cams[2].upgradeRefused = true;
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(o, cams), "");
    ASSERT_EQ(w.OpenWindow(), "");
    ASSERT_TRUE(w.Wnd().ClickControl("searchbtn"));
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return Settled(w); }, kSettleMs));
    // Fetched again after the start so that the addresses the fleet assigned are known.
    cams = w.Fleet().Cameras();   // with their addresses

    QTemporaryDir dir;
    const std::string image = dir.filePath("IPC_V6.1.0.bin").toStdString();
    // A file of 300 KiB plus 7 bytes, so the recorded size is checked exactly.
    ASSERT_EQ(camsim::MakeFirmwareImage(image, "V6.1.0", 300 * 1024 + 7), "");
    mfc::ScopedModalRecorder boxes;
    w.Wnd().GetPaintManager().FindControl<CEditUI>("editPath")->SetText(image);
    const int done = w.RowOfSerial(cams[0].serialNo);
    const int refused = w.RowOfSerial(cams[2].serialNo);
    w.Wnd().SearchList()->SetCheck(done, true);
    w.Wnd().SearchList()->SetCheck(refused, true);
    ASSERT_TRUE(w.Wnd().ClickControl("uploadFirewareBtn"));
    ASSERT_TRUE(WindowWorld::WaitFor(
        [&] { return w.Cell(done, 7) == "固件更新成功" && w.Cell(refused, 7) == "上传文件失败!"; }, kUpgradeMs))
        << w.Cell(done, 7) << " / " << w.Cell(refused, 7);

    journal::Filter upgrades;
    upgrades.kind = journal::Kind::Upgrade;
    std::vector<journal::Event> events = Recorded(w, upgrades);
    // Exactly two upgrade events in no fixed order; the swap puts camera 0's first.
    ASSERT_EQ(events.size(), 2u);
    if (events[0].camera.serial != cams[0].serialNo)
        std::swap(events[0], events[1]);
    const std::string sha = Sha256Sum(image);
    ASSERT_EQ(sha.size(), 64u);
    // Event 0 is checked against camera 0, and event 1 against camera 2.
    for (int i : {0, 1}) {
        const journal::Event& e = events[size_t(i)];
        const CameraSpec& c = cams[size_t(i == 0 ? 0 : 2)];
        SCOPED_TRACE(c.serialNo);
        EXPECT_EQ(e.camera.serial, c.serialNo);
        EXPECT_EQ(e.camera.cloudId, c.p2pId);
        EXPECT_EQ(e.camera.address, c.ipAddress);
        EXPECT_EQ(e.camera.iccid, ShownIccid(c.iccid));
        EXPECT_EQ(e.file, "IPC_V6.1.0.bin");
        EXPECT_EQ(e.sha256, sha);
        EXPECT_EQ(e.size, 300 * 1024 + 7);
        EXPECT_EQ(e.versionBefore, "V1.0.0") << "the version the camera's 4G answer named";
        EXPECT_EQ(e.instance, "kestrel");
    }
    EXPECT_TRUE(events[0].ok);
    EXPECT_EQ(events[0].message, "固件更新成功");
    EXPECT_FALSE(events[1].ok);
    EXPECT_EQ(events[1].message, "上传文件失败!");
    EXPECT_TRUE(events[1].versionAfter.empty());

    // A second command with a file that cannot be read: the outcome is recorded all the same,
    // without a digest.
    const std::string missing = dir.filePath("missing.bin").toStdString();
    w.Wnd().GetPaintManager().FindControl<CEditUI>("editPath")->SetText(missing);
    // Only the refused camera stays checked.
    w.Wnd().SearchList()->SetCheck(done, false);
    ASSERT_TRUE(w.Wnd().ClickControl("uploadFirewareBtn"));
    // The progress text must reset first, so the failure waited for next belongs to this command
    // and is not the one left over from the first.
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Cell(refused, 7) == "开始上传固件:00%"; }, kUpgradeMs));
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return w.Cell(refused, 7) == "上传文件失败!"; }, kUpgradeMs));
    events = Recorded(w, upgrades);
    // events[0] is the new event, so the query lists it before the two earlier ones.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].file, "missing.bin");
    EXPECT_EQ(events[0].sha256, "");
    EXPECT_FALSE(events[0].ok);
    // Neither command raised a message box.
    EXPECT_TRUE(boxes.Messages().isEmpty()) << boxes.Messages().join('|').toStdString();
}

TEST(JournalWindow, TheListShowsWhatTheJournalKnowsOfEachCamera)
{
    camsim::FleetOptions o;
    o.count = 3;
    o.firstCameraAddress = "127.1.63.1";
    o.seed = 22;
    WindowWorld w;
    ASSERT_EQ(w.StartFleet(o, camsim::GenerateCameras(o)), "");
    const std::vector<CameraSpec> cams = w.Fleet().Cameras();
    // A SIM that differs from camera 0's, recorded as its last one so the window sees a swap.
    const std::string oldSim = "89860000000000009999";
    {
        // What an earlier run recorded: camera 0 with another SIM, reported; camera 1 with its
        // own SIM, upgraded; camera 2 never.
        auto opened = journal::Journal::Open(w.Home(), "kestrel");
        ASSERT_TRUE(opened) << opened.reason();
        // j is closed at the end of this block, before the window opens the journal.
        const std::unique_ptr<journal::Journal> j = std::move(opened).value();
        using journal_fixture::December;
        journal::Event e;
        e.time = December(14, 9, 0);
        e.kind = journal::Kind::Seen;
        e.camera = {cams[0].serialNo, cams[0].p2pId, cams[0].ipAddress, oldSim};
        e.ok = true;
        ASSERT_TRUE(j->Record(e).ok);
        e.time = December(14, 9, 5);
        e.kind = journal::Kind::Report;
        e.message = "提交成功";
        e.account = "dealer7";
        ASSERT_TRUE(j->Record(e).ok);
        journal::Event u;
        u.time = December(10, 11, 0);
        u.kind = journal::Kind::Upgrade;
        u.camera = {cams[1].serialNo, cams[1].p2pId, cams[1].ipAddress, ShownIccid(cams[1].iccid)};
        u.ok = true;
        u.file = "IPC_V5.2.0.bin";
        u.versionBefore = "V5.1.0";
        u.versionAfter = "V5.2.0";
        ASSERT_TRUE(j->Record(u).ok);
        // Camera 1 is also recorded as seen with its own SIM, so no swap is expected for it.
        journal::Event seen = u;
        seen.kind = journal::Kind::Seen;
        ASSERT_TRUE(j->Record(seen).ok);
    }
    ASSERT_EQ(w.OpenWindow(), "");
    ASSERT_TRUE(w.Wnd().ClickControl("searchbtn"));
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return Settled(w); }, kSettleMs));
    const int swapped = w.RowOfSerial(cams[0].serialNo);
    const int upgraded = w.RowOfSerial(cams[1].serialNo);
    const int fresh = w.RowOfSerial(cams[2].serialNo);
    CListExUI& list = *w.Wnd().SearchList();
    // The mark and the tooltips come from the journal after the list settles, so they are waited
    // for separately.
    ASSERT_TRUE(WindowWorld::WaitFor([&] {
        return list.GetItemTextColor(swapped, 5) == kIccidChangedColour && !w.Wnd().RowToolTip(upgraded).empty();
    }, kSettleMs));
    EXPECT_EQ(w.Cell(swapped, 5), ShownIccid(cams[0].iccid));
    // The rows that are not marked keep the plain grey.
    EXPECT_EQ(list.GetItemTextColor(upgraded, 5), kGrey);
    EXPECT_EQ(list.GetItemTextColor(fresh, 5), kGrey);

    // The swapped row names the old ICCID, with the last report and its account on a second line.
    // The upgraded row names the version after; a camera never recorded has no tooltip.
    EXPECT_EQ(w.Wnd().RowToolTip(swapped), "SIM卡已更换，原ICCID " + oldSim + "\n2026-12-14 提交成功 到账户 dealer7");
    EXPECT_EQ(w.Wnd().RowToolTip(upgraded), "固件 V5.2.0 2026-12-10");
    EXPECT_EQ(w.Wnd().RowToolTip(fresh), "");

    // The tooltip a pointer resting on the row brings up.
    QTableView* view = list.GetView();
    // The view must be shown for visualRect and the tooltip to work.
    w.Wnd().GetHWND()->show();
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return view->isVisible(); }, kSettleMs));
    const QPoint at = view->visualRect(view->model()->index(swapped, 3)).center();
    // The help event a resting pointer would send, placed at the centre of the swapped row's
    // serial cell.
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view->viewport(), &help);
    EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString("原ICCID " + oldSim))) << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("提交成功 到账户 dealer7")));

    // The sightings are recorded with the SIMs the cameras answered with, and the swap too.
    journal::Filter changes;
    changes.kind = journal::Kind::IccidChange;
    // Only camera 0 produced an IccidChange, carrying both its new SIM and the one before.
    const std::vector<journal::Event> swaps = Recorded(w, changes);
    ASSERT_EQ(swaps.size(), 1u);
    EXPECT_EQ(swaps[0].camera.serial, cams[0].serialNo);
    EXPECT_EQ(swaps[0].camera.iccid, ShownIccid(cams[0].iccid));
    EXPECT_EQ(swaps[0].previousIccid, oldSim);
    // Each camera has a Seen event under its current shown ICCID, camera 2 included, though the
    // earlier run never recorded it.
    for (const CameraSpec& c : cams) {
        SCOPED_TRACE(c.serialNo);
        journal::Filter f;
        f.kind = journal::Kind::Seen;
        f.iccid = ShownIccid(c.iccid);
        const std::vector<journal::Event> seen = Recorded(w, f);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].camera.serial, c.serialNo);
        EXPECT_EQ(seen[0].camera.cloudId, c.p2pId);
        EXPECT_EQ(seen[0].camera.address, c.ipAddress);
    }
}

}  // namespace
