#include "label/LabelRenderer.h"

#include "label/QrEncoder.h"
#include "label/Printing.h"
#include "win/LocalDate.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace label {

namespace {

// Dots stay within this range, so that a position plus a length never overflows.
constexpr double kMaxDots = 1 << 28;
// A character cell taller than this many dots is drawn at this height: far above any
// printable label text, and it keeps a damaged layout from asking the font engine for
// glyphs of absurd size.
constexpr int kMaxCellDots = 4096;
// A QR square wider or taller than this many dots (1.4 m at 600 dpi) fits no label or page:
// a damaged layout's square is left out instead of being laid out dot by dot.
constexpr int kMaxQrDots = 1 << 15;

PrintDeviceFactory& Factory()
{
    static PrintDeviceFactory factory;
    return factory;
}

// Where an unsmoothed stretch of a picture of `modules` pixels onto `dots` dots puts each
// pixel: edge[m] .. edge[m + 1] - 1 are the dots showing pixel m, counted from the box's start.
// A dot shows the pixel under its centre, in the 16.16 fixed-point steps of the raster
// engine that stretched the QR picture before it was drawn as rectangles, so that every dot
// stays where that stretch put it: across a row the position advances by a truncated step
// from a start half a step in; down the box each row's position is computed afresh.
std::vector<int> DotEdges(int dots, int modules, bool rows, int boxStart)
{
    std::vector<int> edge(static_cast<size_t>(modules) + 1, dots);
    const double step = 1.0 / (static_cast<double>(dots) / modules);  // pixels per dot
    const long long fixedStep = static_cast<long long>(step * 65536);
    const long long fixedStart = static_cast<long long>(std::ceil(0.5 * step * 65536)) - 2;
    const double offset = -boxStart * step;
    int next = 0;  // the next pixel whose first dot is still to be found
    for (int i = 0; i < dots && next < modules + 1; ++i) {
        const long long fixed = rows ? static_cast<long long>((step * (boxStart + i + 0.5) + offset) * 65536)
                                     : fixedStart + i * fixedStep;
        const long long pixel = std::clamp<long long>(fixed >> 16, 0, modules - 1);
        while (next <= pixel)
            edge[static_cast<size_t>(next++)] = i;
    }
    return edge;
}

QString LineText(const _TIP_LABEL_PARAM& c, size_t slot, const LabelTexts& texts)
{
    switch (slot) {
    case TIP_SLOT_SN:
        return QString::fromUtf8(c.flag == 1 ? "SN:" : "序列号:") + QString::fromStdString(texts.serialNo);
    case TIP_SLOT_DATE:
        return QString::fromStdString(texts.date.empty() ? win::Today() : texts.date);
    case TIP_SLOT_ICCID:
        return QString::fromUtf8(c.flag == 1 ? "ICCID:" : "流量卡号:") + QString::fromStdString(texts.iccid);
    default:
        return QString::fromStdString(c.value);
    }
}

}  // namespace

void InstallLabelFontSubstitution()
{
    const QString face = QString::fromUtf8(LABEL_FONT_FACE);
    if (QFont::substitutes(face).isEmpty())
        QFont::insertSubstitution(face, QString::fromUtf8(LABEL_FONT_SUBSTITUTE));
}

float MmPerDot(int dpi)
{
    if (dpi <= 0)
        dpi = 1;
    return static_cast<float>(254.0 / dpi / 10);
}

int MmToDots(double mm, float mmPerDot, int offset)
{
    double v = mm / mmPerDot + offset;
    if (std::isnan(v))
        return 0;
    v = std::clamp(v, -kMaxDots, kMaxDots);
    return static_cast<int>(v);  // toward zero
}

QImage MakeQrImage(const char* text)
{
    if (!text || !*text)
        return {};
    // About 70 KB of working storage: on the heap, not the stack.
    auto encoder = std::make_unique<QrEncoder>();
    if (!encoder->Encode(text))
        return {};
    const int side = encoder->Side();
    // Index 0 black, 1 white: the order in which a PDF print job keeps the picture a
    // 1-bit bitmap instead of turning it into a (lossy) colour image.
    QImage image(side + 4, side + 4, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.fill(1);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (encoder->Module(x, y))
                image.setPixel(x + 2, y + 2, 0);
        }
    }
    return image;
}

