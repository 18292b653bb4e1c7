/*
 * Reads the rectangle fills back out of a PDF's bytes and turns both them and a rendered image
 * into pictures that can be compared. FilledRectangles yields QRects in the PDF's own numbers.
 * PaintRectangles draws them black on white, and CropToInk crops an image to its dark pixels, both
 * with the same margin around the ink.
 */
#include "PdfDots.h"

#include <QPainter>
#include <QRegularExpression>

namespace {

// A Flate stream's bytes; empty when they are not one.
QByteArray Inflate(const QByteArray& data)
{
    // qUncompress reads zlib data behind a 4-byte size hint; it grows past a short one.
    QByteArray framed("\x00\x01\x00\x00", 4);
    return qUncompress(framed + data);
}

}  // namespace

PdfFills FilledRectangles(const QByteArray& pdf)
{
    PdfFills fills;
    static const QRegularExpression rectFill(
        QStringLiteral(R"(([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) re\s+f\b)"));
    for (int at = pdf.indexOf("stream"); at >= 0; at = pdf.indexOf("stream", at + 6)) {
        // "endstream" also contains "stream", so its occurrences are skipped and only stream
        // openings are taken.
        if (at >= 3 && pdf.mid(at - 3, 3) == "end")
            continue;
        int begin = at + 6;
        // The keyword is followed by CRLF or LF before the data, and those bytes must not be
        // counted as data.
        if (pdf.at(begin) == '\r')
            ++begin;
        if (pdf.at(begin) == '\n')
            ++begin;
        const int end = pdf.indexOf("endstream", begin);
        if (end < 0)
            break;
        const QByteArray raw = pdf.mid(begin, end - begin);
        // The stream's dictionary is taken from the nearest "<<" before the keyword; a FlateDecode
        // filter named there means the data is compressed.
        const int dict = pdf.lastIndexOf("<<", at);
        const bool flate = dict >= 0 && pdf.mid(dict, at - dict).contains("/FlateDecode");
        const QByteArray content = flate ? Inflate(raw) : raw;
        auto it = rectFill.globalMatch(QString::fromLatin1(content));
        while (it.hasNext()) {
            const auto m = it.next();
            double v[4];
            for (int i = 0; i < 4; ++i) {
                v[i] = m.captured(i + 1).toDouble();
                // The flag is sticky: one fractional number, for example 12.5 against its
                // truncation 12, clears it for the whole document.
                fills.wholeDots = fills.wholeDots && v[i] == static_cast<int>(v[i]);
            }
            fills.rects.emplace_back(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                     static_cast<int>(v[3]));
        }
    }
    return fills;
}

QImage PaintRectangles(const std::vector<QRect>& rects, int margin)
{
    QRect bounds;
    for (const QRect& r : rects)
        bounds |= r;
    QImage image(bounds.width() + 2 * margin, bounds.height() + 2 * margin, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // Example: one rectangle at (100, 50) sized 10 x 10 with margin 2 gives a 14 x 14 image with
    // the rectangle painted from (2, 2).
    p.translate(margin - bounds.left(), margin - bounds.top());
    for (const QRect& r : rects)
        p.fillRect(r, Qt::black);
    p.end();
    return image;
}

QImage CropToInk(const QImage& image, int margin)
{
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ink |= QRect(x, y, 1, 1);
    return image.copy(ink.adjusted(-margin, -margin, margin, margin));
}
