// The print module's one print system: the spooled default printer, the names of printers and
// the page set-up dialog, over Qt Print Support.
#include "label/PrintSystem.h"
#include "label/SpooledPrinter.h"

#include <QDir>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace label {

namespace {

class QtPrintSystem final : public PrintSystem {
public:
    std::shared_ptr<QPaintDevice> OpenDefaultPrinter() override { return SpooledPrinter::OpenDefault(); }

    QString Submit(QPaintDevice& device) override
    {
        // Images and PDF printers are no SpooledPrinter; for them an empty text means the page
        // needs no handing over.
        auto* printer = dynamic_cast<SpooledPrinter*>(&device);
        return printer ? printer->Submit() : QString();
    }

    std::string PrinterName(QPaintDevice& device) override
    {
        auto* printer = dynamic_cast<QPrinter*>(&device);
        if (!printer)
            return {};
        if (!printer->printerName().isEmpty())
            return printer->printerName().toStdString();
        const QString file = printer->outputFileName();
        // A file in the temp directory with the kestrel-print- prefix is not taken as the printer;
        // the name falls through to the default printer's.
        if (!file.isEmpty() && !file.startsWith(QDir::tempPath() + QStringLiteral("/kestrel-print-")))
            return file.toStdString();
        return QPrinterInfo::defaultPrinterName().toStdString();
    }

    bool PageSetup(QWidget* owner) override
    {
        QPrinter printer;
        QPageSetupDialog dialog(&printer, owner);
        // Only whether the dialog was accepted is returned.
        return dialog.exec() == QDialog::Accepted;
    }
};

}  // namespace

}  // namespace label

extern "C" __attribute__((visibility("default"))) label::PrintSystem* kestrel_print_system(void)
{
    // A function-local static: one instance for the module's lifetime, made on the first call, so
    // every caller gets the same pointer.
    static label::QtPrintSystem system;
    return &system;
}
