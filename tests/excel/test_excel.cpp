// The workbook layer, checked by reading what it wrote with openpyxl.
#include "support/OddPackage.h"
#include "excel/Excel.h"
#include "excel/NewWorkbook.h"
#include "support/Workbooks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// kIccid20 and kIccid19 have 20 and 19 digits, more than a double holds exactly, so the tests
// check that they come back as text cells with every digit.
const std::string kIccid20 = "89860012345678901234";
const std::string kIccid19 = "8986001234567890123";

// The next row the exporter writes to: below the last used row, wherever the range starts.
int NextRow(excel::Worksheet& sheet)
{
    // UsedRange can fail, for example on a damaged worksheet. The test then records a non-fatal
    // failure, and NextRow returns 0 so that the row comparisons fail instead of dereferencing an
    // empty result.
    kestrel::Result<excel::Range> used = sheet.UsedRange();
    EXPECT_TRUE(used.ok()) << used.reason();
    // Row() is the first used row and Rows().Count() the number of used rows, so their sum is one
    // past the last used row. A range that starts at row 5 and spans 8 rows gives 13, as the
    // "from-row-5" case expects.
    return used ? static_cast<int>(used->Row() + used->Rows().Count()) : 0;
}

// A day file as the exporter makes it: "第一页" with the header and two ICCIDs.
void MakeOurs(const std::string& path)
{
    excel::Application app;
    excel::Workbook& book = app.GetWorkbooks().Add();
    excel::Worksheet* sheet = book.GetWorksheets().Item(1);
    ASSERT_TRUE(sheet->SetName("第一页").ok);
    // The text format is set on every cell before any value is written, so the header and the
    // ICCID are stored as strings.
    ASSERT_TRUE(sheet->Cells().SetNumberFormat("@").ok);
    ASSERT_TRUE(sheet->Cells().SetItem(1, 1, "ICCID").ok);
    ASSERT_TRUE(sheet->Cells().SetItem(2, 1, kIccid20).ok);
    // SaveCopyAs writes to the given path because a workbook made by Add has no file of its own
    // for Save to use.
    const kestrel::Outcome saved = book.SaveCopyAs(path);
    ASSERT_TRUE(saved.ok) << saved.reason;
}

TEST(ExcelNewWorkbook, TextCellsKeepEveryDigitAndTheSheetName)
{
    TempDir dir;
    const std::string path = dir / "new.xlsx";
    excel::Application app;
    excel::Workbook& book = app.GetWorkbooks().Add();
    // A new workbook starts with exactly one worksheet, named "Sheet1".
    ASSERT_EQ(book.GetWorksheets().Count(), 1);
    excel::Worksheet* sheet = book.GetWorksheets().Item(1);
    EXPECT_EQ(sheet->Name(), "Sheet1");
    // A name containing '/' is refused. The rename on the next line must still succeed.
    EXPECT_FALSE(sheet->SetName("a/b").ok);
    ASSERT_TRUE(sheet->SetName("第一页").ok);
    ASSERT_TRUE(sheet->Cells().SetNumberFormat("@").ok);
    ASSERT_TRUE(sheet->Cells().SetItem(1, 1, "ICCID").ok);
    ASSERT_TRUE(sheet->Cells().SetItem(2, 1, kIccid20).ok);
    ASSERT_TRUE(sheet->Cells().SetItem(3, 1, kIccid19).ok);
    // These bytes are refused for this one cell. Rows 1 to 3 are still written and saved.
    EXPECT_FALSE(sheet->Cells().SetItem(4, 1, "\xff\xfe").ok);
    // Save needs the file a workbook was opened from; only SaveCopyAs can write a workbook that
    // came from Add.
    EXPECT_FALSE(book.Save().ok) << "a new workbook has no file to save to";
    const kestrel::Outcome saved = book.SaveCopyAs(path);
    ASSERT_TRUE(saved.ok) << saved.reason;

    // The result is read back through testwb::Read, not through the layer itself, so a mistake
    // made on both the writing and reading side cannot hide.
    const auto sheets = testwb::Read(path);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "第一页");
    EXPECT_EQ(sheets[0].ColumnA(), (std::vector<std::string>{"ICCID", kIccid20, kIccid19}));
    for (const char* ref : {"A1", "A2", "A3"}) {
        // Type "s" means a string cell and "@" is the text number format. Both must hold for the
        // header as well as the two ICCIDs.
        EXPECT_EQ(sheets[0].At(ref).type, "s") << ref;
        EXPECT_EQ(sheets[0].At(ref).format, "@") << ref;
    }
}

