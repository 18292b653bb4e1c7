/*
 * Hands a Qt image to two QR decoders as one tightly packed 8-bit grey buffer. DecodeQrZxing asks
 * ZXing for a single QR code and returns its raw bytes, or an empty string when none is found.
 * DecodeQr sets zbar up for QR only, in binary mode, and returns the bytes of every symbol it
 * finds.
 */
#include "QrDecode.h"

// zbar first: a ZXing macro takes a name that zbar's wrappers use.
#include <zbar.h>

#include <ZXing/DecodeHints.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <memory>

using namespace zbar;

namespace {

std::vector<unsigned char> GrayPixels(const QImage& image)
{
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const int w = gray.width();
    const int h = gray.height();
    // Grayscale8 scanlines can be padded past the width, so the rows are copied one by one into a
    // buffer whose stride is exactly w.
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(gray.constScanLine(y), w, pixels.data() + static_cast<size_t>(y) * w);
    return pixels;
}

}  // namespace

std::string DecodeQrZxing(const QImage& image)
{
    std::vector<unsigned char> pixels = GrayPixels(image);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    ZXing::Result r = ZXing::ReadBarcode(
        ZXing::ImageView(pixels.data(), image.width(), image.height(), ZXing::ImageFormat::Lum), hints);
    if (!r.isValid())
        return {};
    return std::string(r.bytes().begin(), r.bytes().end());
}

std::vector<std::string> DecodeQr(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    std::vector<unsigned char> pixels = GrayPixels(image);

    std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), zbar_image_scanner_destroy);
    // All symbologies are switched off first so that only QR codes are reported.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> zimage(zbar_image_create(), zbar_image_destroy);
    zbar_image_set_format(zimage.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage.get(), w, h);
    // No cleanup handler is given because the vector owns the pixels, and zimage, declared after
    // it, is destroyed first.
    zbar_image_set_data(zimage.get(), pixels.data(), pixels.size(), nullptr);

    std::vector<std::string> texts;
    // A result that is not positive, meaning none found or an error, leaves the list empty.
    if (zbar_scan_image(scanner.get(), zimage.get()) > 0) {
        for (const zbar_symbol_t* s = zbar_image_first_symbol(zimage.get()); s; s = zbar_symbol_next(s))
            texts.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    }
    return texts;
}
