// Draws the button pictures of the skins into <folder>/image/. Each picture holds its
// states side by side, 18 x 18 pixels each: normal, hot (mouse over), pushed.
//   skinart SKIN_FOLDER
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// One state occupies a kSide-square cell, so a picture with three states is 54 x 18 pixels.
constexpr int kSide = 18;

// The background and glyph colours for one state; the kStates index matches the column index in
// Save.
struct State {
    QColor back;
    QColor fore;
};

// normal, hot, pushed
const State kStates[3] = {
    {QColor(0x3C, 0x41, 0x48), QColor(0xDC, 0xDC, 0xDC)},
    {QColor(0x4A, 0x50, 0x59), QColor(0xFF, 0xFF, 0xFF)},
    {QColor(0x2E, 0x6D, 0xA4), QColor(0xFF, 0xFF, 0xFF)},
};

using Glyph = std::function<void(QPainter&, const QColor&)>;

// The states argument must be at most 3, since it indexes kStates. Column i is shifted right by i
// * 18, so the pushed state spans x 36 to 54. The save/restore pair keeps each glyph's pen, brush
// and transform from reaching the next column.
bool Save(const QString& folder, const QString& name, int states, const Glyph& glyph)
{
    QImage image(kSide * states, kSide, QImage::Format_ARGB32);
    // A transparent fill keeps the corners outside the rounded background clear.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < states; ++i) {
        p.save();
        p.translate(i * kSide, 0);
        p.setPen(Qt::NoPen);
        p.setBrush(kStates[i].back);
        // The 0.5 offset and a size of 17 keep the antialiased edge inside the 18-pixel cell.
        p.drawRoundedRect(QRectF(0.5, 0.5, kSide - 1, kSide - 1), 3, 3);
        glyph(p, kStates[i].fore);
        p.restore();
    }
    // Painting is ended before saving, so the image is complete when it is written.
    p.end();
    const QString path = folder + "/" + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "skinart: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The filled speaker stays within x 3 to 10, leaving x 12 to 16 for the on and off marks.
void Speaker(QPainter& p, const QColor& c)
{
    QPainterPath body;
    body.moveTo(3, 7);
    body.lineTo(6, 7);
    body.lineTo(10, 3.5);
    body.lineTo(10, 14.5);
    body.lineTo(6, 11);
    body.lineTo(3, 11);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(body);
}

// Draws a 13 x 9 outlined box with the bold 9-pixel text centred inside it.
void Lettering(QPainter& p, const QColor& c, const QString& text)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(9);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QPen(c, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 4.5, 13, 9), 1.5, 1.5);
    p.drawText(QRectF(2, 4, 14, 10), Qt::AlignCenter, text);
}

}  // namespace

int main(int argc, char** argv)
{
    // The application object is created first because QFont and text drawing need a
    // QGuiApplication to exist.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: skinart SKIN_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + "/image";
    // The result of mkpath is not checked; if the folder cannot be made, that shows up as failed
    // saves.
    QDir().mkpath(folder);
    // Using &= means every picture is still attempted after one of them fails.
    bool ok = true;
    ok &= Save(folder, "Sound_off.png", 3, [](QPainter& p, const QColor& c) {
        Speaker(p, c);
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 6.5), QPointF(16, 11.5));
        p.drawLine(QPointF(16, 6.5), QPointF(12, 11.5));
    });
    ok &= Save(folder, "Sound_on.png", 3, [](QPainter& p, const QColor& c) {
        Speaker(p, c);
        p.setPen(QPen(c, 1.4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are given in sixteenths of a degree, so this draws 120 degrees from -60,
        // an arc opening to the right.
        p.drawArc(QRectF(7.5, 6, 6, 6), -60 * 16, 120 * 16);
        p.drawArc(QRectF(6, 3.5, 10, 11), -60 * 16, 120 * 16);
    });
    ok &= Save(folder, "low.png", 3, [](QPainter& p, const QColor& c) { Lettering(p, c, QStringLiteral("SD")); });
    ok &= Save(folder, "hd.png", 3, [](QPainter& p, const QColor& c) { Lettering(p, c, QStringLiteral("HD")); });
    ok &= Save(folder, "close.png", 3, [](QPainter& p, const QColor& c) {
        p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5, 5), QPointF(13, 13));
        p.drawLine(QPointF(13, 5), QPointF(5, 13));
    });
    ok &= Save(folder, "snapshot.png", 3, [](QPainter& p, const QColor& c) {
        p.setPen(QPen(c, 1.3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(2.5, 5.5, 13, 9), 1.5, 1.5);
        p.drawRect(QRectF(6.5, 3.5, 5, 2));
        p.drawEllipse(QPointF(9, 10), 2.6, 2.6);
    });
    return ok ? 0 : 1;
}
