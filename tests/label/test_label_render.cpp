// The label renderer at printer resolutions, checked by pixels and by decoding the QR code.
#include "QrDecode.h"

#include "label/LabelConfig.h"
#include "label/LabelRenderer.h"
#include "label/QrEncoder.h"
#include "win/LocalDate.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

namespace {

const char* kCloudId = "QXEF12345678ABCD";
const char* kSerial = "EF00000000A78514";
const char* kIccid = "89860000000000000042";

struct Rendered {
    QImage image;
    float fx = 0;
    float fy = 0;
    std::vector<QRect> labels;  // where the row put each label
};

QImage Page(int width, int height, int dpiX, int dpiY)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(dpiX / 0.0254));
    image.setDotsPerMeterY(qRound(dpiY / 0.0254));
    image.fill(Qt::white);
    return image;
}

// One row of labels on a page just large enough for it, drawn as the print job draws it.
Rendered RenderRow(const LabelConfig& cfg, const QImage& qr, int dpiX, int dpiY,
                   const std::string& date = win::Today())
{
    Rendered r;
    r.fx = label::MmPerDot(dpiX);
    r.fy = label::MmPerDot(dpiY);
    QRect first = label::LabelRect(cfg, 0, r.fx, r.fy);
    r.image = Page(first.width() * std::max(1, cfg.num), first.height(), dpiX, dpiY);
    const label::LabelTexts texts{kSerial, kIccid, date};
    QPainter p(&r.image);
    r.labels = label::DrawLabelRow(p, cfg, qr, texts, r.fx, r.fy);
    p.end();
    return r;
}

// Bounding box of the dark pixels (below mid grey) inside region; null when there are none.
QRect InkBox(const QImage& image, QRect region = {})
{
    if (region.isNull())
        region = image.rect();
    region &= image.rect();
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A "QR bitmap" that is black all over: its box shows exactly where the QR code goes.
QImage SolidQr()
{
    QImage image(25, 25, QImage::Format_Mono);
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(1);
    return image;
}

// The default layout with only the given slots shown.
void ShowOnly(LabelConfig& cfg, std::initializer_list<int> shownSlots)
{
    for (auto& c : cfg.components)
        c->bShow = 0;
    for (int s : shownSlots)
        cfg.components[s]->bShow = 1;
}

// A page that keeps no pixels and counts what is drawn on it: text items and filled shapes.
class CountingEngine : public QPaintEngine {
public:
    CountingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { ++shapes; }
    void drawTextItem(const QPointF&, const QTextItem&) override { ++texts; }
    void drawRects(const QRectF*, int count) override { shapes += count; }
    void drawRects(const QRect*, int count) override { shapes += count; }
    void drawPath(const QPainterPath&) override { ++shapes; }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++shapes; }
    Type type() const override { return QPaintEngine::User; }
    long long texts = 0;
    long long shapes = 0;
};

class CountingPage : public QPaintDevice {
public:
    CountingPage(int width, int height, int dpi) : width_(width), height_(height), dpi_(dpi) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable CountingEngine engine;

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return width_;
        case PdmHeight: return height_;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return dpi_;
        case PdmWidthMM: return static_cast<int>(width_ * 25.4 / dpi_);
        case PdmHeightMM: return static_cast<int>(height_ * 25.4 / dpi_);
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    int width_, height_, dpi_;
};

class LabelRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        label::InstallLabelFontSubstitution();
        cfg.SetBuiltInDefault();
    }
    LabelConfig cfg;
};

}  // namespace

TEST_F(LabelRenderTest, DefaultLayoutAt203DpiHasTheExpectedGeometry)
{
    const float f = label::MmPerDot(203);
    EXPECT_EQ(f, static_cast<float>(254.0 / 203 / 10));
    EXPECT_NEAR(f, 0.12512, 1e-5);
    EXPECT_EQ(label::LabelRect(cfg, 0, f, f), QRect(0, 0, 319, 239));

    ShowOnly(cfg, {TIP_SLOT_QRCODE});
    Rendered r = RenderRow(cfg, SolidQr(), 203, 203);
    EXPECT_EQ(r.image.size(), QSize(319, 239));
    EXPECT_EQ(InkBox(r.image), QRect(23, 23, 159, 159));
}

