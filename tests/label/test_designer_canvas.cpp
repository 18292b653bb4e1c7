// The designer canvas through real mouse events: dragging, the edge, the right button's
// menu and deletion, double-click editing, fonts, sample texts and the QR pictures.
// Mouse events go through the window system layer, so Qt routes them as it routes a
// person's: a press grabs the mouse for the pressed control until the release.
#define QTEST_QPA_MOUSE_HANDLING
#include "DesignerTestSupport.h"
#include "QrDecode.h"

#include "label/LabelRenderer.h"
#include "label/designer/CCustomLabelDlg.h"
#include "label/designer/CTips.h"
#include "label/designer/DesignerSamples.h"
#include "label/designer/DesignerText.h"
#include "label/designer/LabelResources.h"
#include "mfc/Modal.h"
#include "win/LocalDate.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using designer_test::Deliver;

namespace {

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LabelConfig layout;
        layout.SetBuiltInDefault();
        layout.AddComponent(TIP_TYPE_TEXT, 1, 5.0, 10.0, 0, 0, 2.0, "甲行", 0);
        layout.AddComponent(TIP_TYPE_TEXT, 1, 5.0, 14.0, 0, 0, 3.0, "乙行", 0);
        tips.Create(nullptr);
        tips.LoadLayout(layout);
        tips.MoveWindow(QRect(0, 0, 400, 300));
        tips.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tips));
    }

    // Presses the left button on control index at grab (its own coordinates), moves the
    // mouse through the canvas points of path, releases at the last one.
    void Drag(int index, QPoint grab, std::initializer_list<QPoint> path)
    {
        QWidget* control = tips.GetControl(index);
        ASSERT_NE(control, nullptr);
        QTest::mousePress(control, Qt::LeftButton, {}, grab);
        QPoint last = control->mapTo(&tips, grab);
        for (QPoint p : path) {
            QTest::mouseMove(&tips, p);
            last = p;
        }
        QTest::mouseRelease(&tips, Qt::LeftButton, {}, last);
        Deliver();
    }

    const _TIP_LABEL_PARAM& At(int index) const { return *tips.m_layout.components[index]; }

    mfc::ScopedModalRecorder recorder;
    CTips tips;
};

}  // namespace

TEST_F(CanvasTest, ComponentsAreControlsAtTheirRectangles)
{
    ASSERT_EQ(tips.GetControlCount(), 6);
    ASSERT_EQ(tips.m_layout.components.size(), 6u);
    EXPECT_EQ(tips.GetControl(0)->geometry(), QRect(30, 30, 200, 200));  // QR 20 mm at 3/3
    for (int i = 1; i < 6; ++i) {
        const _TIP_LABEL_PARAM& c = At(i);
        const QSize extent = tips.MeasureText(QString::fromStdString(c.value), c.font);
        EXPECT_DOUBLE_EQ(c.width, extent.width() / 10.0) << i;
        EXPECT_DOUBLE_EQ(c.height, extent.height() / 10.0) << i;
        EXPECT_EQ(tips.GetControl(i)->geometry(), tips.ComponentRect(c)) << i;
        EXPECT_EQ(tips.GetControl(i)->text().toStdString(), c.value) << i;
        // The whole line fits its control in the font the control shows it in.
        QLabel* control = tips.GetControl(i);
        EXPECT_GE(control->width(), QFontMetrics(control->font()).horizontalAdvance(control->text())) << i;
    }
    EXPECT_EQ(tips.GetControl(1)->geometry().topLeft(), QPoint(30, 230));
    EXPECT_EQ(tips.GetControl(5)->height(), 30);  // a 3 mm cell is 30 pixels
}

TEST_F(CanvasTest, DragStoresThePositionReadBackFromTheControl)
{
    // Grab the serial line 2 px into it and put its corner at pixel (123, 57).
    Drag(1, QPoint(2, 2), {QPoint(60, 150), QPoint(125, 59)});
    EXPECT_EQ(tips.GetControl(1)->pos(), QPoint(123, 57));
    EXPECT_DOUBLE_EQ(At(1).x, 12.3);
    EXPECT_DOUBLE_EQ(At(1).y, 5.7);
    // Nothing else moved.
    EXPECT_DOUBLE_EQ(At(2).x, 3.0);
    EXPECT_DOUBLE_EQ(At(2).y, 25.0);
}

