/*
 * Parses the qr command's arguments, encodes the text's bytes with QrEncoder, and prints the
 * symbol's version and mask. It then either prints the module matrix as '#' and '.' rows, or
 * renders and writes a PNG when --png is given. SymbolImage draws the modules into a 1-bit image
 * inside a 4-module light border. WritePng opens, writes, flushes and closes the file, returning
 * the first error text it meets or an empty string. Empty or oversized text and PNG failures give
 * status 1; bad arguments return whatever cmdline::UsageError gives.
 */
#include "cli/Commands.h"
#include "cmdline/CommandLine.h"
#include "label/QrEncoder.h"
#include "win/CodePage.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The symbol with a light border of 4 modules, each module scale x scale pixels.
QImage SymbolImage(const QrEncoder& qr, int scale)
{
    const int border = 4;
    // The side in pixels takes the border on both sides: a 21-module symbol at scale 8 gives (21 +
    // 8) * 8 = 232 pixels.
    const int size = (qr.Side() + 2 * border) * scale;
    QImage image(size, size, QImage::Format_Mono);
    // Color index 0 is white, so fill(0) makes the whole picture light and only dark modules need
    // drawing.
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    image.fill(0);
    for (int y = 0; y < qr.Side(); ++y)
        for (int x = 0; x < qr.Side(); ++x) {
            if (!qr.Module(x, y))
                continue;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    image.setPixel((x + border) * scale + dx, (y + border) * scale + dy, 1);
        }
    return image;
}

// Writes image as a PNG to path; empty, or why it could not be written.
std::string WritePng(const QImage& image, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString().toStdString();
    QImageWriter writer(&file, "PNG");
    if (!writer.write(image))
        return writer.errorString().toStdString();
    // The flush is checked on its own so that a buffered write that fails is reported before the
    // file is closed.
    if (!file.flush() || file.error() != QFileDevice::NoError)
        return file.errorString().toStdString();
    file.close();
    // Close can still fail after a successful flush, so its error is checked as well.
    if (file.error() != QFileDevice::NoError)
        return file.errorString().toStdString();
    return {};
}

} // namespace

int RunQr(int argc, char** argv)
{
    const QString name = QStringLiteral("kestrel-cli qr");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Encodes TEXT as a QR code (level L, the smallest version that holds it) and prints its\n"
        "version and mask, then the matrix ('#' dark, '.' light) or, with --png, writes a picture.\n"
        "Put -- before a text that starts with '-'. Exit status: 0, 1 when the text is empty or\n"
        "does not fit or the PNG cannot be written (the reason on standard error), 2 on a usage\n"
        "error."));
    parser.addPositionalArgument(QStringLiteral("TEXT"), QStringLiteral("The text to encode (bytes as given)."));
    const QCommandLineOption pngOption(QStringLiteral("png"), QStringLiteral("Writes the symbol as a PNG to FILE."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption scaleOption(QStringLiteral("scale"),
                                         QStringLiteral("Pixels per module in the PNG, 1 to 64 (default 8)."),
                                         QStringLiteral("N"), QStringLiteral("8"));
    parser.addOption(pngOption);
    parser.addOption(scaleOption);
    if (const int status = cmdline::Parse(parser, name, cmdline::Arguments(argc, argv), 1); status != cmdline::kRun)
        return status;
    if (parser.positionalArguments().isEmpty())
        return cmdline::UsageError(name, "TEXT is missing");
    const std::string textBytes = cmdline::Bytes(parser.positionalArguments()[0]);
    const char* text = textBytes.c_str();
    const std::string pngPath = cmdline::Value(parser, pngOption);
    // The pointer is null unless --png was given, which tells an absent option apart from a value.
    const char* png = parser.isSet(pngOption) ? pngPath.c_str() : nullptr;
    int scale = 8;
    {
        const std::string value = cmdline::Value(parser, scaleOption);
        char* end = nullptr;
        const long v = std::strtol(value.c_str(), &end, 10);
        // The whole value must be digits in range: "8x" stops at 'x' and "65" is too large, so
        // both are usage errors.
        if (value.empty() || *end != '\0' || v < 1 || v > 64)
            return cmdline::UsageError(name, "--scale takes a number from 1 to 64");
        scale = int(v);
    }

    auto qr = std::make_unique<QrEncoder>();  // ~110 KB of fixed storage: keep it off the stack
    if (!qr->Encode(text)) {
        // Encode fails both for empty text and for text too long to fit, so the first byte tells
        // which message to print.
        if (*text == '\0')
            std::fprintf(stderr, "kestrel-cli qr: the text is empty\n");
        else
            std::fprintf(stderr, "kestrel-cli qr: the text (%zu bytes) does not fit into a QR code\n",
                         std::strlen(text));
        return 1;
    }
    if (png != nullptr) {
        const std::string why = WritePng(SymbolImage(*qr, scale), QString::fromLocal8Bit(png));
        if (!why.empty()) {
            // The path and the reason are escaped so that their control characters cannot steer
            // the terminal.
            std::fprintf(stderr, "kestrel-cli qr: cannot write %s: %s\n", win::EscapeControls(pngPath).c_str(),
                         win::EscapeControls(why).c_str());
            return 1;
        }
    }
    // The version and mask are printed only after a PNG was written successfully, so a failed
    // write prints nothing on standard output.
    std::printf("version %d\nmask %d\n", qr->Version(), qr->Mask());
    if (png != nullptr)
        return 0;
    for (int y = 0; y < qr->Side(); ++y) {
        for (int x = 0; x < qr->Side(); ++x)
            std::putchar(qr->Module(x, y) ? '#' : '.');
        std::putchar('\n');
    }
    return 0;
}