TEST_F(LabelRenderTest, TextLinesUseCellHeightFontAndSitCentredOnTheirBox)
{
    const float f = label::MmPerDot(203);
    QImage page = Page(319, 239, 203, 203);
    const label::LabelTextFont lf = label::LabelFont(2.0, f, f, &page);
    EXPECT_EQ(lf.cell, 15);
    EXPECT_NEAR(QFontMetricsF(lf.font, &page).height() * lf.scale, 15.0, 1e-6);
    EXPECT_NEAR(lf.scale, 1.0, 0.1);  // the font's own size is already close
    EXPECT_EQ(lf.font.weight(), 450);
    EXPECT_EQ(label::LabelFontWeight(2.0), 450);
    EXPECT_EQ(label::LabelFontWeight(5.0), 600);
    EXPECT_EQ(label::LabelFontWeight(1.5), 425);
    EXPECT_EQ(QFontInfo(lf.font).family(), QString::fromUtf8(label::LABEL_FONT_SUBSTITUTE));
    // Cells at other sizes and resolutions come out exactly as asked.
    for (double mm : {1.0, 1.5, 2.5, 3.0, 5.0}) {
        for (int dpi : {203, 300, 600}) {
            const float g = label::MmPerDot(dpi);
            QImage dev = Page(10, 10, dpi, dpi);
            const label::LabelTextFont t = label::LabelFont(mm, g, g, &dev);
            EXPECT_EQ(t.cell, static_cast<int>(mm / g)) << mm << " mm at " << dpi << " dpi";
            EXPECT_NEAR(QFontMetricsF(t.font, &dev).height() * t.scale, t.cell, 1e-6);
        }
    }

    // Each default line (unmeasured: height 0) is centred on its top edge: the cell of the
    // line at y mm spans trunc(y / f) - 7 .. + 15.
    struct Line {
        int slot;
        double yMm;
    };
    for (Line line : {Line{TIP_SLOT_SN, 23}, Line{TIP_SLOT_DATE, 25}, Line{TIP_SLOT_ICCID, 27}}) {
        SCOPED_TRACE(line.slot);
        ShowOnly(cfg, {line.slot});
        Rendered r = RenderRow(cfg, QImage(), 203, 203);
        QRect ink = InkBox(r.image);
        ASSERT_FALSE(ink.isNull());
        const int cellTop = static_cast<int>(line.yMm / f) - 7;
        EXPECT_GE(ink.top(), cellTop);
        EXPECT_LT(ink.bottom(), cellTop + 15);
        EXPECT_GE(ink.height(), 7);
        EXPECT_GE(ink.left(), 23);
        EXPECT_LE(ink.left(), 25);
    }
}

TEST_F(LabelRenderTest, TwoLabelsPerRowAbutAndAreIdentical)
{
    cfg.num = 2;
    Rendered r = RenderRow(cfg, label::MakeQrImage(kCloudId), 203, 203, "2023-01-09");
    ASSERT_EQ(r.image.size(), QSize(638, 239));
    EXPECT_EQ(r.labels, (std::vector<QRect>{QRect(0, 0, 319, 239), QRect(319, 0, 319, 239)}));
    // The layout's right edge reaches the text boxes of the second label too; all lines
    // fit in one label here, so the halves are the same picture.
    EXPECT_EQ(r.image.copy(0, 0, 319, 239), r.image.copy(319, 0, 319, 239));
    EXPECT_EQ(DecodeQr(r.image.copy(0, 0, 319, 239)), std::vector<std::string>{kCloudId});

    ShowOnly(cfg, {TIP_SLOT_QRCODE});
    Rendered solid = RenderRow(cfg, SolidQr(), 203, 203);
    EXPECT_EQ(InkBox(solid.image, QRect(319, 0, 319, 239)), QRect(342, 23, 159, 159));

    // No labels: an empty page.
    cfg.num = 0;
    QImage page = Page(50, 50, 203, 203);
    QPainter p(&page);
    EXPECT_TRUE(label::DrawLabelRow(p, cfg, label::MakeQrImage(kCloudId), {}, r.fx, r.fy).empty());
    p.end();
    EXPECT_TRUE(InkBox(page).isNull());
}

