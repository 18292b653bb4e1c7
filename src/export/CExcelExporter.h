#pragma once
// Appends ICCIDs to the workbook of the day: <instance folder>4GInfo/<local date
// "%Y-%m-%d">.xlsx, the date taken when each call starts. A new day's workbook gets the sheet
// "第一页" with "ICCID" in A1; every ICCID goes into column A of the last worksheet, in the row
// after its used range, as text, so no digit of a 19- or 20-digit ICCID is lost.
//
// An export pass (BeginPass ... EndPass) keeps the day's workbook open between calls and writes
// it once, when the pass ends or the day changes; a call outside a pass writes at once. Either
// way the file on disk is always whole: each write replaces it atomically, and a write that
// fails leaves it exactly as it was. Failures are returned, never shown here: each reads
// "导出失败:" and the reason, and a pass gathers each reason once.

#include "excel/Excel.h"
#include "outcome/Outcome.h"

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What an export pass did.
struct ExportPass {
    int exported = 0;                   // ICCIDs of the pass that reached a workbook file
    std::vector<std::string> failures;  // "导出失败:<reason>", each reason once, in the order they arose
};

class CExcelExporter {
public:
    // `instancePath` is read at every call (it ends in '/'); the exporter keeps the reference.
    explicit CExcelExporter(const std::string& instancePath);
    ~CExcelExporter();
    CExcelExporter(const CExcelExporter&) = delete;
    CExcelExporter& operator=(const CExcelExporter&) = delete;

    // Appends one ICCID. Fails with "导出失败:" and why when it will not reach the workbook.
    // Within a pass the ICCID is only held until the pass writes it, so a write that fails
    // later is in the pass's failures, not here.
    kestrel::Outcome AppendIccid(std::string_view iccid);

    void BeginPass();
    // Writes what the pass appended and closes the workbook: how many ICCIDs of the pass
    // reached a workbook file, and every failure of the pass.
    ExportPass EndPass();

    // The day's workbook for a moment in time.
    std::string WorkbookPathFor(std::time_t when) const;

    // Seam: the clock (default: the system clock).
    std::function<std::time_t()> clock;

private:
    // Opens or creates the day's workbook.
    kestrel::Outcome OpenDay(const std::string& path);
    // Writes the open workbook to its file and closes it; the ICCIDs waiting for this write
    // count as exported when it succeeds.
    kestrel::Outcome Commit();
    // The failure as the operator reads it; within a pass it joins the pass's failures once.
    kestrel::Outcome Report(const std::string& reason);

    const std::string& instancePath_;
    excel::Application application_;
    excel::Workbook* book_ = nullptr;
    bool bookIsNew_ = false;
    std::string bookPath_;
    std::string failedPath_;  // the workbook that failed in this pass: not tried again
    std::string failedWhy_;   // and why it failed
    std::set<std::string> reported_;  // reasons gathered in this pass
    std::vector<std::string> failures_;
    int waiting_ = 0;         // appended, not yet written
    int exported_ = 0;        // written during this pass
    bool inPass_ = false;
};
