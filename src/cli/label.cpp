// kestrel-cli label: one row of labels for one camera, drawn by the program's label
// renderer into a PNG at a printer's resolution, or printed on the default printer.
#include "cli/CliJournal.h"
#include "cli/Commands.h"
#include "cmdline/CommandLine.h"

#include "label/LabelConfig.h"
#include "label/LabelRenderer.h"
#include "win/LocalDate.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A PNG wider than this many dots would hold only labels past any printer's page.
constexpr int kMaxPngWidth = 20000;

// "203" or "300x600": the resolutions across and down, 50 to 4800 dpi each.
bool ParseDpi(const char* text, int& dpiX, int& dpiY)
{
    // strtol reads the first number, and an x or X after it starts the second, which must have
    // digits. "300x600" gives 300 and 600, "203" gives 203 both ways, and "300x" fails.
    char* end = nullptr;
    long x = std::strtol(text, &end, 10);
    long y = x;
    if (*end == 'x' || *end == 'X') {
        const char* rest = end + 1;
        y = std::strtol(rest, &end, 10);
        if (end == rest)
            return false;
    }
    // Anything left after the numbers, or either value outside 50 to 4800, fails. An empty or
    // non-numeric text reads as 0 and so fails too.
    if (*end != '\0' || x < 50 || x > 4800 || y < 50 || y > 4800)
        return false;
    dpiX = static_cast<int>(x);
    dpiY = static_cast<int>(y);
    return true;
}

// The width in dots of a row of cfg.num labels, as the row is laid out when printed.
int RowWidth(const LabelConfig& cfg, float mmPerDotX, float mmPerDotY)
{
    // kMaxPngWidth is passed to LabelRowRects along with the scale in mm per dot.
    const std::vector<QRect> rects = label::LabelRowRects(cfg, mmPerDotX, mmPerDotY, kMaxPngWidth);
    // The width is the right edge of the last rectangle, so any space before the first label
    // counts too. No rectangles give 0, which RunLabel refuses.
    return rects.empty() ? 0 : std::max(0, rects.back().x() + rects.back().width());
}

}  // namespace