TEST_F(CanvasTest, ADropPastTheEdgeSnapsInside)
{
    struct Case {
        const char* how;
        QPoint drop;  // where the mouse lets go, grabbed at the control's (1, 1)
        std::function<QPoint(QSize control)> expected;
    };
    const Case cases[] = {
        {"past the right and bottom", QPoint(399, 299),
         [](QSize s) { return QPoint(400 - s.width(), 300 - s.height()); }},
        {"far outside the canvas", QPoint(5000, -4000), [](QSize s) { return QPoint(400 - s.width(), 0); }},
        {"past the left and top", QPoint(-50, -50), [](QSize) { return QPoint(0, 0); }},
    };
    for (const Case& c : cases) {
        QWidget* control = tips.GetControl(4);
        Drag(4, QPoint(1, 1), {QPoint(200, 150), c.drop});
        const QPoint expected = c.expected(control->size());
        EXPECT_EQ(control->pos(), expected) << c.how;
        EXPECT_TRUE(tips.rect().contains(control->geometry())) << c.how;
        EXPECT_DOUBLE_EQ(At(4).x, expected.x() / 10.0) << c.how;
        EXPECT_DOUBLE_EQ(At(4).y, expected.y() / 10.0) << c.how;
    }
}

TEST_F(CanvasTest, ADragThatEndsWhereItBeganStillUpdates)
{
    // 3.05 mm is not on the pixel grid: the release stores what the control says.
    tips.m_layout.components[4]->x = 3.05;
    tips.GetControl(4)->move(30, 100);
    const QPoint start = tips.GetControl(4)->mapTo(&tips, QPoint(3, 3));
    Drag(4, QPoint(3, 3), {start + QPoint(40, 20), start});
    EXPECT_EQ(tips.GetControl(4)->pos(), QPoint(30, 100));
    EXPECT_DOUBLE_EQ(At(4).x, 3.0);
    EXPECT_DOUBLE_EQ(At(4).y, 10.0);

    // A click without any move as well.
    tips.m_layout.components[5]->y = 99;
    Drag(5, QPoint(1, 1), {});
    EXPECT_DOUBLE_EQ(At(5).y, 14.0);
}

TEST_F(CanvasTest, RightButtonMenuOnlyOnCustomComponentsAndDeleteTakesExactlyThatOne)
{
    for (int i = 0; i < 4; ++i)
        QTest::mouseClick(tips.GetControl(i), Qt::RightButton, {}, QPoint(2, 2));
    Deliver();
    EXPECT_TRUE(recorder.MenuRequests().empty());
    EXPECT_EQ(tips.GetControlCount(), 6);

    // Dismissed: nothing happens.
    QTest::mouseClick(tips.GetControl(4), Qt::RightButton, {}, QPoint(2, 2));
    Deliver();
    ASSERT_EQ(recorder.MenuRequests().size(), 1u);
    const mfc::PopupMenuRequest& menu = recorder.MenuRequests().front();
    ASSERT_EQ(menu.items.size(), 1u);
    EXPECT_EQ(menu.items[0].id, ID_TIP_DELETE);
    EXPECT_EQ(menu.items[0].text, "删除");
    EXPECT_EQ(menu.owner, &tips);
    EXPECT_EQ(menu.globalPos, tips.GetControl(4)->mapToGlobal(QPoint(2, 2)));
    EXPECT_EQ(tips.GetControlCount(), 6);

    // Chosen: the first custom line goes, with its control; the second stays, and is the
    // one the next menu acts on.
    QPointer<QLabel> first = tips.GetControl(4);
    QLabel* second = tips.GetControl(5);
    recorder.Clear();
    recorder.QueueMenuChoice(ID_TIP_DELETE);
    QTest::mouseClick(first, Qt::RightButton, {}, QPoint(2, 2));
    Deliver();
    EXPECT_TRUE(first.isNull());
    ASSERT_EQ(tips.GetControlCount(), 5);
    ASSERT_EQ(tips.m_layout.components.size(), 5u);
    EXPECT_EQ(tips.GetControl(4), second);
    EXPECT_EQ(At(4).value, "乙行");
    EXPECT_EQ(second->text(), "乙行");

    // A drag of the remaining line still finds its component.
    Drag(4, QPoint(1, 1), {QPoint(101, 201)});
    EXPECT_DOUBLE_EQ(At(4).x, 10.0);
    EXPECT_DOUBLE_EQ(At(4).y, 20.0);
}

