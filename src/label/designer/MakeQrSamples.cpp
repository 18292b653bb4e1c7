// Draws the designer's two sample QR pictures at build time with the program's own encoder:
//   kestrel_qrsamples LINK.png PLAIN.png
// LINK: a dense symbol of the kind that carries the app download link; PLAIN: a coarse one
// of the kind that carries a cloud id alone. Both 400 x 400, white around the symbol.
#include "label/QrEncoder.h"
#include "label/designer/DesignerSamples.h"

#include <QImage>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kSide = 400;
constexpr int kQuietModules = 2;  // as the printed label's QR bitmap

bool Draw(const char* text, const char* path)
{
    auto encoder = std::make_unique<QrEncoder>();
    if (!encoder->Encode(text))
        return false;
    const int modules = encoder->Side() + 2 * kQuietModules;
    const int pitch = kSide / modules;
    const int margin = (kSide - pitch * modules) / 2 + kQuietModules * pitch;
    QImage image(kSide, kSide, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < encoder->Side(); ++y)
        for (int x = 0; x < encoder->Side(); ++x)
            if (encoder->Module(x, y))
                for (int dy = 0; dy < pitch; ++dy)
                    for (int dx = 0; dx < pitch; ++dx)
                        image.setPixel(margin + x * pitch + dx, margin + y * pitch + dy,
                                       qRgb(0, 0, 0));
    return image.save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LINK.png PLAIN.png\n", argv[0]);
        return 2;
    }
    const std::string link = std::string(label::SAMPLE_APP_URL) +
                             "/getmobileapp/kv27one/index.html?bing=" + label::SAMPLE_CLOUD_ID;
    if (!Draw(link.c_str(), argv[1]) || !Draw(label::SAMPLE_CLOUD_ID, argv[2])) {
        std::fprintf(stderr, "%s: could not write the sample pictures\n", argv[0]);
        return 1;
    }
    return 0;
}