TEST(ExcelNewWorkbook, AFullSheetRefusesTheNextRowWithoutWrappingAround)
{
    excel::Application app;
    excel::Worksheet* sheet = app.GetWorkbooks().Add().GetWorksheets().Item(1);
    // Row 1048576 is the last row a worksheet can have, so after this write the used range reaches
    // the end of the sheet.
    ASSERT_TRUE(sheet->Cells().SetItem(1048576, 1, "last").ok);
    kestrel::Result<excel::Range> used = sheet->UsedRange();
    ASSERT_TRUE(used.ok()) << used.reason();
    // The next-row sum is then 1048577, one past the limit. The following write must be refused,
    // not wrapped around to a low row.
    EXPECT_EQ(used->Row() + used->Rows().Count(), 1048577);
    const kestrel::Outcome full = sheet->Cells().SetItem(1048577, 1, kIccid20);
    // The refusal reason must contain "已满".
    EXPECT_NE(full.reason.find("已满"), std::string::npos) << full.reason;
    // A row at the int maximum is refused as well, this time through the Range returned by
    // UsedRange instead of Cells().
    EXPECT_FALSE(used->SetItem(2147483647, 1, kIccid20).ok);
}

// One append case. kind selects how the file is made: "ours" through MakeOurs, "sheet-last"
// through MakeOddPackage, anything else through testwb::Make. sheet is the expected name of the
// last worksheet, and nextRow the row NextRow must report for it.
struct AppendCase {
    const char* name;
    const char* kind;  // a workbook_tool.py kind, or "ours"
    const char* sheet;
    int nextRow;
};

class ExcelAppend : public ::testing::TestWithParam<AppendCase> {};

TEST_P(ExcelAppend, WritesBelowTheLastUsedRowAndKeepsEveryOtherPart)
{
    const AppendCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "day.xlsx";
    if (std::string(c.kind) == "ours")
        MakeOurs(path);
    else if (std::string(c.kind) == "sheet-last")
        testwb::MakeOddPackage(c.kind, path);
    else
        testwb::Make(c.kind, path);
    const auto before = testwb::Read(path);
    // Digests of every package part are taken now, so the end of the test can tell which parts the
    // two saves changed.
    const auto partsBefore = testwb::PartDigests(path);
    ASSERT_FALSE(before.empty());

    excel::Application app;
    const kestrel::Result<excel::Workbook*> opened = app.GetWorkbooks().Open(path);
    ASSERT_TRUE(opened.ok()) << opened.reason();
    excel::Workbook* book = *opened;
    excel::Worksheets& sheets = book->GetWorksheets();
    // The layer must count the same worksheets as openpyxl, so that Item(Count()) is the sheet
    // that before.back() describes.
    ASSERT_EQ(sheets.Count(), static_cast<int>(before.size()));
    excel::Worksheet* last = sheets.Item(sheets.Count());
    EXPECT_EQ(last->Name(), c.sheet);
    EXPECT_EQ(NextRow(*last), c.nextRow);
    // For a last sheet with no cells, such as "empty-last" where NextRow is expected to be 2, row
    // nextRow - 1 holds nothing, so the overwrite check is skipped.
    if (!before.back().cells.empty()) {
        EXPECT_FALSE(last->Cells().SetItem(c.nextRow - 1, 1, "x").ok) << "rows in use are never overwritten";
    }

    // Two saves from one open workbook: the second starts from what the first wrote.
    ASSERT_TRUE(last->Cells().SetNumberFormat("@").ok);
    ASSERT_TRUE(last->Cells().SetItem(c.nextRow, 1, kIccid20).ok);
    // A pending change makes Saved() false; the successful Save below makes it true again.
    EXPECT_FALSE(book->Saved());
    kestrel::Outcome saved = book->Save();
    ASSERT_TRUE(saved.ok) << saved.reason;
    EXPECT_TRUE(book->Saved());
    // After the first save the used range includes the new row, so the second ICCID goes one row
    // lower. This checks that the second save starts from what the first one wrote.
    EXPECT_EQ(NextRow(*last), c.nextRow + 1);
    ASSERT_TRUE(last->Cells().SetItem(c.nextRow + 1, 1, kIccid19).ok);
    saved = book->Save();
    ASSERT_TRUE(saved.ok) << saved.reason;

    const auto after = testwb::Read(path);
    ASSERT_EQ(after.size(), before.size());
    // The condition i + 1 < size leaves out the last sheet. Every other sheet must keep exactly
    // its cell count.
    for (size_t i = 0; i + 1 < before.size(); ++i)
        EXPECT_EQ(after[i].cells.size(), before[i].cells.size()) << after[i].name;
    const testwb::Sheet& sheet = after.back();
    const std::string ref = "A" + std::to_string(c.nextRow);
    const std::string ref2 = "A" + std::to_string(c.nextRow + 1);
    EXPECT_EQ(sheet.At(ref).value, kIccid20);
    EXPECT_EQ(sheet.At(ref).type, "s");
    EXPECT_EQ(sheet.At(ref).format, "@");
    EXPECT_EQ(sheet.At(ref2).value, kIccid19);
    // Exactly two cells are added, and the loop below checks that every cell that was there before
    // keeps its value.
    EXPECT_EQ(sheet.cells.size(), before.back().cells.size() + 2);
    for (const testwb::Cell& old : before.back().cells)
        EXPECT_EQ(sheet.At(old.ref).value, old.value) << old.ref;

    // Only the last worksheet's part and the styles part may differ.
    const auto partsAfter = testwb::PartDigests(path);
    // Neither save may add or drop a part; only the digests of existing parts may differ.
    ASSERT_EQ(partsAfter.size(), partsBefore.size());
    int changed = 0;
    for (const auto& [part, digest] : partsBefore) {
        if (partsAfter.at(part) == digest)
            continue;
        ++changed;
        // rfind(prefix, 0) == 0 tests for a prefix, so any worksheet part passes this check. The
        // count below limits how many parts may change.
        EXPECT_TRUE(part == "xl/styles.xml" || part.rfind("xl/worksheets/sheet", 0) == 0) << part;
    }
    // At most two parts change: the last worksheet and the styles. The styles need not change, so
    // fewer than two is also accepted.
    EXPECT_LE(changed, 2);
}