std::string QrText(const LabelConfig& cfg, const std::string& appUrl, const std::string& cloudId)
{
    if (!cfg.components.empty() && cfg.components[TIP_SLOT_QRCODE] &&
        cfg.components[TIP_SLOT_QRCODE]->flag == 1)
        return appUrl + "/getmobileapp/kv27one/index.html?bing=" + cloudId;
    return cloudId;
}

QString CheckPrintTexts(const LabelConfig& cfg, const std::string& cloudId,
                        const std::string& serialNo, const std::string& iccid)
{
    // A layout that cannot make a whole label is refused before anything about the camera.
    if (const kestrel::Outcome printable = cfg.CheckPrintable(); !printable)
        return QString::fromUtf8("打印失败：") + QString::fromStdString(printable.reason);
    auto shown = [&](size_t slot) {
        return slot < cfg.components.size() && cfg.components[slot] && cfg.components[slot]->bShow;
    };
    if (shown(TIP_SLOT_QRCODE) && cloudId.empty())
        return QString::fromUtf8("打印失败：设备云ID为空");
    if (shown(TIP_SLOT_SN) && serialNo.empty())
        return QString::fromUtf8("打印失败：设备SN为空");
    if (shown(TIP_SLOT_ICCID) && iccid.empty())
        return QString::fromUtf8("打印失败：设备流量卡号为空");
    return {};
}

int LabelFontCell(double fontMm, float mmPerDotY)
{
    return std::clamp(MmToDots(fontMm, mmPerDotY, 0), 1, kMaxCellDots);
}

int LabelFontWeight(double fontMm)
{
    double w = (fontMm - 1) * 50 + 400;
    if (std::isnan(w))
        w = 400;
    return static_cast<int>(std::clamp(w, 1.0, 1000.0));
}

LabelTextFont LabelFont(double fontMm, float mmPerDotX, float mmPerDotY, QPaintDevice* device)
{
    return LabelFontForCell(LabelFontCell(fontMm, mmPerDotY), fontMm,
                            DotGrid::Printer(mmPerDotX, mmPerDotY).Aspect(), device);
}

LabelTextFont LabelFontForCell(int cell, double fontMm, double aspect, QPaintDevice* device)
{
    LabelTextFont out;
    out.cell = std::clamp(cell, 1, kMaxCellDots);
    QFont font(QString::fromUtf8(LABEL_FONT_FACE));
    font.setWeight(static_cast<QFont::Weight>(LabelFontWeight(fontMm)));
    // Dots are not square when the resolutions differ: narrow the glyphs in dots so that
    // they keep their shape on paper.
    if (std::isfinite(aspect) && aspect > 0 && aspect != 1) {
        int stretch = static_cast<int>(std::lround(std::clamp(100.0 * aspect, 1.0, 4000.0)));
        font.setStretch(std::clamp(stretch, 1, 4000));
    }

    QImage fallback(1, 1, QImage::Format_RGB32);
    if (!device)
        device = &fallback;
    auto cellAt = [&](int px) {
        font.setPixelSize(px);
        return QFontMetricsF(font, device).height();
    };
    // The em size is a fixed share of the cell for a scalable face; the font engine only
    // takes whole pixels, so take the nearest and let the scale make up the rest.
    const int reference = 256;
    const double perPixel = std::max(1e-3, cellAt(reference) / reference);
    const int px = std::max(1, static_cast<int>(std::lround(out.cell / perPixel)));
    const double height = cellAt(px);
    const QFontMetricsF metrics(font, device);
    out.font = font;
    out.scale = height > 0 ? out.cell / height : 1;
    out.ascent = metrics.ascent();
    return out;
}

DotGrid DotGrid::Printer(float mmPerDotX, float mmPerDotY)
{
    DotGrid grid;
    grid.mmPerDotX_ = mmPerDotX;
    grid.mmPerDotY_ = mmPerDotY;
    return grid;
}

DotGrid DotGrid::Screen(double pixelsPerMm)
{
    DotGrid grid;
    grid.pixelsPerMm_ = pixelsPerMm > 0 && std::isfinite(pixelsPerMm) ? pixelsPerMm : 1;
    return grid;
}

namespace {

int ScreenDots(double mm, double pixelsPerMm, int offset)
{
    double v = mm * pixelsPerMm + offset;
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -kMaxDots, kMaxDots));  // toward zero
}

}  // namespace

