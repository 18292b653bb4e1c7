/*
 * Converts a Qt image to 8-bit grayscale, packs its rows tightly into a byte buffer and runs
 * zbar's image scanner over it with QR as the only enabled symbology. It returns the payload of
 * each QR symbol zbar found, in zbar's list order, or an empty vector when there is none.
 */
#include "QrDecode.h"

#include <zbar.h>

#include <algorithm>
#include <memory>

using namespace zbar;

std::vector<std::string> DecodeQr(const QImage& image)
{
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const int w = gray.width();
    const int h = gray.height();
    // QImage pads each scanline to a 4-byte boundary (an 801-pixel row takes 804 bytes), while
    // Y800 data must be exactly w bytes per row, so rows are copied one at a time.
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(gray.constScanLine(y), w, pixels.data() + static_cast<size_t>(y) * w);

    std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), zbar_image_scanner_destroy);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> zimage(zbar_image_create(), zbar_image_destroy);
    zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage.get(), w, h);
    // With no cleanup handler zbar does not free the pixels; the buffer is declared before zimage,
    // so it outlives the scan and the image's destruction.
    zbar_image_set_data(zimage.get(), pixels.data(), pixels.size(), nullptr);

    std::vector<std::string> texts;
    // zbar_scan_image returns the number of symbols found, so zero or a negative error leaves
    // texts empty.
    if (zbar_scan_image(scanner.get(), zimage.get()) > 0) {
        for (const zbar_symbol_t* s = zbar_image_first_symbol(zimage.get()); s; s = zbar_symbol_next(s))
            texts.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    }
    return texts;
}
