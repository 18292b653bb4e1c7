// The exporter against real files: what it wrote, read back with openpyxl.
#include "support/FileAccess.h"
#include "support/OddPackage.h"
#include "export/CExcelExporter.h"
#include "support/Workbooks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kIccid20 = "89860012345678901234";
const std::string kIccid19 = "8986001234567890123";

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

class ExporterTest : public ::testing::Test {
protected:
    ExporterTest() : instance(dir.path() + "/"), exporter(instance)
    {
        exporter.clock = [this] { return now; };
    }

    // What the window does with the outcomes: a failure outside a pass is shown at once, a
    // pass's failures when the pass ends.
    kestrel::Outcome Append(std::string_view iccid)
    {
        kestrel::Outcome appended = exporter.AppendIccid(iccid);
        if (!appended) {
            EXPECT_EQ(appended.reason.rfind("导出失败:", 0), 0u) << appended.reason;
            if (!inPass)
                notices.push_back(appended.reason);
        }
        return appended;
    }
    void Begin()
    {
        exporter.BeginPass();
        inPass = true;
    }
    int End()
    {
        ExportPass pass = exporter.EndPass();
        inPass = false;
        notices.insert(notices.end(), pass.failures.begin(), pass.failures.end());
        return pass.exported;
    }

    std::string DayFile(const char* date) const { return instance + "4GInfo/" + date + ".xlsx"; }

    // Files of the workbook folder, so a leftover temporary file shows.
    std::vector<std::string> FolderFiles() const
    {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(instance + "4GInfo", error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    std::string instance;
    CExcelExporter exporter;
    std::time_t now = LocalTime(2023, 1, 9, 10, 0, 0);
    std::vector<std::string> notices;
    bool inPass = false;
};

TEST_F(ExporterTest, FirstExportOfTheDayMakesTheWorkbookAndLaterOnesAppendInCallOrder)
{
    // One call outside a pass is written at once.
    EXPECT_EQ(exporter.WorkbookPathFor(now), DayFile("2023-01-09"));
    ASSERT_TRUE(Append(kIccid20));
    auto sheets = testwb::Read(DayFile("2023-01-09"));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "第一页");
    EXPECT_EQ(sheets[0].ColumnA(), (std::vector<std::string>{"ICCID", kIccid20}));

    // A pass, with the same camera twice.
    Begin();
    EXPECT_TRUE(Append(kIccid19));
    EXPECT_TRUE(Append(kIccid20));
    EXPECT_TRUE(Append(kIccid20));
    EXPECT_EQ(End(), 3);
    sheets = testwb::Read(DayFile("2023-01-09"));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].ColumnA(), (std::vector<std::string>{"ICCID", kIccid20, kIccid19, kIccid20, kIccid20}));
    for (const testwb::Cell& cell : sheets[0].cells) {
        EXPECT_EQ(cell.type, "s") << cell.ref;
        EXPECT_EQ(cell.format, "@") << cell.ref;
    }
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(FolderFiles(), (std::vector<std::string>{"2023-01-09.xlsx"}));
}

TEST_F(ExporterTest, APassThatRunsPastMidnightGoesOnInTheNextDaysFile)
{
    const std::time_t before = LocalTime(2023, 1, 9, 23, 59, 59);
    const std::time_t after = LocalTime(2023, 1, 10, 0, 0, 1);
    Begin();
    now = before;
    EXPECT_TRUE(Append("89860000000000000001"));
    EXPECT_TRUE(Append("89860000000000000002"));
    now = after;
    EXPECT_TRUE(Append("89860000000000000003"));
    EXPECT_EQ(End(), 3);
    EXPECT_EQ(testwb::Read(DayFile("2023-01-09"))[0].ColumnA(2),
              (std::vector<std::string>{"89860000000000000001", "89860000000000000002"}));
    EXPECT_EQ(testwb::Read(DayFile("2023-01-10"))[0].ColumnA(2), (std::vector<std::string>{"89860000000000000003"}));
}

TEST_F(ExporterTest, AnIccidTheWorkbookCannotHoldIsLeftOutAndTheRestIsWritten)
{
    Begin();
    EXPECT_TRUE(Append(kIccid20));
    EXPECT_FALSE(Append("8986\xff\xfe"));
    EXPECT_FALSE(Append("\xc0\xaf"));
    EXPECT_TRUE(Append(kIccid19));
    EXPECT_EQ(End(), 2);
    ASSERT_EQ(notices.size(), 1u) << "one box for one reason";
    EXPECT_EQ(notices[0].rfind("导出失败:", 0), 0u);
    EXPECT_EQ(testwb::Read(DayFile("2023-01-09"))[0].ColumnA(), (std::vector<std::string>{"ICCID", kIccid20, kIccid19}));

    // Alone, outside a pass, on a new day: no file with a header only.
    now = LocalTime(2023, 1, 10, 8, 0, 0);
    EXPECT_FALSE(Append("\xff"));
    EXPECT_EQ(notices.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(DayFile("2023-01-10")));
    EXPECT_TRUE(Append(kIccid20));
    EXPECT_EQ(testwb::Read(DayFile("2023-01-10"))[0].ColumnA(), (std::vector<std::string>{"ICCID", kIccid20}));
}