// The lambda turns each case's name field into the test name.
INSTANTIATE_TEST_SUITE_P(Cases, ExcelAppend,
                         ::testing::Values(AppendCase{"A1AndA2Used", "ours", "第一页", 3},
                                           AppendCase{"UsedRangeFromRow5", "from-row-5", "Sheet", 13},
                                           AppendCase{"ThreeSheetsFormulasStylesSharedStrings", "three-sheets",
                                                      "ICCID", 3},
                                           AppendCase{"EmptyLastSheet", "empty-last", "空", 2},
                                           AppendCase{"PrefixedNamespace", "prefixed", "Sheet", 3},
                                           // Only the archive's end is rewritten.
                                           AppendCase{"SheetStoredLast", "sheet-last", "Sheet", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExcelAppend, OtherSheetsOfAnOpenpyxlWorkbookStayByteForByte)
{
    TempDir dir;
    const std::string path = dir / "three.xlsx";
    testwb::Make("three-sheets", path);
    const auto before = testwb::PartDigests(path);
    excel::Application app;
    const kestrel::Result<excel::Workbook*> opened = app.GetWorkbooks().Open(path);
    ASSERT_TRUE(opened.ok()) << opened.reason();
    excel::Workbook* book = *opened;
    // Item(3) is the last of the three sheets that "three-sheets" makes.
    excel::Worksheet* last = book->GetWorksheets().Item(3);
    ASSERT_TRUE(last->Cells().SetNumberFormat("@").ok);
    ASSERT_TRUE(last->Cells().SetItem(NextRow(*last), 1, kIccid20).ok);
    ASSERT_TRUE(book->Save().ok);
    const auto after = testwb::PartDigests(path);
    // The other sheets, the shared strings, the workbook, the content types and the workbook
    // relationships stay byte for byte. So the new value and its format can only be in sheet3.xml
    // and styles.xml.
    for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml",
                             "xl/workbook.xml", "[Content_Types].xml", "xl/_rels/workbook.xml.rels"})
        EXPECT_EQ(after.at(part), before.at(part)) << part;
    EXPECT_NE(after.at("xl/worksheets/sheet3.xml"), before.at("xl/worksheets/sheet3.xml"));
    // openpyxl's styles have no text format: one is added, and used.
    EXPECT_NE(after.at("xl/styles.xml"), before.at("xl/styles.xml"));
}

// One unreadable-file case. make writes the broken file at the path. reason is a substring the
// refusal must contain; the default "" is found in any string, so those cases only require some
// non-empty reason.
struct BadFile {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* reason = "";  // a part of the reason the refusal must give
};

// Failures name the case, not its bytes.
void PrintTo(const BadFile& c, std::ostream* os)
{
    *os << c.name;
}

