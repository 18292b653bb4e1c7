/*
 * Loads the print module once, on first need, and prints a camera's labels through it. Printing
 * opens the module under std::call_once and keeps either the PrintSystem pointer or a failure
 * text, so a failed load is reported the same way every later time and never retried.
 * PrintingIfOpen only reads that pointer and never loads anything. PrintCameraLabel checks the
 * texts, makes the QR image when the QR component is shown, draws one row of labels through
 * PrintPage and turns the PrintOutcome into an Outcome.
 */
#include "label/Printing.h"

#include "label/LabelConfig.h"
#include "label/LabelRenderer.h"
#include "module/OwnModule.h"
#include "win/LocalDate.h"

#include <QPaintDevice>
#include <QPainter>

#include <atomic>
#include <mutex>

namespace label {

namespace {

struct Loaded {
    std::once_flag once;
    // Atomic so that PrintingIfOpen can read it without going through call_once; only Open stores
    // it, at most once.
    std::atomic<PrintSystem*> system{nullptr};
    // Written only inside call_once, so a caller reads it after call_once has finished and sees
    // the finished text.
    QString error;
};

Loaded& State()
{
    static Loaded state;
    return state;
}

void Open(Loaded& state)
{
    // A failure to open the module is passed on as the entry's outcome, so `why` holds the first
    // step that failed.
    const kestrel::Result<void*> module = modules::OpenOwnModule(PRINT_MODULE_FILE);
    const kestrel::Result<void*> entry =
        module ? modules::ModuleSymbol(*module, "kestrel_print_system") : kestrel::Result<void*>(module.outcome());
    std::string why = entry.reason();
    PrintSystem* system = entry ? reinterpret_cast<decltype(&kestrel_print_system)>(*entry)() : nullptr;
    // The symbol was found but gave no system, which would otherwise leave `why` empty.
    if (entry && !system)
        why = "kestrel_print_system: no print system";
    if (!system) {
        state.error = QString::fromUtf8(PRINT_MODULE_FAILED_TEXT) + QString::fromUtf8("（") +
                      QString::fromStdString(why) + QString::fromUtf8("）");
        return;
    }
    state.system = system;
}

}  // namespace

PrintSystem* Printing(QString* error)
{
    Loaded& state = State();
    std::call_once(state.once, [&state] { Open(state); });
    PrintSystem* system = state.system.load();
    if (!system && error)
        *error = state.error;
    return system;
}

PrintSystem* PrintingIfOpen()
{
    return State().system.load();
}

std::string PrinterName(QPaintDevice* device)
{
    // Images and other non-printer devices return at once, so naming their printer never loads the
    // module.
    if (!device || device->devType() != QInternal::Printer)
        return {};
    // A printer exists, so the print libraries are loaded already: the module costs little.
    PrintSystem* system = Printing();
    return system ? system->PrinterName(*device) : std::string();
}

int PageSetup(QWidget* owner, QString& error)
{
    PrintSystem* system = Printing(&error);
    if (!system)
        return -1;
    // -1 when the module cannot be loaded (error set), 1 when the dialog was accepted, 0 when it
    // was cancelled.
    return system->PageSetup(owner) ? 1 : 0;
}

kestrel::Outcome PrintCameraLabel(const LabelConfig& cfg, const std::string& appUrl, const CameraLabelTexts& camera,
                                  PrintJob* job)
{
    // Reset first so that a refusal from the checks below leaves job->started false.
    if (job)
        *job = {};
    const QString refusal = CheckPrintTexts(cfg, camera.cloudId, camera.serialNo, camera.iccid);
    if (!refusal.isEmpty())
        return kestrel::Outcome::Fail(refusal.toStdString());

    // A hidden QR code is not drawn: the label carries its texts only.
    QImage qr;
    // While the QR component is hidden, qr stays null and DrawLabel leaves the QR square out.
    const _TIP_LABEL_PARAM* qrPart = cfg.components.empty() ? nullptr : cfg.components[TIP_SLOT_QRCODE].get();
    if (qrPart && qrPart->bShow) {
        qr = MakeQrImage(QrText(cfg, appUrl, camera.cloudId).c_str());
        // A null image means the text was empty or too long to encode.
        if (qr.isNull())
            return kestrel::Outcome::Fail(PRINT_QR_FAILED_TEXT);
    }

    // The date is the day of printing.
    const LabelTexts texts{camera.serialNo, camera.iccid, win::Today()};
    // Set before PrintPage, so it stays true even when no printer or page comes of the attempt.
    if (job)
        job->started = true;
    const PrintOutcome printed = PrintPage([&](QPainter& painter, float mmPerDotX, float mmPerDotY) {
        // Runs only inside draw, so the printer name is recorded only once a page has started.
        if (job)
            job->printer = PrinterName(painter.device());
        painter.save();
        DrawLabelRow(painter, cfg, qr, texts, mmPerDotX, mmPerDotY);
        painter.restore();
    });
    switch (printed.status) {
    case PrintOutcome::Status::Printed:
        return kestrel::Outcome::Ok();
    case PrintOutcome::Status::NoPrinter:
        return kestrel::Outcome::Fail(PRINT_NO_PRINTER_TEXT);
    case PrintOutcome::Status::NotStarted:
        return kestrel::Outcome::Fail(std::string(PRINT_REFUSED_TEXT) + "打印机没有开始打印任务");
    case PrintOutcome::Status::Refused:
        break;
    }
    // The print system's reason is never empty; a blank one still fails.
    return kestrel::Outcome::Fail(printed.refusal.isEmpty() ? std::string(PRINT_REFUSED_TEXT)
                                                              : printed.refusal.toStdString());
}

}  // namespace label
