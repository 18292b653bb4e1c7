#include "label/SpooledPrinter.h"

#include <QDir>
#include <QPageSize>
#include <QPrinterInfo>

#ifdef KESTREL_HAVE_CUPS
#include <cups/cups.h>
#endif

#include <algorithm>
#include <cmath>

namespace label {

namespace {

#ifdef KESTREL_HAVE_CUPS
struct DestDeleter {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct DestInfoDeleter {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;

// Qt names a printer instance "queue/instance".
DestPtr NamedDest(const QString& printerName)
{
    const QStringList parts = printerName.split(u'/');
    const QByteArray queue = parts.value(0).toLocal8Bit();
    const QByteArray instance = parts.value(1).toLocal8Bit();
    return DestPtr(cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(),
                                    instance.isEmpty() ? nullptr : instance.constData()));
}
#endif

// The resolution the printer's driver prints at by default, in dots per inch; the finer
// axis gives way to the coarser one. 0 when the spooler does not say.
int DriverResolution(const QString& printerName)
{
#ifdef KESTREL_HAVE_CUPS
    DestPtr dest = NamedDest(printerName);
    if (!dest)
        return 0;
    std::unique_ptr<cups_dinfo_t, DestInfoDeleter> info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    if (!info)
        return 0;
    ipp_attribute_t* attr = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "printer-resolution");
    if (!attr || ippGetValueTag(attr) != IPP_TAG_RESOLUTION)
        return 0;
    int yres = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    int xres = ippGetResolution(attr, 0, &yres, &units);
    int dpi = std::min(xres, yres);
    if (units == IPP_RES_PER_CM)
        dpi = static_cast<int>(std::lround(dpi * 2.54));
    return dpi >= 50 && dpi <= 4800 ? dpi : 0;
#else
    (void)printerName;
    return 0;
#endif
}

}  // namespace

std::unique_ptr<SpooledPrinter> SpooledPrinter::OpenDefault()
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        return nullptr;
    std::unique_ptr<SpooledPrinter> printer(new SpooledPrinter(info));
    printer->spool.setFileTemplate(QDir::tempPath() + QStringLiteral("/kestrel-print-XXXXXX.pdf"));
    if (!printer->spool.open())
        return nullptr;
    printer->spool.close();  // the PDF engine writes it by name

    // Take the queue's page set-up first, then write PDF: the same document the print
    // engine would have sent, but the program hands it over itself.
    if (!printer->isValid())
        return nullptr;
    const QPageLayout layout = printer->pageLayout();
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(printer->spool.fileName());
    printer->setPageLayout(layout);
    // Qt's engines work at a fixed 1200 dpi; draw in the driver's own dots so that
    // positions are whole dots of the printer, as the layout's truncation means.
    if (const int dpi = DriverResolution(info.printerName()); dpi > 0)
        printer->setResolution(dpi);
    // The label stock the driver is set up for, not the engine's default paper.
    if (const QPageSize stock = info.defaultPageSize(); stock.isValid())
        printer->setPageSize(stock);
    printer->setDocName(QStringLiteral("printer"));
    return printer;
}

SpooledPrinter::SpooledPrinter(const QPrinterInfo& info)
    : QPrinter(info, QPrinter::HighResolution), queue(info.printerName())
{
}

SpooledPrinter::~SpooledPrinter() = default;

QString SpooledPrinter::Submit()
{
#ifdef KESTREL_HAVE_CUPS
    DestPtr dest = NamedDest(queue);
    if (!dest)
        return QString::fromUtf8(cupsLastErrorString());
    const QByteArray file = QFile::encodeName(spool.fileName());
    // The queue instance's own options go with the job, as the print system's tools send them.
    const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, dest->name, file.constData(), "printer", dest->num_options,
                                   dest->options);
    if (job <= 0)
        return QString::fromUtf8(cupsLastErrorString());
    return {};
#else
    return QString::fromUtf8("no print system");
#endif
}

}  // namespace label