class ExcelUnreadable : public ::testing::TestWithParam<BadFile> {};

TEST_P(ExcelUnreadable, OpenRefusesWithAReasonAndLeavesTheFile)
{
    TempDir dir;
    const std::string path = dir / "bad.xlsx";
    GetParam().make(path);
    // The bytes are captured before Open, so the last check shows that a refusal writes nothing to
    // the file.
    const std::string bytes = testwb::Bytes(path);
    excel::Application app;
    kestrel::Result<excel::Workbook*> opened = app.GetWorkbooks().Open(path);
    // A refusal counts whether it comes from Open or, when Open succeeds, from reading the last
    // worksheet's used range.
    kestrel::Outcome status = opened.outcome();
    if (status.ok) {
        // Damage inside a worksheet shows when the worksheet is read.
        excel::Worksheets& sheets = (*opened)->GetWorksheets();
        status = sheets.Item(sheets.Count())->UsedRange().outcome();
    }
    EXPECT_FALSE(status.ok);
    EXPECT_FALSE(status.reason.empty());
    EXPECT_NE(status.reason.find(GetParam().reason), std::string::npos) << status.reason;
    // Each refusal reason is printed, so the run's output shows the message for every case.
    std::printf("%s: %s\n", GetParam().name, status.reason.c_str());
    EXPECT_EQ(testwb::Bytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExcelUnreadable,
    ::testing::Values(BadFile{"DamagedZip",
                              [](const std::string& path) {
                                  // A valid workbook cut to half its bytes. The archive's end is
                                  // lost, and Open must refuse it.
                                  MakeOurs(path);
                                  const std::string bytes = testwb::Bytes(path);
                                  // TempDir::Write replaces the file with the truncated bytes.
                                  TempDir::Write(path, bytes.substr(0, bytes.size() / 2));
                              }},
                      BadFile{"TextFile", [](const std::string& path) { TempDir::Write(path, "ICCID\n8986\n"); }},
                      BadFile{"EmptyFile", [](const std::string& path) { TempDir::Write(path, ""); }},
                      BadFile{"NoWorksheet", [](const std::string& path) { testwb::Make("no-sheets", path); }},
                      BadFile{"PartInflatesPastTheBound", [](const std::string& path) { testwb::Make("bomb", path); }},
                      BadFile{"EntityDeclarations", [](const std::string& path) { testwb::Make("doctype", path); }},
                      BadFile{"TooManyParts", [](const std::string& path) { testwb::Make("many-parts", path); }},
                      // Two entries for one part: whichever this layer took, a spreadsheet
                      // program may show the other.
                      BadFile{"OnePartStoredTwice",
                              [](const std::string& path) { testwb::MakeOddPackage("same-name", path); },
                              "部件 xl/worksheets/sheet1.xml 出现了两次"},
                      BadFile{"PartNamesDifferingOnlyInCase",
                              [](const std::string& path) { testwb::MakeOddPackage("case-variant", path); },
                              "xl/worksheets/Sheet1.xml 与 xl/worksheets/sheet1.xml"},
                      BadFile{"OneRelationshipIdForTwoParts",
                              [](const std::string& path) { testwb::MakeOddPackage("duplicate-id", path); },
                              "编号重复"},
                      BadFile{"LockedByAnotherProgram",
                              [](const std::string& path) {
                                  // The workbook itself is valid. Only the lock file written
                                  // beside it must make Open refuse.
                                  MakeOurs(path);
                                  const size_t slash = path.rfind('/');
                                  // substr(0, slash + 1) is the folder with its trailing slash, so
                                  // the lock file is ".~lock.bad.xlsx#" in the same folder.
                                  TempDir::Write(path.substr(0, slash + 1) + ".~lock." + path.substr(slash + 1) + "#",
                                                 "someone,host,home,01.01.2023 10:00;");
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExcelSave, RefusesWhenTheFileChangedOrIsHeldOpenAndLeavesItAsItWas)
{
    TempDir dir;
    const std::string path = dir / "day.xlsx";
    MakeOurs(path);
    excel::Application app;
    const kestrel::Result<excel::Workbook*> opened = app.GetWorkbooks().Open(path);
    ASSERT_TRUE(opened.ok()) << opened.reason();
    excel::Workbook* book = *opened;
    excel::Worksheet* sheet = book->GetWorksheets().Item(1);
    // An unsaved change, so that the Save calls below have something to write.
    ASSERT_TRUE(sheet->Cells().SetItem(NextRow(*sheet), 1, kIccid19).ok);

    // A lock file with the workbook's name in the same folder makes Save refuse. The reason must
    // name that lock file, and the file's bytes must stay unchanged.
    const std::string lock = dir / ".~lock.day.xlsx#";
    TempDir::Write(lock, "x");
    const std::string bytes = testwb::Bytes(path);
    kestrel::Outcome status = book->Save();
    EXPECT_NE(status.reason.find(".~lock.day.xlsx#"), std::string::npos) << status.reason;
    EXPECT_EQ(testwb::Bytes(path), bytes);
    ::unlink(lock.c_str());

    // Another program rewrote the file meanwhile: its content is not overwritten.
    MakeOurs(dir / "other.xlsx");
    // rename replaces the file under the open workbook with a different valid workbook. Save must
    // then fail and leave the other program's bytes in place.
    ASSERT_EQ(::rename((dir / "other.xlsx").c_str(), path.c_str()), 0);
    const std::string theirs = testwb::Bytes(path);
    status = book->Save();
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(testwb::Bytes(path), theirs);
}

}  // namespace

namespace {

// The child's end of the pipe to the test, for the probe.
int g_probeWrite = -1;
// g_stopAt is set only in the child, to the stage under test. StopAt compares each stage it is
// given against this name.
const char* g_stopAt = "";

// In the child: tells the test that the stage is reached, then waits to be killed.
void StopAt(const char* stage)
{
    // The layer calls the probe at every stage; only the stage under test stops the child.
    if (std::strcmp(stage, g_stopAt) != 0)
        return;
    const char reached = 1;
    // One byte through the pipe tells the parent the stage was reached. If the write fails, the
    // child exits with 3 instead of hanging.
    if (::write(g_probeWrite, &reached, 1) != 1)
        ::_exit(3);
    // pause is called in a loop because a caught signal can return from it. The child keeps
    // waiting until the parent's SIGKILL ends it.
    for (;;)
        ::pause();
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload, a missing folder gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

// The parameter is the stage name that StopAt waits for.
class ExcelKilled : public ::testing::TestWithParam<const char*> {};

// A process killed while it makes a new workbook leaves nothing behind: not in the workbook's
// folder, not in the temporary folder. The child stops at the stage under test and is killed.
TEST_P(ExcelKilled, WhileMakingANewWorkbookLeavesNoScratchFile)
{
    TempDir dir;
    const std::string folder = dir / "4GInfo";
    const std::string tmp = dir / "tmp";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_TRUE(std::filesystem::create_directory(tmp));
    int pipeFds[2];
    // The pipe is made before fork, so the child and the parent each hold both ends and then close
    // the end they don't use.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::alarm(120);  // never outlives a test that went wrong
        g_probeWrite = pipeFds[1];
        g_stopAt = GetParam();
        // newWorkbookProbe is called by the layer with a stage name while it makes a new workbook;
        // here it is StopAt.
        excel::newWorkbookProbe = StopAt;
        excel::Application app;
        excel::Workbook& book = app.GetWorkbooks().Add();
        excel::Worksheet* sheet = book.GetWorksheets().Item(1);
        (void)sheet->Cells().SetNumberFormat("@");
        // 20000 rows of text are written, so the save has real content in flight at the stage
        // where the child stops.
        for (int row = 1; row <= 20000; ++row)
            (void)sheet->Cells().SetItem(row, 1, "8986" + std::to_string(10000000000000000LL + row));
        const kestrel::Outcome saved = book.SaveCopyAs(folder + "/2023-01-09.xlsx");
        ::_exit(saved.ok ? 0 : 2);  // the probe never fired
    }
    ::close(pipeFds[1]);
    // poll waits up to 60 s for the child's byte. The stage counts as reached only when poll
    // returns 1 and one byte is read.
    pollfd reached{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&reached, 1, 60000);
    char byte = 0;
    const bool stopped = ready == 1 && ::read(pipeFds[0], &byte, 1) == 1;
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // waitpid reaps the child and gives its status, which the next two checks use.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(stopped) << "the child never reached the stage " << GetParam() << " (exit status " << status << ")";
    // The child must have died from the SIGKILL, not exited on its own with status 2 or 3.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Neither the workbook folder nor the child's TMPDIR may hold any file after the kill.
    EXPECT_EQ(Entries(folder), std::vector<std::string>{});
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stages, ExcelKilled,
                         ::testing::Values("part",   // libxlsxwriter has opened a part's scratch file
                                           "book"),  // the whole workbook stands in its scratch file
                         [](const auto& info) { return std::string(info.param); });