TEST_F(LabelRenderTest, RowStopsWhereMoreLabelsCannotShow)
{
    QImage page = Page(1000, 300, 203, 203);
    QPainter p(&page);
    const float f = label::MmPerDot(203);
    const label::LabelTexts texts{kSerial, kIccid, "2023-01-09"};
    cfg.num = 1000000000;  // a damaged file
    std::vector<QRect> rects = label::DrawLabelRow(p, cfg, {}, texts, f, f);
    ASSERT_EQ(rects.size(), 4u);  // 0, 319, 638, 957: the last one starts on the page
    EXPECT_EQ(rects[3].x(), 957);
    EXPECT_EQ(label::LabelRowRects(cfg, f, f, 1000), rects);
    EXPECT_EQ(label::LabelRowRects(cfg, f, f, 957).size(), 3u);
    cfg.width = 0;
    rects = label::DrawLabelRow(p, cfg, {}, texts, f, f);
    EXPECT_EQ(rects.size(), 1u);
}

TEST_F(LabelRenderTest, UnequalResolutionsKeepTheQrSquareOnPaperAndTextInShape)
{
    ShowOnly(cfg, {TIP_SLOT_QRCODE});
    Rendered solid = RenderRow(cfg, SolidQr(), 300, 600);
    QRect box = InkBox(solid.image);
    EXPECT_EQ(box.size(), QSize(236, 472));
    EXPECT_NEAR(box.width() * solid.fx, box.height() * solid.fy, std::max(solid.fx, solid.fy));

    cfg.SetBuiltInDefault();
    Rendered r = RenderRow(cfg, label::MakeQrImage(kCloudId), 300, 600);
    // Halve the rows to get square pixels back, then any phone's reader sees the code.
    QImage square = r.image.scaled(r.image.width(), r.image.height() / 2, Qt::IgnoreAspectRatio,
                                   Qt::FastTransformation);
    EXPECT_EQ(DecodeQr(square), std::vector<std::string>{kCloudId});

    // Glyphs are as tall as at 600 × 600 dpi and half as wide in dots.
    ShowOnly(cfg, {TIP_SLOT_ICCID});
    QRect narrow = InkBox(RenderRow(cfg, QImage(), 300, 600).image);
    QRect wide = InkBox(RenderRow(cfg, QImage(), 600, 600).image);
    ASSERT_FALSE(narrow.isNull());
    ASSERT_FALSE(wide.isNull());
    EXPECT_NEAR(narrow.height(), wide.height(), 2);
    EXPECT_NEAR(double(narrow.width()) / wide.width(), 0.5, 0.06);
}

