#include "cli/Commands.h"
#include "label/QrEncoder.h"

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int QrUsage()
{
    std::fprintf(stderr, "usage: kestrel-cli qr TEXT [--png FILE [--scale N]]\n");
    return 2;
}

// The symbol with a light border of 4 modules, each module scale x scale pixels.
QImage SymbolImage(const QrEncoder& qr, int scale)
{
    const int border = 4;
    const int size = (qr.Side() + 2 * border) * scale;
    QImage image(size, size, QImage::Format_Mono);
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

} // namespace

int RunQr(int argc, char** argv)
{
    const char* text = nullptr;
    const char* png = nullptr;
    int scale = 8;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            png = argv[++i];
        } else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 1 || v > 64) {
                std::fprintf(stderr, "kestrel-cli qr: --scale takes a number from 1 to 64\n");
                return 2;
            }
            scale = int(v);
        } else if (text == nullptr) {
            text = argv[i];
        } else {
            return QrUsage();
        }
    }
    if (text == nullptr)
        return QrUsage();

    auto qr = std::make_unique<QrEncoder>();  // ~110 KB of fixed storage: keep it off the stack
    if (!qr->Encode(text)) {
        if (*text == '\0')
            std::fprintf(stderr, "kestrel-cli qr: the text is empty\n");
        else
            std::fprintf(stderr, "kestrel-cli qr: the text (%zu bytes) does not fit into a QR code\n",
                         std::strlen(text));
        return 1;
    }
    std::printf("version %d\nmask %d\n", qr->Version(), qr->Mask());
    if (png != nullptr) {
        if (!SymbolImage(*qr, scale).save(QString::fromLocal8Bit(png), "PNG")) {
            std::fprintf(stderr, "kestrel-cli qr: cannot write %s\n", png);
            return 1;
        }
        return 0;
    }
    for (int y = 0; y < qr->Side(); ++y) {
        for (int x = 0; x < qr->Side(); ++x)
            std::putchar(qr->Module(x, y) ? '#' : '.');
        std::putchar('\n');
    }
    return 0;
}