struct Failure {
    const char* name;
    // Prepares the instance folder; the day file may or may not exist afterwards.
    std::function<void(const std::string& folder, const std::string& file)> make;
    bool dropPermissions = false;
};

// Failures name the case, not its bytes.
void PrintTo(const Failure& c, std::ostream* os)
{
    *os << c.name;
}

class ExporterFailure : public ExporterTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(ExporterFailure, OneMessageNothingCountedAndTheFileAsItWas)
{
    const std::string folder = instance + "4GInfo";
    const std::string file = DayFile("2023-01-09");
    std::filesystem::create_directories(folder);
    GetParam().make(folder, file);
    const bool existed = std::filesystem::exists(file);
    const std::string bytes = testwb::Bytes(file);
    const auto filesBefore = FolderFiles();
    {
        std::unique_ptr<ScopedPermissionChecks> checks;
        if (GetParam().dropPermissions)
            checks = std::make_unique<ScopedPermissionChecks>();
        Begin();
        // Within a pass a write failure shows only when the pass ends.
        for (int i = 0; i < 3; ++i)
            (void)Append(kIccid20);
        // The count a pass reports is what reached the file.
        EXPECT_EQ(End(), 0);
    }
    ::chmod(folder.c_str(), 0755);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("导出失败:", 0), 0u) << notices[0];
    EXPECT_GT(notices[0].size(), std::string("导出失败:").size());
    std::printf("%s: %s\n", GetParam().name, notices[0].c_str());
    EXPECT_EQ(std::filesystem::exists(file), existed);
    EXPECT_EQ(testwb::Bytes(file), bytes);
    EXPECT_EQ(FolderFiles(), filesBefore) << "no temporary file is left behind";
}

void MakeDayFile(const std::string& file)
{
    std::string instance = file.substr(0, file.rfind("4GInfo/"));
    CExcelExporter maker(instance);
    maker.clock = [] { return LocalTime(2023, 1, 9, 9, 0, 0); };
    ASSERT_TRUE(maker.AppendIccid(kIccid20));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExporterFailure,
    ::testing::Values(
        // Two entries for the worksheet part: the ICCIDs must not go into a copy that a
        // spreadsheet program does not show while the count says they were exported.
        Failure{"OnePartStoredTwice",
                [](const std::string&, const std::string& file) { testwb::MakeOddPackage("same-name", file); }},
        Failure{"PartNamesDifferingOnlyInCase",
                [](const std::string&, const std::string& file) { testwb::MakeOddPackage("case-variant", file); }},
        Failure{"DamagedZip",
                [](const std::string&, const std::string& file) {
                    MakeDayFile(file);
                    const std::string bytes = testwb::Bytes(file);
                    TempDir::Write(file, bytes.substr(0, bytes.size() - 30));
                }},
        Failure{"TextFileNamedXlsx",
                [](const std::string&, const std::string& file) { TempDir::Write(file, "89860012345678901234\n"); }},
        Failure{"WorkbookWithoutSheets",
                [](const std::string&, const std::string& file) { testwb::Make("no-sheets", file); }},
        Failure{"LockFileOfAnotherProgram",
                [](const std::string& folder, const std::string& file) {
                    MakeDayFile(file);
                    TempDir::Write(folder + "/.~lock.2023-01-09.xlsx#", "dealer,pc,/home/dealer,09.01.2023 09:30;");
                }},
        Failure{"ReadOnlyFolderNewFile", [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0555); },
                true},
        Failure{"ReadOnlyFolderExistingFile",
                [](const std::string& folder, const std::string& file) {
                    MakeDayFile(file);
                    ::chmod(folder.c_str(), 0555);
                },
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO in place of the day's workbook: opening it for reading would wait for a writer that
// never comes, with the window frozen. It is refused at once, with the reason.
TEST_F(ExporterTest, ADayFileThatIsAFifoIsRefusedWithoutWaiting)
{
    const std::string folder = instance + "4GInfo";
    const std::string file = DayFile("2023-01-09");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    auto exported = std::async(std::launch::async, [this] {
        Begin();
        (void)Append(kIccid20);
        return End();
    });
    if (exported.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Let the blocked open return (a reader and writer in one), so the test ends.
        const int release = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
        ADD_FAILURE() << "the export waited on the FIFO";
        exported.wait();
        ::close(release);
    }
    EXPECT_EQ(exported.get(), 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("不是普通文件(是命名管道)"), std::string::npos) << notices[0];
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(FolderFiles(), std::vector<std::string>{"2023-01-09.xlsx"});
}

}  // namespace
