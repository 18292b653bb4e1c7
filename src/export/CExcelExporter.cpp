#include "export/CExcelExporter.h"

#include "mfc/Modal.h"
#include "win/FolderPath.h"
#include "win/LocalDate.h"

#include <QString>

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
    notice = [](const std::string& text) { mfc::AfxMessageBox(QString::fromStdString(text)); };
}

CExcelExporter::~CExcelExporter() = default;

std::string CExcelExporter::WorkbookPathFor(std::time_t when) const
{
    return win::FolderPath(instancePath_).File(std::string(kFolder) + "/" + win::LocalDate("%Y-%m-%d", when) + ".xlsx");
}

void CExcelExporter::Report(const std::string& reason)
{
    // Within a pass each reason is shown once: a hundred cameras, one box.
    if (inPass_ && !reported_.insert(reason).second)
        return;
    if (notice)
        notice("导出失败:" + reason);
}

bool CExcelExporter::OpenDay(const std::string& path)
{
    std::error_code ignored;  // a folder that cannot be made shows up as the write's failure
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);

    excel::Workbooks& books = application_.GetWorkbooks();
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        excel::Workbook* book = nullptr;
        if (const excel::Status status = books.Open(path, book); !status.ok()) {
            Report(status.error);
            return false;
        }
        book_ = book;
        bookIsNew_ = false;
    } else {
        excel::Workbook& book = books.Add();
        excel::Worksheet* sheet = book.GetWorksheets().Item(1);
        excel::Status status = sheet->SetName(kSheetName);
        if (status.ok())
            status = sheet->Cells().SetNumberFormat("@");
        if (status.ok())
            status = sheet->Cells().SetItem(1, 1, kHeader);
        if (!status.ok()) {
            books.Close(&book);
            Report(status.error);
            return false;
        }
        book_ = &book;
        bookIsNew_ = true;
    }
    bookPath_ = path;
    return true;
}

bool CExcelExporter::AppendIccid(std::string_view iccid)
{
    const std::string path = WorkbookPathFor(clock());
    if (book_ && path != bookPath_)
        Commit();  // the day changed during the pass
    if (inPass_ && path == failedPath_)
        return false;
    if (!book_ && !OpenDay(path)) {
        failedPath_ = path;
        return false;
    }

    excel::Worksheets& sheets = book_->GetWorksheets();
    excel::Worksheet* sheet = sheets.Item(sheets.Count());
    excel::Range used(sheet->Cells());
    excel::Status status = sheet->UsedRange(used);
    if (status.ok())
        status = sheet->Cells().SetNumberFormat("@");
    if (!status.ok()) {
        // The worksheet cannot be read: nothing of this workbook is written.
        application_.GetWorkbooks().Close(book_);
        book_ = nullptr;
        failedPath_ = path;
        waiting_ = 0;
        Report(status.error);
        return false;
    }
    // The row after the last used one: the used range need not start at row 1.
    const std::int64_t row = used.Row() + used.Rows().Count();
    status = sheet->Cells().SetItem(static_cast<int>(std::min<std::int64_t>(row, INT32_MAX)), 1, iccid);
    if (!status.ok()) {
        // This ICCID is left out (a full sheet, a text that is not UTF-8); what the pass
        // appended before is written as usual.
        Report(status.error);
        if (!inPass_)
            Commit();
        return false;
    }
    ++waiting_;
    if (!inPass_)
        return Commit();
    return true;
}

bool CExcelExporter::Commit()
{
    if (!book_)
        return true;
    if (waiting_ == 0) {
        // Nothing appended: the file is not written (a new day file is not made).
        application_.GetWorkbooks().Close(book_);
        book_ = nullptr;
        return true;
    }
    excel::Status status;
    std::error_code error;
    if (bookIsNew_ && std::filesystem::exists(std::filesystem::symlink_status(bookPath_, error)))
        status.error = "文件 " + std::filesystem::path(bookPath_).filename().string() + " 在导出时被其他程序创建";
    else
        status = bookIsNew_ ? book_->SaveCopyAs(bookPath_) : book_->Save();
    application_.GetWorkbooks().Close(book_);
    book_ = nullptr;
    const int written = waiting_;
    waiting_ = 0;
    if (!status.ok()) {
        failedPath_ = bookPath_;
        Report(status.error);
        return false;
    }
    exported_ += written;
    return true;
}

void CExcelExporter::BeginPass()
{
    inPass_ = true;
    exported_ = 0;
    failedPath_.clear();
    reported_.clear();
}

int CExcelExporter::EndPass()
{
    Commit();
    inPass_ = false;
    failedPath_.clear();
    reported_.clear();
    const int exported = exported_;
    exported_ = 0;
    return exported;
}