int RunLabel(int argc, char** argv)
{
    const QString name = QStringLiteral("kestrel-cli label");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Draws one camera's row of labels with the program's label renderer: into a PNG at a\n"
        "printer's resolution (--png), or on the default printer (--print). Exit status: 0, 1 when\n"
        "the labels cannot be made or printed, 2 on a usage error."));
    const QCommandLineOption cloudIdOption(QStringLiteral("cloud-id"), QStringLiteral("The camera's cloud id."),
                                           QStringLiteral("ID"));
    const QCommandLineOption snOption(QStringLiteral("sn"), QStringLiteral("The camera's serial number."),
                                      QStringLiteral("SERIAL"));
    const QCommandLineOption iccidOption(QStringLiteral("iccid"), QStringLiteral("The camera's SIM number."),
                                         QStringLiteral("ICCID"));
    const QCommandLineOption layoutOption(QStringLiteral("layout"),
                                          QStringLiteral("A label layout file (default: the built-in layout)."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption appUrlOption(
        QStringLiteral("appurl"),
        QStringLiteral("App download page (scheme and host) for a layout whose QR code carries the link."),
        QStringLiteral("URL"));
    const QCommandLineOption dpiOption(QStringLiteral("dpi"),
                                       QStringLiteral("The PNG's resolution: N or NxM, 50 to 4800 (default 203)."),
                                       QStringLiteral("203|300x600"));
    const QCommandLineOption pngOption(QStringLiteral("png"), QStringLiteral("Writes the row as a PNG to FILE."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption printOption(QStringLiteral("print"), QStringLiteral("Prints the row on the default printer."));
    const QCommandLineOption homeOption(
        QStringLiteral("home"),
        QStringLiteral("The instance folder whose journal records a print (default: the folder kestrel uses without --home)."),
        QStringLiteral("DIR"));
    for (const QCommandLineOption* o : {&cloudIdOption, &snOption, &iccidOption, &layoutOption, &appUrlOption, &dpiOption,
                                        &pngOption, &printOption, &homeOption})
        parser.addOption(*o);
    if (const int status = cmdline::Parse(parser, name, cmdline::Arguments(argc, argv), 0); status != cmdline::kRun)
        return status;

    const std::string cloudId = cmdline::Value(parser, cloudIdOption);
    const std::string serialNo = cmdline::Value(parser, snOption);
    const std::string iccid = cmdline::Value(parser, iccidOption);
    const std::string appUrl = cmdline::Value(parser, appUrlOption);
    const std::string layoutValue = cmdline::Value(parser, layoutOption);
    const std::string pngValue = cmdline::Value(parser, pngOption);
    // These pointers point into layoutValue and pngValue, which live until the function ends; null
    // means the option was not given.
    const char* layoutPath = parser.isSet(layoutOption) ? layoutValue.c_str() : nullptr;
    const char* png = parser.isSet(pngOption) ? pngValue.c_str() : nullptr;
    const bool print = parser.isSet(printOption);
    int dpiX = 203, dpiY = 203;
    // 203 dpi in both directions unless --dpi parses.
    if (parser.isSet(dpiOption) && !ParseDpi(cmdline::Value(parser, dpiOption).c_str(), dpiX, dpiY))
        return cmdline::UsageError(name, "--dpi takes N or NxM (50 to 4800)");
    // --png and --print may both be given; the PNG is then written first.
    if (!png && !print)
        return cmdline::UsageError(name, "--png FILE or --print is needed");

    // Installed before any drawing below.
    label::InstallLabelFontSubstitution();

    LabelConfig cfg;
    if (layoutPath) {
        if (!cfg.LoadFromFile(layoutPath)) {
            std::fprintf(stderr, "kestrel-cli label: %s is not a label layout file\n", layoutPath);
            return 1;
        }
    } else {
        cfg.SetBuiltInDefault();
    }

    // Texts are checked against the layout before any QR code or file is made; a refusal ends with
    // 1 and its message.
    const QString refusal = label::CheckPrintTexts(cfg, cloudId, serialNo, iccid);
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "kestrel-cli label: %s\n", refusal.toUtf8().constData());
        return 1;
    }
    QImage qr;
    const _TIP_LABEL_PARAM* qrSlot = cfg.components[TIP_SLOT_QRCODE].get();
    // A QR code is made only when the layout has a shown QR slot; otherwise qr stays a null image
    // for DrawLabelRow.
    if (qrSlot && qrSlot->bShow) {
        qr = label::MakeQrImage(label::QrText(cfg, appUrl, cloudId).c_str());
        if (qr.isNull()) {
            std::fprintf(stderr, "kestrel-cli label: 生成二维码失败请重试\n");
            return 1;
        }
    }
    // The date on the labels is today's, taken once so that the PNG and the print carry the same
    // one.
    const label::LabelTexts texts{serialNo, iccid, win::Today()};

    if (png) {
        const float fx = label::MmPerDot(dpiX);
        const float fy = label::MmPerDot(dpiY);
        // The PNG's size is the row's width and the height of label 0, in dots at the chosen dpi;
        // both must be positive and within kMaxPngWidth.
        const int width = RowWidth(cfg, fx, fy);
        const int height = label::LabelRect(cfg, 0, fx, fy).height();
        if (width <= 0 || height <= 0 || width > kMaxPngWidth || height > kMaxPngWidth) {
            std::fprintf(stderr, "kestrel-cli label: the layout gives a %d x %d dot page\n", width, height);
            return 1;
        }
        QImage image(width, height, QImage::Format_RGB32);
        // Converts dots per inch to dots per meter: 203 / 0.0254 = 7992.1, stored as 7992, so the
        // file records the dpi it was drawn at.
        image.setDotsPerMeterX(qRound(dpiX / 0.0254));
        image.setDotsPerMeterY(qRound(dpiY / 0.0254));
        image.fill(Qt::white);
        QPainter painter(&image);
        label::DrawLabelRow(painter, cfg, qr, texts, fx, fy);
        painter.end();
        // The path is converted from the local 8-bit encoding, which is how command-line arguments
        // arrive.
        if (!image.save(QString::fromLocal8Bit(png), "PNG")) {
            std::fprintf(stderr, "kestrel-cli label: cannot write %s\n", png);
            return 1;
        }
        // The summary goes to standard output, for example "out.png: 1624 x 240 dots at 203 x 203
        // dpi".
        std::printf("%s: %d x %d dots at %d x %d dpi\n", png, width, height, dpiX, dpiY);
    }

    if (print) {
        // A print is recorded in the journal before it is reported: no journal, no print.
        const auto journal = cli::OpenJournalToRecord(cmdline::Value(parser, homeOption), "kestrel-cli label");
        if (!journal)
            return 1;
        // PrintPage supplies the painter and the printer's mm per dot, and the lambda draws the
        // same row as the PNG at that scale.
        const label::PrintOutcome printed = label::PrintPage([&](QPainter& painter, float mmPerDotX, float mmPerDotY) {
            label::DrawLabelRow(painter, cfg, qr, texts, mmPerDotX, mmPerDotY);
        });
        // Every outcome, failures included, is recorded before its status is examined; a failed
        // record returns 1 even after a successful print.
        if (!cli::RecordPrint(*journal, {serialNo, cloudId, "", iccid}, printed, "kestrel-cli label"))
            return 1;
        // Only Printed goes on to the confirmation; each other status ends with 1 and its own
        // message.
        switch (printed.status) {
        case label::PrintOutcome::Status::Printed:
            break;
        case label::PrintOutcome::Status::NoPrinter:
            std::fprintf(stderr, "kestrel-cli label: no default printer\n");
            return 1;
        case label::PrintOutcome::Status::NotStarted:
            std::fprintf(stderr, "kestrel-cli label: the printer did not start the job\n");
            return 1;
        case label::PrintOutcome::Status::Refused:
            std::fprintf(stderr, "kestrel-cli label: %s\n", printed.refusal.toUtf8().constData());
            return 1;
        }
        // The dpi shown is the printer's, taken from the outcome, not from --dpi.
        std::printf("sent to the default printer at %d x %d dpi\n", printed.dpiX, printed.dpiY);
    }
    return 0;
}
