// The export command of the main window, through the real window and the real exporter.
#include "mainwnd/CMainWnd.h"
#include "mfc/Modal.h"
#include "support/Workbooks.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Builds the real main window on a temporary instance folder with the exporter's clock fixed, so
// that DayFile names the same workbook an export writes.
class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The instance path ends in a slash because other paths are appended to it directly, such
        // as instance + "4GInfo".
        instance = home.path().toStdString() + "/";
        const char* source = std::getenv("KESTREL_SOURCE_DIR");
        ASSERT_TRUE(source);
        CPaintManagerUI::SetInstance(instance);
        CPaintManagerUI::SetResourcePath(std::string(source) + "/skin/");
        app.instancePath = instance;
        // With a fixed clock every export in a test goes to the same day file.
        app.exporter.clock = [] { return std::time_t(1673258400); };  // 2023-01-09 10:00 UTC
        wnd = new CMainWnd(app);
        ASSERT_TRUE(wnd->Create(nullptr, "", UI_WNDSTYLE_FRAME));
        // AddCamera inserts rows into the search list, so the list must exist before any test
        // runs.
        ASSERT_TRUE(wnd->SearchList());
    }

    void TearDown() override
    {
        if (wnd && wnd->GetHWND())
            delete wnd->GetHWND();
    }

    void AddCamera(const char* iccid, bool answered = true)
    {
        // The record's row is its index in the session table, so the list row and the record stay
        // aligned. answered = false leaves net4gValid at 0, and snprintf cuts the ICCID to the
        // size of its field.
        auto* record = new DeviceRecord{};
        record->row = static_cast<int>(wnd->Session().Table().records.size());
        record->net4gValid = answered ? 1 : 0;
        std::snprintf(record->net4g.ICCID, sizeof record->net4g.ICCID, "%s", iccid);
        wnd->SearchList()->InsertItem(record->row, 24);
        wnd->Session().Table().records.push_back(record);
    }

    // DayFile uses the exporter's own path rule with the fixed clock, so it always matches what
    // the export writes.
    std::string DayFile() const { return app.exporter.WorkbookPathFor(app.exporter.clock()); }

    QTemporaryDir home;
    std::string instance;
    CKestrelApp app;
    CMainWnd* wnd = nullptr;
    // The recorder collects the message boxes as text instead of showing them.
    mfc::ScopedModalRecorder boxes;
};

TEST_F(ExportCommandTest, ExportsEveryAnsweredCameraWithAnIccidInListOrderAndCountsThem)
{
    // Only answered cameras with a non-empty ICCID are exported: the first and the fourth, which
    // makes the count 2.
    AddCamera("89860000000000000001");
    AddCamera("89860000000000000002", false);  // no 4G answer yet
    AddCamera("");                              // answered without a SIM
    AddCamera("8986000000000000003");
    ASSERT_TRUE(wnd->ClickControl("export"));
    EXPECT_EQ(boxes.Messages(), QStringList{"提示: 导出完成,导出数量=2"});
    const auto sheets = testwb::Read(DayFile());
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].ColumnA(), (std::vector<std::string>{"ICCID", "89860000000000000001", "8986000000000000003"}));
}

TEST_F(ExportCommandTest, NothingToExportStillSaysSoAndWritesNothing)
{
    ASSERT_TRUE(wnd->ClickControl("export"));
    AddCamera("89860000000000000001", false);
    ASSERT_TRUE(wnd->ClickControl("export"));
    // Both clicks report a count of 0, the one with an empty table and the one with only an
    // unanswered camera, and neither creates the day file.
    EXPECT_EQ(boxes.Messages(), (QStringList{"提示: 导出完成,导出数量=0", "提示: 导出完成,导出数量=0"}));
    EXPECT_FALSE(std::filesystem::exists(DayFile()));
}

TEST_F(ExportCommandTest, AFailureIsShownOnceAndTheCountSaysWhatWasExported)
{
    for (int i = 0; i < 5; ++i)
        AddCamera("89860000000000000001");
    std::filesystem::create_directories(instance + "4GInfo");
    // The day file is text, so the export fails. The test expects one failure box, then a count of
    // 0 and the file left as it was.
    std::ofstream(DayFile()) << "not a workbook";
    ASSERT_TRUE(wnd->ClickControl("export"));
    const QStringList messages = boxes.Messages();
    ASSERT_EQ(messages.size(), 2) << messages.join("\n").toStdString();
    EXPECT_TRUE(messages[0].contains("导出失败:")) << messages[0].toStdString();
    EXPECT_EQ(messages[1], "提示: 导出完成,导出数量=0");
    EXPECT_EQ(testwb::Bytes(DayFile()), "not a workbook");
}

TEST_F(ExportCommandTest, HundredsOfCamerasGoIntoOneWorkbook)
{
    std::vector<std::string> expected{"ICCID"};
    for (int i = 0; i < 300; ++i) {
        char iccid[32];
        // "8986%016d" gives 20 digits; for i = 7 that is "8986" followed by fifteen zeros and 7.
        std::snprintf(iccid, sizeof iccid, "8986%016d", i);
        AddCamera(iccid);
        expected.push_back(iccid);
    }
    ASSERT_TRUE(wnd->ClickControl("export"));
    EXPECT_EQ(boxes.Messages(), QStringList{"提示: 导出完成,导出数量=300"});
    EXPECT_EQ(testwb::Read(DayFile())[0].ColumnA(), expected);
}

}  // namespace