int DotGrid::X(double mm, int offset) const
{
    return pixelsPerMm_ > 0 ? ScreenDots(mm, pixelsPerMm_, offset) : MmToDots(mm, mmPerDotX_, offset);
}

int DotGrid::Y(double mm, int offset) const
{
    return pixelsPerMm_ > 0 ? ScreenDots(mm, pixelsPerMm_, offset) : MmToDots(mm, mmPerDotY_, offset);
}

int DotGrid::Cell(double fontMm) const
{
    if (pixelsPerMm_ <= 0)
        return LabelFontCell(fontMm, mmPerDotY_);
    return std::clamp(ScreenDots(fontMm, pixelsPerMm_, 0), 1, kMaxCellDots);
}

double DotGrid::Aspect() const
{
    if (pixelsPerMm_ > 0 || !(mmPerDotX_ > 0 && mmPerDotY_ > 0) || mmPerDotX_ == mmPerDotY_)
        return 1;
    return static_cast<double>(mmPerDotY_) / mmPerDotX_;
}

void DrawQrModules(QPainter& painter, const QImage& qr, const QRect& box)
{
    if (qr.isNull() || box.isEmpty() || box.width() > kMaxQrDots || box.height() > kMaxQrDots)
        return;
    const std::vector<int> xs = DotEdges(box.width(), qr.width(), false, box.left());
    const std::vector<int> ys = DotEdges(box.height(), qr.height(), true, box.top());
    // Dark modules are solid black whatever the picture's format.
    const QImage modules = qr.convertToFormat(QImage::Format_Grayscale8);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < modules.height(); ++y) {
        const int top = box.top() + ys[static_cast<size_t>(y)];
        const int bottom = box.top() + ys[static_cast<size_t>(y) + 1];
        if (bottom <= top)
            continue;
        const uchar* row = modules.constScanLine(y);
        for (int x = 0; x < modules.width();) {
            if (row[x] >= 128) {
                ++x;
                continue;
            }
            const int first = x;
            while (x < modules.width() && row[x] < 128)
                ++x;
            const int left = box.left() + xs[static_cast<size_t>(first)];
            const int right = box.left() + xs[static_cast<size_t>(x)];
            if (right > left)
                painter.fillRect(QRect(left, top, right - left, bottom - top), Qt::black);
        }
    }
    painter.restore();
}

void DrawLabel(QPainter& painter, const LabelConfig& cfg, const QImage& qr, const LabelTexts& texts,
               const QRect& label, float mmPerDotX, float mmPerDotY)
{
    DrawLabel(painter, cfg, qr, texts, label, DotGrid::Printer(mmPerDotX, mmPerDotY));
}

void DrawLabel(QPainter& painter, const LabelConfig& cfg, const QImage& qr, const LabelTexts& texts,
               const QRect& label, const DotGrid& grid)
{
    const int labelLeft = label.x();
    const int labelTop = label.y();

    painter.save();
    painter.setBackgroundMode(Qt::TransparentMode);
    // No printable layout has more components (CheckPrintable): a damaged one costs no more.
    const size_t count = std::min(cfg.components.size(), LabelConfig::COMPONENTS_MAX);
    for (size_t i = 0; i < count; ++i) {
        const _TIP_LABEL_PARAM* c = cfg.components[i].get();
        if (!c || !c->bShow)
            continue;
        const int top = grid.Y(c->y, labelTop);
        const int bottom = grid.Y(c->height, top);
        const int left = grid.X(c->x, labelLeft);
        const int right = grid.X(c->width, left);

        if (c->type == TIP_TYPE_QRCODE) {
            // Only the first slot holds the QR code, and only once one has been made.
            if (i == TIP_SLOT_QRCODE && !qr.isNull() && right > left && bottom > top)
                DrawQrModules(painter, qr, QRect(left, top, right - left, bottom - top));
            continue;
        }
        if (c->type != TIP_TYPE_TEXT)
            continue;

        const QString text = LineText(*c, i, texts);
        const LabelTextFont lf = LabelFontForCell(grid.Cell(c->font), c->font, grid.Aspect(), painter.device());
        // One line, left-aligned, its cell centred on the box. The box reaches past the
        // label's right edge so that a line longer than its measured width is not cut:
        // nothing is clipped.
        const int cellTop = top + (bottom - top - lf.cell) / 2;
        painter.save();
        painter.setFont(lf.font);
        painter.setPen(Qt::black);
        painter.translate(left, cellTop);
        painter.scale(lf.scale, lf.scale);
        painter.drawText(QPointF(0, lf.ascent), text);
        painter.restore();
    }
    painter.restore();
}

