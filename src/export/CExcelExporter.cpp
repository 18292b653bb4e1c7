#include "export/CExcelExporter.h"

#include "win/FolderPath.h"
#include "win/LocalDate.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace {

constexpr const char* kFolder = "4GInfo";
constexpr const char* kSheetName = "第一页";
constexpr const char* kHeader = "ICCID";

}  // namespace

CExcelExporter::CExcelExporter(const std::string& instancePath) : instancePath_(instancePath)
{
    clock = [] { return std::time(nullptr); };
}

CExcelExporter::~CExcelExporter() = default;

std::string CExcelExporter::WorkbookPathFor(std::time_t when) const
{
    return win::FolderPath(instancePath_).File(std::string(kFolder) + "/" + win::LocalDate("%Y-%m-%d", when) + ".xlsx");
}

kestrel::Outcome CExcelExporter::Report(const std::string& reason)
{
    std::string message = "导出失败:" + reason;
    // Within a pass each reason is gathered once: a hundred cameras, one message.
    if (inPass_ && reported_.insert(message).second)
        failures_.push_back(message);
    return kestrel::Outcome::Fail(std::move(message));
}

kestrel::Outcome CExcelExporter::OpenDay(const std::string& path)
{
    std::error_code ignored;  // a folder that cannot be made shows up as the write's failure
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);

    excel::Workbooks& books = application_.GetWorkbooks();
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        kestrel::Result<excel::Workbook*> book = books.Open(path);
        if (!book)
            return Report(book.reason());
        book_ = *book;
        bookIsNew_ = false;
    } else {
        excel::Workbook& book = books.Add();
        excel::Worksheet* sheet = book.GetWorksheets().Item(1);
        kestrel::Outcome made = sheet->SetName(kSheetName);
        if (made)
            made = sheet->Cells().SetNumberFormat("@");
        if (made)
            made = sheet->Cells().SetItem(1, 1, kHeader);
        if (!made) {
            books.Close(&book);
            return Report(made.reason);
        }
        book_ = &book;
        bookIsNew_ = true;
    }
    bookPath_ = path;
    return kestrel::Outcome::Ok();
}

kestrel::Outcome CExcelExporter::AppendIccid(std::string_view iccid)
{
    const std::string path = WorkbookPathFor(clock());
    if (book_ && path != bookPath_)
        (void)Commit();  // the day changed during the pass; a failure joins the pass's failures
    if (inPass_ && path == failedPath_)
        return kestrel::Outcome::Fail(failedWhy_);
    if (!book_) {
        if (kestrel::Outcome opened = OpenDay(path); !opened) {
            failedPath_ = path;
            failedWhy_ = opened.reason;
            return opened;
        }
    }

    excel::Worksheets& sheets = book_->GetWorksheets();
    excel::Worksheet* sheet = sheets.Item(sheets.Count());
    kestrel::Result<excel::Range> used = sheet->UsedRange();
    kestrel::Outcome appended = used.outcome();
    if (appended)
        appended = sheet->Cells().SetNumberFormat("@");
    if (!appended) {
        // The worksheet cannot be read: nothing of this workbook is written.
        application_.GetWorkbooks().Close(book_);
        book_ = nullptr;
        failedPath_ = path;
        waiting_ = 0;
        kestrel::Outcome failed = Report(appended.reason);
        failedWhy_ = failed.reason;
        return failed;
    }
    // The row after the last used one: the used range need not start at row 1.
    const std::int64_t row = used->Row() + used->Rows().Count();
    appended = sheet->Cells().SetItem(static_cast<int>(std::min<std::int64_t>(row, INT32_MAX)), 1, iccid);
    if (!appended) {
        // This ICCID is left out (a full sheet, a text that is not UTF-8); what the pass
        // appended before is written as usual.
        kestrel::Outcome failed = Report(appended.reason);
        if (!inPass_)
            (void)Commit();  // nothing is waiting: the workbook is only closed
        return failed;
    }
    ++waiting_;
    if (!inPass_)
        return Commit();
    return kestrel::Outcome::Ok();
}

kestrel::Outcome CExcelExporter::Commit()
{
    if (!book_)
        return kestrel::Outcome::Ok();
    if (waiting_ == 0) {
        // Nothing appended: the file is not written (a new day file is not made).
        application_.GetWorkbooks().Close(book_);
        book_ = nullptr;
        return kestrel::Outcome::Ok();
    }
    kestrel::Outcome saved;
    std::error_code error;
    if (bookIsNew_ && std::filesystem::exists(std::filesystem::symlink_status(bookPath_, error)))
        saved = kestrel::Outcome::Fail("文件 " + std::filesystem::path(bookPath_).filename().string() +
                                       " 在导出时被其他程序创建");
    else
        saved = bookIsNew_ ? book_->SaveCopyAs(bookPath_) : book_->Save();
    application_.GetWorkbooks().Close(book_);
    book_ = nullptr;
    const int written = waiting_;
    waiting_ = 0;
    if (!saved) {
        failedPath_ = bookPath_;
        kestrel::Outcome failed = Report(saved.reason);
        failedWhy_ = failed.reason;
        return failed;
    }
    exported_ += written;
    return kestrel::Outcome::Ok();
}

void CExcelExporter::BeginPass()
{
    inPass_ = true;
    exported_ = 0;
    failedPath_.clear();
    failedWhy_.clear();
    reported_.clear();
    failures_.clear();
}

ExportPass CExcelExporter::EndPass()
{
    (void)Commit();  // a failure joins the pass's failures
    ExportPass pass{exported_, std::move(failures_)};
    inPass_ = false;
    failedPath_.clear();
    failedWhy_.clear();
    reported_.clear();
    failures_.clear();
    exported_ = 0;
    return pass;
}