TEST_F(CanvasTest, DoubleClickEditsTheComponent)
{
    bool came = false;
    QString title, font, x, y;
    designer_test::WhenModal<CCustomLabelDlg>(
        [&](CCustomLabelDlg& d) {
            title = d.GetWindowText();
            font = d.GetDlgItemText(IDC_CUSTOM_FONT);
            x = d.GetDlgItemText(IDC_CUSTOM_X);
            y = d.GetDlgItemText(IDC_CUSTOM_Y);
            EXPECT_TRUE(d.GetDlgItem(IDC_CUSTOM_TEXT)->isEnabled());
            d.SetDlgItemText(IDC_CUSTOM_TEXT, "改过的行");
            d.SetDlgItemText(IDC_CUSTOM_FONT, "4");
            d.SetDlgItemText(IDC_CUSTOM_X, "12.3");
            d.SetDlgItemText(IDC_CUSTOM_Y, "2");
            d.SendCommand(mfc::IDOK);
        },
        &came);
    QTest::mouseDClick(tips.GetControl(4), Qt::LeftButton, {}, QPoint(2, 2));
    Deliver();
    ASSERT_TRUE(came);
    EXPECT_EQ(title, "自定义编辑");
    EXPECT_EQ(font, "2.0");
    EXPECT_EQ(x, "5.0");
    EXPECT_EQ(y, "10.0");
    const _TIP_LABEL_PARAM& c = At(4);
    EXPECT_EQ(c.value, "改过的行");
    EXPECT_DOUBLE_EQ(c.font, 4.0);
    EXPECT_DOUBLE_EQ(c.x, 12.3);
    EXPECT_DOUBLE_EQ(c.y, 2.0);
    const QSize extent = tips.MeasureText("改过的行", 4.0);
    EXPECT_DOUBLE_EQ(c.width, extent.width() / 10.0);
    EXPECT_EQ(tips.GetControl(4)->geometry(), QRect(QPoint(123, 20), extent));
    EXPECT_EQ(tips.GetControl(4)->text(), "改过的行");
    EXPECT_EQ(tips.GetControl(4)->font(), label::MakeDisplayFont(30));

    // The QR code: only its place; text and size boxes are off; a side that does not fit
    // is refused and Cancel leaves it as it was.
    designer_test::WhenModal<CCustomLabelDlg>(
        [&](CCustomLabelDlg& d) {
            EXPECT_FALSE(d.GetDlgItem(IDC_CUSTOM_TEXT)->isEnabled());
            EXPECT_FALSE(d.GetDlgItem(IDC_CUSTOM_FONT)->isEnabled());
            d.SetDlgItemText(IDC_CUSTOM_X, "20.1");
            d.SendCommand(mfc::IDOK);
            d.SendCommand(mfc::IDCANCEL);
        },
        &came);
    QTest::mouseDClick(tips.GetControl(0), Qt::LeftButton, {}, QPoint(5, 5));
    Deliver();
    ASSERT_TRUE(came);
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 组件超出标签范围，请修改坐标或者字体！"});
    EXPECT_DOUBLE_EQ(At(0).x, 3.0);

    designer_test::WhenModal<CCustomLabelDlg>(
        [&](CCustomLabelDlg& d) {
            d.SetDlgItemText(IDC_CUSTOM_X, "20");
            d.SetDlgItemText(IDC_CUSTOM_Y, "0");
            d.SendCommand(mfc::IDOK);
        },
        &came);
    QTest::mouseDClick(tips.GetControl(0), Qt::LeftButton, {}, QPoint(5, 5));
    Deliver();
    ASSERT_TRUE(came);
    EXPECT_EQ(tips.GetControl(0)->geometry(), QRect(200, 0, 200, 200));
    EXPECT_DOUBLE_EQ(At(0).x, 20.0);
}