TEST_F(LabelRenderTest, FixedLinesReadAsTheirCaptionFlagSays)
{
    // A custom line prints its value unchanged: the same text through slot 4 at the same
    // place must give the same pixels as the fixed line.
    struct Case {
        int slot;
        int flag;
        std::string text;
    };
    const Case cases[] = {
        {TIP_SLOT_SN, 1, std::string("SN:") + kSerial},
        {TIP_SLOT_SN, 0, std::string("序列号:") + kSerial},
        {TIP_SLOT_ICCID, 1, std::string("ICCID:") + kIccid},
        {TIP_SLOT_ICCID, 0, std::string("流量卡号:") + kIccid},
        {TIP_SLOT_DATE, 0, "2023-01-09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LabelConfig fixed;
        fixed.SetBuiltInDefault();
        ShowOnly(fixed, {c.slot});
        fixed.components[c.slot]->flag = c.flag;
        Rendered a = RenderRow(fixed, QImage(), 203, 203, "2023-01-09");

        LabelConfig custom;
        custom.SetBuiltInDefault();
        ShowOnly(custom, {});
        const _TIP_LABEL_PARAM& p = *fixed.components[c.slot];
        custom.AddComponent(TIP_TYPE_TEXT, 1, p.x, p.y, p.width, p.height, p.font, c.text, 0);
        Rendered b = RenderRow(custom, QImage(), 203, 203);

        ASSERT_FALSE(InkBox(a.image).isNull());
        EXPECT_EQ(a.image, b.image);
    }
}

TEST_F(LabelRenderTest, QrCarriesTheCloudIdOrTheDownloadLinkByFlag)
{
    const std::string appUrl = "https://partner.example";
    cfg.components[TIP_SLOT_QRCODE]->flag = 0;
    EXPECT_EQ(label::QrText(cfg, appUrl, kCloudId), kCloudId);
    cfg.components[TIP_SLOT_QRCODE]->flag = 1;
    const std::string link = appUrl + "/getmobileapp/kv27one/index.html?bing=" + kCloudId;
    EXPECT_EQ(label::QrText(cfg, appUrl, kCloudId), link);

    for (int dpi : {203, 300, 600}) {
        SCOPED_TRACE(dpi);
        for (const std::string& text : {std::string(kCloudId), link}) {
            Rendered r = RenderRow(cfg, label::MakeQrImage(text.c_str()), dpi, dpi);
            EXPECT_EQ(DecodeQr(r.image), std::vector<std::string>{text});
            EXPECT_EQ(DecodeQrZxing(r.image), text);
        }
    }
}

TEST_F(LabelRenderTest, QrBitmapHasOnePixelPerModuleAndATwoModuleBorder)
{
    QrEncoder enc;
    ASSERT_TRUE(enc.Encode(kCloudId));
    QImage image = label::MakeQrImage(kCloudId);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_Mono);
    const int n = enc.Side() + 4;
    ASSERT_EQ(image.size(), QSize(n, n));
    int mismatches = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const bool inside = x >= 2 && y >= 2 && x < n - 2 && y < n - 2;
            const bool dark = inside && enc.Module(x - 2, y - 2);
            mismatches += (qGray(image.pixel(x, y)) < 128) != dark;
        }
    }
    EXPECT_EQ(mismatches, 0);

    EXPECT_TRUE(label::MakeQrImage("").isNull());
    EXPECT_TRUE(label::MakeQrImage(nullptr).isNull());
    EXPECT_TRUE(label::MakeQrImage(std::string(3000, 'a').c_str()).isNull());
}

TEST_F(LabelRenderTest, TextsPrintWithoutAQrBitmapAndOnlySlotZeroHoldsTheQr)
{
    // No QR code made yet: the text lines still print, the QR square stays white.
    Rendered r = RenderRow(cfg, QImage(), 203, 203);
    EXPECT_TRUE(InkBox(r.image, QRect(0, 0, 319, 170)).isNull());
    QRect textInk = InkBox(r.image, QRect(0, 170, 319, 69));
    ASSERT_FALSE(textInk.isNull());
    EXPECT_GE(textInk.height(), 40);  // three lines

    // A QR-typed component elsewhere, or a hidden one, is not drawn; other types neither.
    ShowOnly(cfg, {});
    cfg.AddComponent(TIP_TYPE_QRCODE, 1, 3, 3, 20, 20, 2, "", 0);
    cfg.AddComponent(7, 1, 3, 3, 20, 20, 2, "seven", 0);
    EXPECT_TRUE(InkBox(RenderRow(cfg, SolidQr(), 203, 203).image).isNull());
}

TEST_F(LabelRenderTest, PrintChecksRefuseMissingTextsOfShownComponents)
{
    struct Case {
        std::vector<int> hidden;
        const char* cloudId;
        const char* serial;
        const char* iccid;
        const char* message;  // empty: may print
    };
    const Case cases[] = {
        {{}, "id", "sn", "icc", ""},
        {{}, "", "", "", "打印失败：设备云ID为空"},
        {{}, "id", "", "", "打印失败：设备SN为空"},
        {{}, "id", "sn", "", "打印失败：设备流量卡号为空"},
        {{TIP_SLOT_QRCODE}, "", "", "icc", "打印失败：设备SN为空"},
        {{TIP_SLOT_QRCODE, TIP_SLOT_SN}, "", "", "", "打印失败：设备流量卡号为空"},
        {{TIP_SLOT_QRCODE, TIP_SLOT_SN, TIP_SLOT_ICCID}, "", "", "", ""},
        {{TIP_SLOT_ICCID}, "id", "sn", "", ""},  // a camera without a SIM answer
    };
    for (const Case& c : cases) {
        LabelConfig layout;
        layout.SetBuiltInDefault();
        layout.components[TIP_SLOT_DATE]->bShow = 1;
        for (int s : c.hidden)
            layout.components[s]->bShow = 0;
        EXPECT_EQ(label::CheckPrintTexts(layout, c.cloudId, c.serial, c.iccid), QString::fromUtf8(c.message))
            << c.cloudId << "/" << c.serial << "/" << c.iccid;
    }
}

