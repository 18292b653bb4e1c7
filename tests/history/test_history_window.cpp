// The history window on the shared journal fixture: its filters find what kestrel-cli history
// finds with the same filters, its export is read back by openpyxl, bad dates are told.

#include "mainwnd/CHistoryWnd.h"
#include "mainwnd/WindowJournal.h"
#include "mfc/Modal.h"
#include "support/JournalFixture.h"
#include "support/Workbooks.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using journal_fixture::FixtureKey;

// Maps each event to its fixture key in the window's order, so a whole result can be compared with
// a case's expected keys in one EXPECT_EQ.
std::vector<std::string> Keys(const std::vector<journal::Event>& events)
{
    std::vector<std::string> keys;
    for (const journal::Event& e : events)
        keys.push_back(FixtureKey(e));
    return keys;
}

// Keeps the ids in order, because ids rather than keys are what kestrel-cli's JSON output gives
// back, so this is the side compared with CliIds.
std::vector<int64_t> Ids(const std::vector<journal::Event>& events)
{
    std::vector<int64_t> ids;
    for (const journal::Event& e : events)
        ids.push_back(e.id);
    return ids;
}

// kestrel-cli history with these options, as JSON; the ids of the events it printed.
std::vector<int64_t> CliIds(const std::vector<std::string>& options)
{
    // kestrel-cli is found under the build tree this variable names; without it the test fails but
    // goes on, and the empty list then differs from any non-empty window result.
    const char* bin = std::getenv("KESTREL_BINARY_DIR");
    if (!bin) {
        ADD_FAILURE() << "KESTREL_BINARY_DIR is not set";
        return {};
    }
    std::vector<std::string> args{"history", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<int64_t> ids;
    // Runs `kestrel-cli history --json` with the given options and reads each printed object's
    // "id" as a 64-bit integer, keeping the program's order.
    for (const Json::Value& e : testwb::ParseJson(testwb::RunProgram(std::string(bin) + "/bin/kestrel-cli", args)))
        ids.push_back(e["id"].asInt64());
    return ids;
}

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        folder = home.path().toStdString();
        std::string notice, error;
        {
            // The writer lives only in this scope, so it is closed before WindowJournal opens the
            // same folder as the "kestrel" instance; extraEvents, pushed by a subclass before
            // calling SetUp, are recorded after the fixture's events.
            auto j = journal::Journal::Open(folder, "fixture", &notice);
            ASSERT_TRUE(j) << j.reason();
            ASSERT_TRUE(journal_fixture::FillJournalFixture(**j, &error)) << error;
            for (journal::Event& e : extraEvents)
                ASSERT_TRUE((*j)->Record(e).ok);
        }
        auto opened = WindowJournal::Open(folder, "kestrel", &notice);
        ASSERT_TRUE(opened) << opened.reason();
        journal = std::move(opened).value();
        wnd = std::make_unique<CHistoryWnd>(*journal, nullptr);
        wnd->show();   // shows every event at once
        // Showing starts a query; waiting here lets every test begin from the finished unfiltered
        // result.
        WaitIdle();
    }

    void TearDown() override
    {
        // The window goes first because it was built on a reference to *journal.
        wnd.reset();
        journal.reset();
    }

    void WaitIdle()
    {
        QElapsedTimer clock;
        clock.start();
        // Pumps the event loop in 20 ms slices while the window reports Busy, for at most 30 s;
        // the assert after the loop fails the test if the query or export never finished.
        while (wnd->Busy() && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(wnd->Busy());
    }

    template <class T>
    T* Find(const char* name)
    {
        // A child that cannot be found by this object name is reported with the name, and a null
        // pointer comes back.
        T* widget = wnd->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    // Sets the controls as a dealer would for this filter.
    void SetControls(const journal::Filter& f)
    {
        Find<QLineEdit>("serialFilter")->setText(QString::fromStdString(f.serial));
        Find<QLineEdit>("iccidFilter")->setText(QString::fromStdString(f.iccid));
        QComboBox* kind = Find<QComboBox>("kindFilter");
        // Index 0 stands for no kind; otherwise the item whose data is the kind's name is chosen.
        kind->setCurrentIndex(f.kind ? kind->findData(QString::fromLatin1(journal::KindName(*f.kind))) : 0);
        // With no outcome filter index 0 is chosen, with ok=true index 1, with ok=false index 2.
        Find<QComboBox>("outcomeFilter")->setCurrentIndex(!f.ok ? 0 : *f.ok ? 1 : 2);
        Find<QLineEdit>("sinceFilter")->setText(QString::fromStdString(f.since));
        Find<QLineEdit>("untilFilter")->setText(QString::fromStdString(f.until));
    }

    QTemporaryDir home;
    std::string folder;
    std::vector<journal::Event> extraEvents;
    std::unique_ptr<WindowJournal> journal;
    std::unique_ptr<CHistoryWnd> wnd;
};

TEST_F(HistoryWindowTest, FiltersFindWhatKestrelCliHistoryFinds)
{
    // The unfiltered window shows all 13 fixture events.
    EXPECT_EQ(Find<QLabel>("countLabel")->text(), QStringLiteral("共 13 条"));
    int compared = 0;
    for (const journal_fixture::FilterCase& c : journal_fixture::JournalFilterCases()) {
        if (c.filter.limit != 0)
            continue;  // the window shows the newest events of every filter; it has no limit of its own
        SCOPED_TRACE(c.name);
        SetControls(c.filter);
        Find<QPushButton>("queryBtn")->click();
        WaitIdle();
        // One result is checked three ways: the listed events, Matching's count and the count
        // label's text.
        EXPECT_EQ(Keys(wnd->Events()), c.expected);
        EXPECT_EQ(wnd->Matching(), static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(Find<QLabel>("countLabel")->text(), QStringLiteral("共 %1 条").arg(c.expected.size()));

        // Builds the CLI options from the same filter, one flag pair for each field that is set;
        // for example ok=false adds "--outcome failed", and an unset ok adds no --outcome.
        std::vector<std::string> options = {"--home", folder};
        if (!c.filter.serial.empty())
            options.insert(options.end(), {"--serial", c.filter.serial});
        if (!c.filter.iccid.empty())
            options.insert(options.end(), {"--iccid", c.filter.iccid});
        if (c.filter.kind)
            options.insert(options.end(), {"--kind", journal::KindName(*c.filter.kind)});
        if (c.filter.ok)
            options.insert(options.end(), {"--outcome", *c.filter.ok ? "ok" : "failed"});
        if (!c.filter.since.empty())
            options.insert(options.end(), {"--since", c.filter.since});
        if (!c.filter.until.empty())
            options.insert(options.end(), {"--until", c.filter.until});
        // The window and the CLI must list the same ids in the same order.
        EXPECT_EQ(Ids(wnd->Events()), CliIds(options));
        ++compared;
    }
    // Makes sure enough limit-free cases were actually compared, so the loop cannot pass without
    // checking anything.
    EXPECT_GE(compared, 10);
}

// The export takes the window's filter, not only what the table shows; each cell is text.
TEST_F(HistoryWindowTest, ExportWritesTheFilteredEventsAsTextCells)
{
    // Records message boxes and file requests instead of showing them; QueueFile supplies the path
    // the save dialog returns.
    mfc::ScopedModalRecorder boxes;
    const std::string path = home.filePath("history.xlsx").toStdString();
    journal::Filter f;
    f.serial = "SN-A";
    SetControls(f);
    boxes.QueueFile(QString::fromStdString(path));
    Find<QPushButton>("exportBtn")->click();
    WaitIdle();
    ASSERT_EQ(boxes.FileRequests().size(), 1u);
    EXPECT_EQ(boxes.FileRequests()[0].kind, mfc::FileDialogRequest::Kind::Save);
    // Query is never clicked, so the table still holds all 13 events; an export count of 6 shows
    // the export used the controls' serial filter.
    EXPECT_EQ(boxes.Messages(), QStringList{QStringLiteral("提示: 导出完成,导出数量=6\n") + QString::fromStdString(path)});

    const std::vector<testwb::Sheet> sheets = testwb::Read(path);
    ASSERT_EQ(sheets.size(), 1u);
    const testwb::Sheet& sheet = sheets[0];
    EXPECT_EQ(sheet.name, "历史记录");
    EXPECT_EQ(sheet.At("A1").value, "时间");
    EXPECT_EQ(sheet.At("E1").value, "序列号");
    EXPECT_EQ(sheet.At("H1").value, "ICCID");
    // Newest first: the report of 12-10 to dealer9 with the new SIM, down to the first sighting.
    const std::vector<std::string> times = sheet.ColumnA(2);
    ASSERT_EQ(times.size(), 6u);
    EXPECT_EQ(times.front(), journal::LocalDateTime(journal_fixture::December(10, 8, 40)));
    EXPECT_EQ(times.back(), journal::LocalDateTime(journal_fixture::December(1, 9, 0)));
    struct Expected {
        const char* ref;
        const char* value;
    } cells[] = {
        {"B2", "上报平台"}, {"C2", "成功"}, {"E2", "SN-A"}, {"H2", "89860000000000000A2"}, {"I2", "dealer9"},
        {"B3", "更换SIM卡"}, {"T3", "89860000000000000A1"},
        {"B5", "固件升级"}, {"L5", "IPC_V5.2.0.bin"}, {"N5", "8388608"}, {"O5", "V5.1.0"}, {"P5", "V5.2.0"},
        {"M5", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
        {"H7", "89860000000000000A1"}, {"U7", "fixture"},
    };
    for (const Expected& e : cells) {
        SCOPED_TRACE(e.ref);
        const testwb::Cell cell = sheet.At(e.ref);
        EXPECT_EQ(cell.value, e.value);
        // Every cell must be a shared-string cell with the "@" text format, so a number-like value
        // such as N5's 8388608 is kept as text.
        EXPECT_EQ(cell.type, "s") << "a text cell";
        EXPECT_EQ(cell.format, "@");
    }
}

// Adds one event on 16 December whose texts look like formulas, hold control characters or start
// with zeros, before the base SetUp records it.
class HostileHistoryTest : public HistoryWindowTest {
protected:
    void SetUp() override
    {
        journal::Event e;
        e.time = journal_fixture::December(16, 10, 0);
        e.kind = journal::Kind::Report;
        e.camera = {"=1+2", "@SUM(A1)", "127.0.1.9", "0089860000000000001"};
        // Holds a bell and an escape character; the expected D2 value shows each one turned into a
        // space.
        e.message = "上传失败：=HYPERLINK(\"http://127.0.0.1/\")\x07\x1b[2J";
        e.partnerMessage = "-cmd|' /C calc'!A0";
        extraEvents.push_back(e);
        HistoryWindowTest::SetUp();
    }
};

// What a camera or the partner service sent stays text in the workbook: no formula, no
// control character, the leading zeros of a number-like text kept.
TEST_F(HostileHistoryTest, OutsideTextsStayPlainTextCells)
{
    mfc::ScopedModalRecorder boxes;
    const std::string path = home.filePath("hostile.xlsx").toStdString();
    journal::Filter f;
    // Filtering from 16 December makes the added event the newest exported one, so it lands in row
    // 2.
    f.since = "2026-12-16";
    SetControls(f);
    boxes.QueueFile(QString::fromStdString(path));
    Find<QPushButton>("exportBtn")->click();
    WaitIdle();
    // Only the completion box may appear.
    ASSERT_EQ(boxes.Messages().size(), 1);
    const testwb::Sheet sheet = testwb::Read(path).at(0);
    struct Expected {
        const char* ref;
        std::string value;
    } cells[] = {
        {"E2", "=1+2"},
        {"F2", "@SUM(A1)"},
        {"H2", "0089860000000000001"},
        {"D2", "上传失败：=HYPERLINK(\"http://127.0.0.1/\")  [2J"},
        {"K2", "-cmd|' /C calc'!A0"},
    };
    for (const Expected& e : cells) {
        SCOPED_TRACE(e.ref);
        EXPECT_EQ(sheet.At(e.ref).value, e.value);
        EXPECT_EQ(sheet.At(e.ref).type, "s");
    }
}

TEST_F(HistoryWindowTest, ABadDateOrRangeIsToldAndNothingIsQueried)
{
    struct Case {
        const char* since;
        const char* until;
        const char* box;
    } cases[] = {
        {"2026-13-01", "", "提示: 日期应写作 YYYY-MM-DD，例如 2026-12-14"},
        {"", "14.12.2026", "提示: 日期应写作 YYYY-MM-DD，例如 2026-12-14"},
        {"2026-02-30", "", "提示: 日期应写作 YYYY-MM-DD，例如 2026-12-14"},
        {"2026-12-15", "2026-12-14", "提示: 起始日期不能晚于结束日期"},
    };
    // Each case gets its own recorder, so boxes from the previous case do not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since + std::string(" ") + c.until);
        mfc::ScopedModalRecorder boxes;
        Find<QLineEdit>("sinceFilter")->setText(QString::fromUtf8(c.since));
        Find<QLineEdit>("untilFilter")->setText(QString::fromUtf8(c.until));
        Find<QPushButton>("queryBtn")->click();
        // No WaitIdle here: a bad date must be refused at once, before any query starts.
        EXPECT_FALSE(wnd->Busy());
        EXPECT_EQ(boxes.Messages(), QStringList{QString::fromUtf8(c.box)});
        // The 13 events loaded in SetUp stay, since no query replaced them.
        EXPECT_EQ(wnd->Events().size(), 13u) << "the last result stays";
        // Export reads the same bad dates and must refuse them before asking for a file.
        Find<QPushButton>("exportBtn")->click();
        EXPECT_TRUE(boxes.FileRequests().empty()) << "no file is asked for";
    }
}

}  // namespace
