// Printing the label of the highlighted camera: the command's checks, the box, the journal.
// Making and printing the label is the label library's (label::PrintCameraLabel).
#include "mainwnd/CMainWnd.h"

#include "settings/SettingsFile.h"
#include "mfc/Modal.h"

void CMainWnd::OnPrintCommand()
{
    if (!searchList)
        return;
    const int row = CurrentRow();
    if (row < 0) {
        ShowNotice("请选择一个设备!");
        return;
    }
    // A highlighted row whose camera is gone prints nothing.
    const CameraRow camera = session.Row(row);
    if (camera.row < 0)
        return;
    (void)PrintLabel({camera.cloudId, camera.serialNo, camera.iccid});
}

kestrel::Outcome CMainWnd::PrintLabel(const label::CameraLabelTexts& camera)
{
    const std::string appUrl = settings ? settings->Read("appurl") : std::string();
    label::PrintJob job;
    kestrel::Outcome printed = label::PrintCameraLabel(app.labelConfig, appUrl, camera, &job);
    // A refusal before the job printed nothing: only jobs are recorded.
    if (job.started)
        RecordPrint(camera.cloudId, camera.serialNo, camera.iccid, job.printer, printed.ok, printed.reason);
    if (!printed.ok)
        mfc::MessageBox(GetHWND(), QString::fromStdString(printed.reason), QString::fromUtf8("错误"), mfc::Icon::Error);
    return printed;
}

void CMainWnd::RecordPrint(const std::string& cloudId, const std::string& serialNo, const std::string& iccid,
                           const std::string& printer, bool ok, const std::string& message)
{
    journal::Event event;
    event.kind = journal::Kind::Print;
    if (const DeviceRecord* record = records.FindBySerial(serialNo))
        event.camera = CameraOf(*record);
    // The label shows these texts: they are what was printed.
    event.camera.serial = serialNo;
    event.camera.cloudId = cloudId;
    event.camera.iccid = iccid;
    event.printer = printer;
    event.ok = ok;
    event.message = message;
    RecordEvent(std::move(event));
}
