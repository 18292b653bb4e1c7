// The QR square drawn as whole-dot rectangles lands on exactly the dots that stretching the
// one-pixel-per-module picture onto its box blackened, at the printers' resolutions.
#include "label/LabelConfig.h"
#include "label/LabelRenderer.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QImage WhitePage(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// How the QR square used to be drawn: the picture stretched onto the box, unsmoothed.
QImage Stretched(const QImage& qr, const QRect& box, const QSize& page)
{
    QImage image = WhitePage(page);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(box, qr);
    p.end();
    return image;
}

QImage AsRectangles(const QImage& qr, const QRect& box, const QSize& page)
{
    QImage image = WhitePage(page);
    QPainter p(&image);
    label::DrawQrModules(p, qr, box);
    p.end();
    return image;
}

int DifferentDots(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

std::string LongText(size_t n)
{
    std::string s;
    while (s.size() < n)
        s += "KV27-" + std::to_string(s.size()) + "/";
    return s.substr(0, n);
}

}  // namespace

TEST(QrModules, DotsStayWhereTheStretchedPictureLeftThem)
{
    struct Resolution {
        int x, y;
    };
    const std::vector<std::string> payloads = {
        "QXEF12345678ABCD",                                                        // version 2
        "https://partner.example/getmobileapp/kv27one/index.html?bing=QXEF12345678ABCD",
        LongText(400),                                                             // version 12
        LongText(2900),                                                            // version 40
    };
    LabelConfig cfg;
    cfg.SetBuiltInDefault();
    for (const Resolution res : {Resolution{203, 203}, Resolution{300, 600}, Resolution{600, 600}}) {
        const float fx = label::MmPerDot(res.x);
        const float fy = label::MmPerDot(res.y);
        // The default layout's square in the first and the second label of a row, and
        // squares of other sizes at odd offsets.
        std::vector<QRect> boxes;
        for (int k = 0; k < 2; ++k) {
            const int labelLeft = label::LabelRect(cfg, 0, fx, fy).width() * k;
            const int left = label::MmToDots(3.0, fx, labelLeft);
            const int top = label::MmToDots(3.0, fy, 0);
            boxes.emplace_back(QPoint(left, top), QPoint(label::MmToDots(20.0, fx, left) - 1,
                                                         label::MmToDots(20.0, fy, top) - 1));
        }
        for (double mm : {7.3, 12.5, 15.0, 26.7, 33.3})
            boxes.emplace_back(7, 11, label::MmToDots(mm, fx, 0), label::MmToDots(mm, fy, 0));

        for (const std::string& text : payloads) {
            const QImage qr = label::MakeQrImage(text.c_str());
            ASSERT_FALSE(qr.isNull()) << text.size();
            for (const QRect& box : boxes) {
                SCOPED_TRACE(std::to_string(res.x) + "x" + std::to_string(res.y) + " dpi, " +
                             std::to_string(qr.width()) + " modules onto " + std::to_string(box.width()) + "x" +
                             std::to_string(box.height()) + " at " + std::to_string(box.x()) + "," +
                             std::to_string(box.y()));
                const QSize page(box.right() + 9, box.bottom() + 9);
                const QImage before = Stretched(qr, box, page);
                const QImage after = AsRectangles(qr, box, page);
                EXPECT_EQ(DifferentDots(before, after), 0);
            }
        }
    }
}

TEST(QrModules, NothingIsDrawnForANullPictureOrAnEmptyBox)
{
    const QImage qr = label::MakeQrImage("QXEF12345678ABCD");
    const QImage blank = WhitePage(QSize(60, 60));
    EXPECT_EQ(AsRectangles(QImage(), QRect(5, 5, 40, 40), blank.size()), blank);
    EXPECT_EQ(AsRectangles(qr, QRect(5, 5, 0, 40), blank.size()), blank);
    // A damaged layout's square far larger than any page is left out, not laid out dot by dot.
    EXPECT_EQ(AsRectangles(qr, QRect(0, 0, 1 << 28, 1 << 28), blank.size()), blank);
    // Fewer dots than modules: every dot still takes the module under its centre.
    EXPECT_EQ(AsRectangles(qr, QRect(3, 3, 17, 17), blank.size()), Stretched(qr, QRect(3, 3, 17, 17), blank.size()));
}