TEST_F(LabelRenderTest, DamagedNumbersDoNotBreakTheDrawing)
{
    cfg.components[TIP_SLOT_SN]->x = 1e300;
    cfg.components[TIP_SLOT_DATE]->font = 1e9;
    cfg.components[TIP_SLOT_ICCID]->y = -1e300;
    cfg.components[TIP_SLOT_QRCODE]->width = -5;
    Rendered r = RenderRow(cfg, label::MakeQrImage(kCloudId), 203, 203);
    EXPECT_EQ(r.image.size(), QSize(319, 239));
    EXPECT_EQ(label::MmToDots(1e300, 0.125f, 10), 1 << 28);
    EXPECT_EQ(label::MmToDots(-1e300, 0.125f, 10), -(1 << 28));
    EXPECT_EQ(label::MmToDots(std::nan(""), 0.125f, 10), 0);
    EXPECT_EQ(label::MmToDots(-0.1, 0.125f, 0), 0);  // toward zero
}

TEST_F(LabelRenderTest, PrintChecksRefuseALayoutThatCannotMakeAWholeLabel)
{
    struct Case {
        std::function<void(LabelConfig&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {[](LabelConfig& c) { c.components[TIP_SLOT_QRCODE]->width = 100000; }, "打印失败：二维码尺寸不在规定范围(1-30毫米)"},
        {[](LabelConfig& c) { c.components[TIP_SLOT_QRCODE]->x = 30; }, "打印失败：二维码超出标签范围，请修改坐标"},
        {[](LabelConfig& c) { c.num = 100000; }, "打印失败：每行标签数量不符合规定(1-10)"},
        {[](LabelConfig& c) { c.width = 0.2; }, "打印失败：标签宽度不在规定范围(1-90毫米)"},
    };
    for (const Case& c : cases) {
        LabelConfig layout;
        layout.SetBuiltInDefault();
        c.damage(layout);
        // The layout is refused whatever the camera's texts are.
        EXPECT_EQ(label::CheckPrintTexts(layout, "id", "sn", "icc"), QString::fromUtf8(c.message));
        EXPECT_EQ(label::CheckPrintTexts(layout, "", "", ""), QString::fromUtf8(c.message));
    }
}

// A 100 KB layout of 1020 lines on labels 0.2 mm wide, 100000 a row: the drawing stops at ten
// labels of at most 32 components, whatever reaches it. Counted on a page that keeps no pixels.
TEST_F(LabelRenderTest, AFloodOfLinesAndLabelsDrawsNoMoreThanALabelCanHold)
{
    cfg.width = 0.2;
    cfg.num = 100000;
    for (int i = 0; i < 1016; ++i)
        cfg.AddComponent(TIP_TYPE_TEXT, 1, 0, 0.03 * i, 0, 0, 1, "售后服务电话 400-000-0000 扫码下载APP查看设备", 0);
    ASSERT_GE(cfg.ToBytes().size(), 100000u);

    const float f = label::MmPerDot(203);
    const label::LabelTexts texts{kSerial, kIccid, "2023-01-09"};
    auto draw = [&](const LabelConfig& layout, CountingPage& page) {
        QPainter painter(&page);
        const std::vector<QRect> labels = label::DrawLabelRow(painter, layout, SolidQr(), texts, f, f);
        painter.end();
        return labels.size();
    };
    // What one label of the first 32 components costs.
    LabelConfig one;
    one.CopyFrom(cfg);
    one.num = 1;
    one.components.resize(LabelConfig::COMPONENTS_MAX);
    CountingPage single(40, 400, 203);
    ASSERT_EQ(draw(one, single), 1u);
    ASSERT_GT(single.engine.texts, 0);

    CountingPage page(40, 400, 203);  // room for 40 labels of one dot
    EXPECT_EQ(draw(cfg, page), static_cast<size_t>(LabelConfig::PER_ROW_MAX));
    EXPECT_EQ(page.engine.texts, LabelConfig::PER_ROW_MAX * single.engine.texts);
    EXPECT_EQ(page.engine.shapes, LabelConfig::PER_ROW_MAX * single.engine.shapes);
}
