// The designer's checks as functions of the boxes: the first refusal in the dialogs' order,
// or the values taken from the boxes.
#include "label/LabelConfig.h"
#include "label/designer/DesignerChecks.h"
#include "label/designer/DesignerText.h"

#include <gtest/gtest.h>

namespace {

// Reduces an Outcome to one string so each table row can hold its expected result: "ok" when it
// passed, otherwise the refusal's reason, compared word for word.
std::string Said(const kestrel::Outcome& outcome)
{
    return outcome.ok ? "ok" : outcome.reason;
}

}  // namespace

TEST(DesignerChecks, CanvasBoxes)
{
    // One row of the table: the dialog's boxes and what the check should say about them.
    struct Case {
        label::CanvasBoxes boxes;
        std::string said;
    };
    // Fills the four text boxes and three ticks in CanvasBoxes' order. The ticks default to shown,
    // so a row names them only when it turns one off.
    const auto boxes = [](QString w, QString h, QString qr, QString font, bool qrShown = true,
                          bool sn = true, bool date = true) {
        return label::CanvasBoxes{w, h, qr, font, qrShown, sn, date};
    };
    // The rows trace the order of the checks. Emptiness is checked for every box first, then the
    // font's rule, then the width, height and QR size ranges, and last whether the QR side fits
    // the label. An empty QR size passes once its tick is off, and an empty or "9" font passes
    // once the last two ticks are off. A 30.5 QR size passes while the QR code is hidden, and a 20
    // mm QR side is refused on a 19.9 mm high label.
    const Case cases[] = {
        {boxes("40", "30", "20", "2"), "ok"},
        {boxes("", "", "", ""), "标签宽度不能为空"},
        {boxes("40", "", "", ""), "标签高度不能为空"},
        {boxes("40", "30", "", ""), "二维码尺寸不能为空"},
        {boxes("40", "30", "", "", false), "字体不能为空"},
        {boxes("40", "30", "", "", false, false, false), "ok"},
        {boxes("40", "30", "20", "nan"), "字体不符合规定"},
        {boxes("40", "30", "20", "5.01"), "字体不符合规定"},
        {boxes("40", "30", "20", "9", true, false, false), "ok"},
        {boxes("nan", "30", "20", "2"), "标签宽度不在规定范围"},
        {boxes("90.1", "30", "20", "2"), "标签宽度不在规定范围"},
        {boxes("40", "40.5", "20", "2"), "标签高度不在规定范围"},
        {boxes("40", "30", "30.5", "2"), "二维码尺寸不在规定范围"},
        {boxes("40", "30", "30.5", "2", false), "ok"},
        {boxes("40", "19.9", "20", "2"), "二维码尺寸超出标签大小"},
    };
    // On a mismatch, the four text boxes are streamed after it so the failing row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(Said(label::CheckCanvasBoxes(c.boxes).outcome()), c.said)
            << c.boxes.width.toStdString() << " " << c.boxes.height.toStdString() << " "
            << c.boxes.qrSide.toStdString() << " " << c.boxes.font.toStdString();

    // The values come from each box's leading number: "40.5mm" reads as 40.5 and "2.5 " as 2.5, so
    // trailing text and spaces do not refuse the box.
    const auto values = label::CheckCanvasBoxes(boxes("40.5mm", "30", "12.5", "2.5 "));
    ASSERT_TRUE(values);
    EXPECT_DOUBLE_EQ(values->width, 40.5);
    EXPECT_DOUBLE_EQ(values->qrSide, 12.5);
    EXPECT_DOUBLE_EQ(values->font, 2.5);
}

