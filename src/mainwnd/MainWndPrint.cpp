// Printing the label of the selected camera: the checks, the QR bitmap, the print job.
// The drawing itself is the label renderer's.
#include "mainwnd/CMainWnd.h"

#include "label/LabelRenderer.h"
#include "label/Printing.h"
#include "settings/SettingsFile.h"
#include "mfc/Modal.h"
#include "win/LocalDate.h"

#include <QPainter>

namespace {

std::string Text(const char* s)
{
    return s ? std::string(s) : std::string();
}

}  // namespace

void CMainWnd::PrintLabel(const char* cloudId, const char* serialNo, const char* iccid)
{
    const LabelConfig& cfg = app.labelConfig;
    const QString refusal = label::CheckPrintTexts(cfg, Text(cloudId), Text(serialNo), Text(iccid));
    if (!refusal.isEmpty()) {
        mfc::MessageBox(GetHWND(), refusal, QString::fromUtf8("错误"), mfc::Icon::Error);
        return;
    }

    const _TIP_LABEL_PARAM* qr = cfg.components.empty() ? nullptr : cfg.components[TIP_SLOT_QRCODE].get();
    if (qr && qr->bShow) {
        const std::string appUrl = settings ? settings->Read("appurl") : std::string();
        const std::string text = label::QrText(cfg, appUrl, Text(cloudId));
        if (!MakeQrBitmap(text.c_str())) {
            mfc::MessageBox(GetHWND(), QString::fromUtf8("生成二维码失败请重试"), QString::fromUtf8("错误"),
                            mfc::Icon::Error);
            return;
        }
    }

    std::string printer;
    const label::PrintOutcome printed = label::PrintPage([&](QPainter& painter, float mmPerDotX, float mmPerDotY) {
        printer = label::PrinterName(painter.device());
        painter.save();
        PrintLabelRow(painter, cloudId, serialNo, iccid, mmPerDotX, mmPerDotY);
        painter.restore();
    });
    QString failure;
    switch (printed.status) {
    case label::PrintOutcome::Status::Printed:
        RecordPrint(Text(cloudId), Text(serialNo), Text(iccid), printer, true, {});
        return;
    case label::PrintOutcome::Status::NoPrinter:
        failure = QString::fromUtf8(label::PRINT_NO_PRINTER_TEXT);
        break;
    case label::PrintOutcome::Status::NotStarted:
        failure = QString::fromUtf8(label::PRINT_REFUSED_TEXT) + QString::fromUtf8("打印机没有开始打印任务");
        break;
    case label::PrintOutcome::Status::Refused:
        failure = printed.refusal;
        break;
    }
    RecordPrint(Text(cloudId), Text(serialNo), Text(iccid), printer, false, failure.toStdString());
    mfc::MessageBox(GetHWND(), failure, QString::fromUtf8("错误"), mfc::Icon::Error);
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

bool CMainWnd::MakeQrBitmap(const char* text)
{
    if (!text || !*text)
        return false;
    QImage image = label::MakeQrImage(text);
    qrEncoded = image.isNull() ? 0 : 1;
    if (image.isNull())
        return false;  // the previous bitmap stays
    qrBitmap = std::move(image);
    qrBitmapSide = qrBitmap.width();
    return true;
}

void CMainWnd::PrintLabelRow(QPainter& painter, [[maybe_unused]] const char* cloudId, const char* serialNo,
                             const char* iccid, float mmPerDotX, float mmPerDotY)
{
    // The cloud id is in qrBitmap, made before the job; the date is the day of drawing.
    const label::LabelTexts texts{Text(serialNo), Text(iccid), win::Today()};
    label::DrawLabelRow(painter, app.labelConfig, qrBitmap, texts, mmPerDotX, mmPerDotY);
}

void CMainWnd::DrawLabel(QPainter& painter, const char* cloudId, const char* serialNo, const char* iccid,
                         const QRect& rect, float mmPerDotX, float mmPerDotY)
{
    // The date is the day of drawing.
    label::LabelTexts texts{Text(serialNo), Text(iccid), win::Today()};
    label::DrawLabel(painter, app.labelConfig, qrBitmap, texts, rect, mmPerDotX, mmPerDotY);
}
