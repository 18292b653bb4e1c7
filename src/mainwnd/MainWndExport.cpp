// The workbook export command of the main window: every record whose 4G answer has arrived
// and whose ICCID is not empty goes to the day's workbook, in list order. The pass's failures
// are shown once the ICCIDs are written, each reason once, before the count.
#include "mainwnd/CMainWnd.h"

#include "mfc/Modal.h"

#include <QProgressDialog>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Exports below this many ICCIDs finish before a progress bar would be worth showing.
constexpr int kProgressFrom = 50;

}  // namespace

void CMainWnd::OnExportCommand()
{
    // The progress bar lets posted SDK messages run, and they may change the records: the
    // ICCIDs are taken first.
    std::vector<std::string> iccids;
    for (const DeviceRecord* record : records) {
        if (record && record->net4gValid && record->net4g.ICCID[0] != '\0')
            iccids.emplace_back(record->net4g.ICCID, strnlen(record->net4g.ICCID, sizeof record->net4g.ICCID));
    }

    std::unique_ptr<QProgressDialog> progress;
    const int total = static_cast<int>(iccids.size());
    if (total >= kProgressFrom) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("正在导出ICCID..."), QString(), 0, total,
                                                     GetHWND());
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(300);
    }

    CExcelExporter& exporter = app.exporter;
    const std::string workbook = exporter.WorkbookPathFor(exporter.clock ? exporter.clock() : std::time(nullptr));
    exporter.BeginPass();
    for (int i = 0; i < total; ++i) {
        (void)exporter.AppendIccid(iccids[static_cast<size_t>(i)]);  // the pass gathers its failures
        if (progress)
            progress->setValue(i + 1);
    }
    const ExportPass pass = exporter.EndPass();
    const int count = pass.exported;
    progress.reset();
    for (const std::string& failure : pass.failures)
        mfc::AfxMessageBox(QString::fromStdString(failure), mfc::Icon::None, GetHWND());

    char text[64];
    std::snprintf(text, sizeof text, "导出完成,导出数量=%d", count);

    journal::Event event;
    event.kind = journal::Kind::Export;
    event.workbook = workbook;
    event.count = count;
    event.ok = count == total;
    event.message = text;
    RecordEvent(std::move(event));

    ShowNotice(text);
}