TEST(DesignerChecks, GapAndCount)
{
    struct Case {
        QString gap, count;
        std::string said;
    };
    // The gap passes at 0.1 and at 2 but is refused at 0, "nan" and 2.01. The count per row passes
    // from 1 to 10 and is refused at 0 and 11.
    const Case cases[] = {
        {"2", "1", "ok"},       {"", "", "标签间隔不能为空"},      {"1", "", "标签数量不能为空"},
        {"0", "1", "标签间隔不符合规定"}, {"nan", "1", "标签间隔不符合规定"}, {"2.01", "1", "标签间隔不符合规定"},
        {"1", "0", "每行标签数量不符合规定(1-10)"}, {"1", "11", "每行标签数量不符合规定(1-10)"}, {"0.1", "10", "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Said(label::CheckGapAndCount(c.gap, c.count).outcome()), c.said)
            << c.gap.toStdString() << " " << c.count.toStdString();
}

TEST(DesignerChecks, ComponentBoxes)
{
    // A 40 x 30 label; the text "宽行" at size 2 measured as the canvas measures it.
    const QSize extent = label::MeasureLabelText("宽行", 2, 10);
    // fitsX puts the text's right end 0.05 mm inside the 40 mm width and pastX puts it 0.05 mm
    // past it, using the text's measured width divided by 10, so the edge rows track the
    // measurement rather than a fixed number.
    const QString fitsX = QString::number(40 - extent.width() / 10.0 - 0.05);
    const QString pastX = QString::number(40 - extent.width() / 10.0 + 0.05);
    struct Case {
        int index;
        QString text, font, x, y;
        std::string said;
    };
    const Case cases[] = {
        {-1, "宽行", "2", "3", "5", "ok"},
        {-1, "", "2", "3", "5", label::COMPONENT_TEXT_EMPTY},
        {-1, QString(128, QChar(0x5BBD)), "2", "0", "0", "文本不能超过255个字节"},  // 256 bytes in GBK
        {-1, "宽行", "", "3", "5", "字体大小不能为空"},
        {-1, "宽行", "nan", "3", "5", "字体大小必须在(1-5)"},
        {-1, "宽行", "5.1", "3", "5", "字体大小必须在(1-5)"},
        {-1, "宽行", "2", "", "5", "坐标轴X 不能为空"},
        {-1, "宽行", "2", "3", "", "坐标轴Y 不能为空"},
        {-1, "宽行", "2", fitsX, "5", "ok"},
        {-1, "宽行", "2", pastX, "5", "组件超出标签范围，请修改坐标或者字体！"},
        {-1, "宽行", "2", "-1", "-1", "ok"},
        // The QR code: text and size are not read; its side must fit.
        {0, "", "", "20", "10", "ok"},
        {0, "", "", "20.1", "10", "组件超出标签范围，请修改坐标或者字体！"},
    };
    // Every row shares one label of 40 x 30 with a 20 mm QR side and current font 2; only the
    // row's own boxes change.
    for (const Case& c : cases) {
        label::ComponentBoxes b;
        b.index = c.index;
        b.text = c.text;
        b.font = c.font;
        b.x = c.x;
        b.y = c.y;
        b.currentFont = 2;
        b.qrSide = 20;
        b.labelWidth = 40;
        b.labelHeight = 30;
        // For index 0 the QR side alone is placed: x 20 plus side 20 ends exactly at the 40 mm
        // edge and passes, while 20.1 ends at 40.1 and is refused. Negative coordinates such as
        // -1, -1 pass.
        const auto checked = label::CheckComponentBoxes(b);
        EXPECT_EQ(Said(checked.outcome()), c.said) << c.index << " " << c.x.toStdString();
        // The values are compared only for text rows, since the QR row's text and font are not
        // read.
        if (checked && c.index != 0) {
            EXPECT_EQ(checked->text, c.text);
            // The expected number is the leading part of the box's text, which is how the check
            // reads it.
            EXPECT_DOUBLE_EQ(checked->font, LeadingDouble(c.font.toStdString()));
            EXPECT_DOUBLE_EQ(checked->x, LeadingDouble(c.x.toStdString()));
        }
    }
}