TEST_F(CanvasTest, DisplayFontsFollowTheSizeAsACellHeight)
{
    struct Case {
        double size;
        int font;  // display font number, -1 for the default font
    };
    const Case cases[] = {{1.0, 0}, {2.0, 10}, {2.35, 13}, {5.0, 40}, {0.9, -1}, {5.1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(label::DisplayFontIndex(c.size), c.font) << c.size;
        tips.CreateComponent(TIP_TYPE_TEXT, 1, "字号", 0, 1, 1, 0, 0, c.size);
        QLabel* control = tips.GetControl(tips.GetControlCount() - 1);
        if (c.font < 0) {
            EXPECT_EQ(control->font(), tips.font()) << c.size;
            continue;
        }
        EXPECT_EQ(control->font(), label::MakeDisplayFont(c.font)) << c.size;
        // The display font's cell is 10 + number pixels, as near as whole pixel sizes allow.
        EXPECT_NEAR(QFontMetrics(control->font()).height(), 10 + c.font, 1) << c.size;
        EXPECT_EQ(tips.MeasureText("字号", c.size).height(), static_cast<int>(10 * c.size)) << c.size;
        EXPECT_GE(control->width(), QFontMetrics(control->font()).horizontalAdvance("字号")) << c.size;
    }
}

TEST_F(CanvasTest, RefreshShowsCaptionsByFlagAndTheQrPictureOfItsKind)
{
    EXPECT_EQ(At(1).value, "序列号:EF00000000A78514");
    EXPECT_EQ(At(2).value, win::Today());
    EXPECT_EQ(At(3).value, "流量卡号:8986112021908983050");
    auto qrText = [&] {
        return DecodeQr(tips.GetControl(0)->pixmap().toImage());
    };
    EXPECT_EQ(qrText(), std::vector<std::string>{"EF00000000A78514"});

    for (int slot : {0, 1, 3})
        tips.m_layout.components[slot]->flag = 1;
    tips.RefreshLayout();
    EXPECT_EQ(At(1).value, "SN:EF00000000A78514");
    EXPECT_EQ(tips.GetControl(1)->text(), "SN:EF00000000A78514");
    EXPECT_EQ(At(3).value, "ICCID:8986112021908983050");
    const std::vector<std::string> link = qrText();
    ASSERT_EQ(link.size(), 1u);
    EXPECT_NE(link[0].find("/getmobileapp/kv27one/index.html?bing="), std::string::npos);

    // The pictures themselves: 400 x 400, the link one the denser.
    const QImage dense(LabelPicturePath(IDB_QR_LINK));
    const QImage coarse(LabelPicturePath(IDB_QR_PLAIN));
    EXPECT_EQ(dense.size(), QSize(400, 400));
    EXPECT_EQ(coarse.size(), QSize(400, 400));
}

TEST_F(CanvasTest, AHiddenComponentKeepsItsControlAndItsIndex)
{
    tips.m_layout.components[4]->bShow = 0;
    tips.RefreshLayout();
    EXPECT_TRUE(tips.GetControl(4)->isHidden());
    EXPECT_FALSE(tips.GetControl(5)->isHidden());

    // The visible line after it is still component 5: its menu deletes it, not the hidden one.
    recorder.QueueMenuChoice(ID_TIP_DELETE);
    QTest::mouseClick(tips.GetControl(5), Qt::RightButton, {}, QPoint(1, 1));
    Deliver();
    ASSERT_EQ(tips.GetControlCount(), 5);
    EXPECT_EQ(At(4).value, "甲行");
    EXPECT_TRUE(tips.GetControl(4)->isHidden());
}

TEST_F(CanvasTest, LoadLayoutReplacesEverythingGapAndCountIncluded)
{
    tips.m_layout.div = 1.5;
    tips.m_layout.num = 3;
    LabelConfig other;
    other.SetBuiltInDefault();
    other.width = 50;
    other.height = 20;
    other.div = 0.5;
    other.num = 7;
    QPointer<QLabel> old = tips.GetControl(4);
    tips.LoadLayout(other);
    Deliver();
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(tips.GetControlCount(), 4);
    EXPECT_EQ(tips.m_layout.components.size(), 4u);
    EXPECT_DOUBLE_EQ(tips.m_layout.width, 50);
    EXPECT_DOUBLE_EQ(tips.m_layout.height, 20);
    // The gap and labels per row come with the layout, so that what the settings dialog
    // saves or exports next is what was loaded.
    EXPECT_DOUBLE_EQ(tips.m_layout.div, 0.5);
    EXPECT_EQ(tips.m_layout.num, 7);

    // A kind the designer does not know keeps its place in the layout without a control.
    tips.CreateComponent(7, 1, "x", 0, 1, 1, 1, 1, 2);
    EXPECT_EQ(tips.GetControlCount(), 5);
    EXPECT_EQ(tips.GetControl(4), nullptr);
    tips.RefreshLayout();
}

namespace {

// The label as the print code draws it on a page of 10 dots per millimetre, for the camera
// the canvas shows: white, then the layout.
QImage PrintedAtTenDotsPerMm(const LabelConfig& layout, QSize size)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    const QImage qr = label::MakeQrImage(
        label::QrText(layout, label::SAMPLE_APP_URL, label::SAMPLE_CLOUD_ID).c_str());
    const label::LabelTexts texts{label::SAMPLE_SERIAL_NO, label::SAMPLE_ICCID, win::Today()};
    label::DrawLabel(painter, layout, qr, texts, QRect(QPoint(0, 0), size), label::DotGrid::Screen(10));
    return page;
}

QImage Screen(QWidget& canvas)
{
    return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int DarkPixels(const QImage& image, const QRect& area)
{
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    return dark;
}

}  // namespace

TEST_F(CanvasTest, PaintsItsLayoutAsTheLabelPrintsAndFollowsTheModel)
{
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"as loaded", [] {}},
        {"captions in English, the link QR code, a hidden line", [&] {
             for (int slot : {0, 1, 3})
                 tips.m_layout.components[slot]->flag = 1;
             tips.m_layout.components[5]->bShow = 0;
             tips.RefreshLayout();
         }},
        {"a model changed without a refresh", [&] {
             tips.m_layout.components[4]->x = 25.0;
             tips.m_layout.components[4]->font = 4.0;
             tips.update();
         }},
    };
    for (const Step& step : steps) {
        step.act();
        const QImage shown = Screen(tips);
        ASSERT_EQ(shown.size(), QSize(400, 300)) << step.what;
        EXPECT_EQ(shown, PrintedAtTenDotsPerMm(tips.m_layout, shown.size())) << step.what;
    }
    // Not blank: the QR code the canvas shows decodes to what a print of it would carry.
    const std::vector<std::string> decoded = DecodeQr(Screen(tips));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], label::QrText(tips.m_layout, label::SAMPLE_APP_URL, label::SAMPLE_CLOUD_ID));
}