QRect LabelRect(const LabelConfig& cfg, int x, float mmPerDotX, float mmPerDotY)
{
    const int right = MmToDots(cfg.width, mmPerDotX, x);
    const int bottom = MmToDots(cfg.height, mmPerDotY, 0);
    return QRect(x, 0, right - x, bottom);
}

std::vector<QRect> LabelRowRects(const LabelConfig& cfg, float mmPerDotX, float mmPerDotY, int pageWidth)
{
    std::vector<QRect> rects;
    int x = 0;
    // No printable layout has more labels a row (CheckPrintable): a damaged one costs no more.
    const int count = std::min(cfg.num, LabelConfig::PER_ROW_MAX);
    for (int k = 0; k < count; ++k) {
        if (k > 0 && x >= pageWidth)
            break;
        const QRect rect = LabelRect(cfg, x, mmPerDotX, mmPerDotY);
        rects.push_back(rect);
        const int next = rect.x() + rect.width();
        if (next <= x)
            break;
        x = next;
    }
    return rects;
}

std::vector<QRect> DrawLabelRow(QPainter& painter, const LabelConfig& cfg, const QImage& qr, const LabelTexts& texts,
                                float mmPerDotX, float mmPerDotY)
{
    const QPaintDevice* device = painter.device();
    const int pageWidth = device ? device->width() : static_cast<int>(kMaxDots);
    const std::vector<QRect> rects = LabelRowRects(cfg, mmPerDotX, mmPerDotY, pageWidth);
    for (const QRect& rect : rects)
        DrawLabel(painter, cfg, qr, texts, rect, mmPerDotX, mmPerDotY);
    return rects;
}

PrintDeviceFactory SetPrintDeviceFactory(PrintDeviceFactory factory)
{
    PrintDeviceFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

namespace {

// OpenPrintDevice; `failure` says why there is none when the print module cannot be opened.
std::shared_ptr<QPaintDevice> OpenDevice(QString* failure)
{
    if (Factory())
        return Factory()();
    PrintSystem* system = Printing(failure);
    return system ? system->OpenDefaultPrinter() : nullptr;
}

}  // namespace

std::shared_ptr<QPaintDevice> OpenPrintDevice()
{
    return OpenDevice(nullptr);
}

QString SubmitPrintJob(QPaintDevice& device)
{
    // Only the print module makes print queue devices: with it not open, there is none.
    PrintSystem* system = PrintingIfOpen();
    if (!system)
        return {};
    const QString reason = system->Submit(device);
    if (reason.isEmpty())
        return {};
    // A message box line, not a page: a reason past a few hundred characters is cut.
    constexpr qsizetype kMaxReason = 300;
    QString shown = reason.simplified();
    if (shown.size() > kMaxReason) {
        shown.truncate(kMaxReason);
        if (shown.back().isHighSurrogate())
            shown.chop(1);  // never half a character
        shown += QString::fromUtf8("…");
    }
    return QString::fromUtf8(PRINT_REFUSED_TEXT) + shown;
}

PrintOutcome PrintPage(const std::function<void(QPainter& painter, float mmPerDotX, float mmPerDotY)>& draw)
{
    PrintOutcome out;
    QString unavailable;
    std::shared_ptr<QPaintDevice> device = OpenDevice(&unavailable);
    if (!device && !unavailable.isEmpty()) {
        out.status = PrintOutcome::Status::Refused;
        out.refusal = QString::fromUtf8(PRINT_REFUSED_TEXT) + unavailable;
        return out;
    }
    if (!device)
        return out;
    QPainter painter;
    if (!painter.begin(device.get())) {
        out.status = PrintOutcome::Status::NotStarted;
        return out;
    }
    out.dpiX = device->logicalDpiX();
    out.dpiY = device->logicalDpiY();
    draw(painter, MmPerDot(out.dpiX), MmPerDot(out.dpiY));
    painter.end();
    out.refusal = SubmitPrintJob(*device);
    out.status = out.refusal.isEmpty() ? PrintOutcome::Status::Printed : PrintOutcome::Status::Refused;
    return out;
}

}  // namespace label
