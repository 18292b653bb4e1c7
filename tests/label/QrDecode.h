#pragma once
// Reads QR codes from an image with an independent decoder (zbar).

#include <QImage>

#include <string>
#include <vector>

// The texts of every QR code zbar finds in the image, as raw bytes.
std::vector<std::string> DecodeQr(const QImage& image);

// The text of the QR code ZXing finds in the image, as raw bytes; empty when none.
std::string DecodeQrZxing(const QImage& image);