TEST_F(CanvasTest, ADragMovesTheComponentInTheModelAndThePictureFollows)
{
    // From a clear place right of the QR code to another one below it.
    tips.m_layout.components[4]->x = 24.0;
    tips.m_layout.components[4]->y = 5.0;
    tips.RefreshLayout();
    QWidget* control = tips.GetControl(4);
    const QRect before = control->geometry();
    ASSERT_EQ(before.topLeft(), QPoint(240, 50));
    ASSERT_GT(DarkPixels(Screen(tips), before), 0);
    // Mid-drag: the model has the component where the mouse holds it.
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseMove(&tips, QPoint(200, 150));
    QTest::mouseMove(&tips, QPoint(301, 101));
    EXPECT_DOUBLE_EQ(At(4).x, 30.0);
    EXPECT_DOUBLE_EQ(At(4).y, 10.0);
    const QImage held = Screen(tips);
    EXPECT_EQ(held, PrintedAtTenDotsPerMm(tips.m_layout, held.size()));
    EXPECT_EQ(DarkPixels(held, before), 0);  // nothing left where it was
    EXPECT_GT(DarkPixels(held, control->geometry()), 0);
    QTest::mouseRelease(&tips, Qt::LeftButton, {}, QPoint(301, 101));
    Deliver();
    EXPECT_DOUBLE_EQ(At(4).x, 30.0);
    EXPECT_DOUBLE_EQ(At(4).y, 10.0);
    const QImage dropped = Screen(tips);
    EXPECT_EQ(dropped, PrintedAtTenDotsPerMm(tips.m_layout, dropped.size()));
}
