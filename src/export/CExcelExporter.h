#pragma once
// Appends ICCIDs to the workbook of the day: <instance folder>4GInfo/<local date
// "%Y-%m-%d">.xlsx, the date taken when each call starts. A new day's workbook gets the sheet
// "第一页" with "ICCID" in A1; every ICCID goes into column A of the last worksheet, in the row
// after its used range, as text, so no digit of a 19- or 20-digit ICCID is lost.
//
// An export pass (BeginPass ... EndPass) keeps the day's workbook open between calls and writes
// it once, when the pass ends or the day changes; a call outside a pass writes at once. Either
// way the file on disk is always whole: each write replaces it atomically, and a write that
// fails leaves it exactly as it was. Failures are shown to the operator as "导出失败:" and the
// reason, each reason once per pass.

#include "excel/Excel.h"

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <string_view>

class CExcelExporter {
public:
    // `instancePath` is read at every call (it ends in '/'); the exporter keeps the reference.
    explicit CExcelExporter(const std::string& instancePath);
    ~CExcelExporter();
    CExcelExporter(const CExcelExporter&) = delete;
    CExcelExporter& operator=(const CExcelExporter&) = delete;

    // Appends one ICCID. Returns false when it will not reach the workbook (the operator has
    // been told why, or was told earlier in this pass).
    bool AppendIccid(std::string_view iccid);

    void BeginPass();
    // Writes what the pass appended and closes the workbook. Returns how many ICCIDs of the
    // pass reached a workbook file.
    int EndPass();

    // The day's workbook for a moment in time.
    std::string WorkbookPathFor(std::time_t when) const;

    // Seams: the clock (default: the system clock) and where failure messages go (default:
    // the application's message box).
    std::function<std::time_t()> clock;
    std::function<void(const std::string&)> notice;

private:
    // Opens or creates the day's workbook; false after a reported failure.
    bool OpenDay(const std::string& path);
    // Writes the open workbook to its file and closes it; the ICCIDs waiting for this write
    // count as exported when it succeeds.
    bool Commit();
    void Report(const std::string& reason);

    const std::string& instancePath_;
    excel::Application application_;
    excel::Workbook* book_ = nullptr;
    bool bookIsNew_ = false;
    std::string bookPath_;
    std::string failedPath_;  // the workbook that failed in this pass: not tried again
    std::set<std::string> reported_;  // reasons shown in this pass
    int waiting_ = 0;         // appended, not yet written
    int exported_ = 0;        // written during this pass
    bool inPass_ = false;
};
