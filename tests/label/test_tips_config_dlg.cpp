// The label settings dialog: what it opens with, the checks of apply, save and preview as
// tables of input and message, and the commands while it has no canvas.
#include "DesignerTestSupport.h"

#include "label/designer/CCustomLabelDlg.h"
#include "label/designer/CTips.h"
#include "label/designer/CTipsConfigDlg.h"
#include "label/designer/LabelResources.h"
#include "mfc/Modal.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <memory>

#include <gtest/gtest.h>

using designer_test::RunModal;

namespace {

// Each test builds its dialog from defaults. The recorder collects the message boxes and questions
// the dialog raises and answers questions from a queue, so tests compare texts instead of
// clicking.
class TipsConfigDlgTest : public ::testing::Test {
protected:
    // defaults starts every test as the built-in layout. A successful save in the dialog writes
    // back into it, which later checks on defaults.num and defaults.width rely on.
    void SetUp() override { defaults.SetBuiltInDefault(); }

    // Types into the boxes: ids to texts, check boxes to "1"/"0".
    static void Fill(CTipsConfigDlg& d, const std::vector<std::pair<int, QString>>& values)
    {
        for (const auto& [id, text] : values) {
            // Every id from IDC_QR_LINK to IDC_ICCID_SHOW is taken as a check box, so a text box
            // whose id fell inside that numeric range would be ticked rather than typed into. The
            // text "1" ticks and any other text unticks.
            if (id == IDC_QR_SHOW || (id >= IDC_QR_LINK && id <= IDC_ICCID_SHOW) || id == IDC_ENGLISH)
                d.CheckDlgButton(id, text == "1");
            else
                d.SetDlgItemText(id, text);
        }
    }

    // Supplies the path under which LabelConfig::DefaultPath places the saved default file.
    designer_test::Instance instance;
    // Handed to every dialog. Saves change this object, and the tests read it after the dialog
    // closes.
    LabelConfig defaults;
    // Clear() is called before the step under test, so messages raised while the dialog opens do
    // not count.
    mfc::ScopedModalRecorder recorder;
};

}  // namespace

TEST_F(TipsConfigDlgTest, OpensWithTheDefaultLayoutOnItsCanvas)
{
    // Departures from the built-in layout, so the checks below show the dialog reads the layout it
    // is given: num appears as 3 in the per-row box, and the hidden ICCID line unticks its box and
    // hides its control.
    defaults.components[TIP_SLOT_SN]->flag = 1;
    defaults.components[TIP_SLOT_ICCID]->bShow = 0;
    defaults.num = 3;
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        EXPECT_EQ(d.GetWindowText(), "标签设置");
        // The canvas's room and the panel beside it; no empty middle.
        EXPECT_EQ(d.size(), QSize(893, 478));
        const QStringList boxes = designer_test::Texts(
            d, {IDC_LABEL_WIDTH, IDC_LABEL_HEIGHT, IDC_LABEL_GAP, IDC_PER_ROW, IDC_QR_SIZE, IDC_LINE_FONT});
        // Millimetre values show with one decimal, and the per-row count shows as a whole number.
        EXPECT_EQ(boxes, (QStringList{"40.0", "30.0", "2.0", "3", "20.0", "2.0"}));
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_QR_SHOW), 1);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_QR_LINK), 0);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_SN_SHOW), 1);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_DATE_SHOW), 1);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_ICCID_SHOW), 0);
        EXPECT_EQ(d.IsDlgButtonChecked(IDC_ENGLISH), 1);
        EXPECT_EQ(d.GetComboCurSel(IDC_ADD_KIND), 0);
        EXPECT_EQ(d.GetDlgItemText(IDC_ADD_KIND), "文本");
        EXPECT_EQ(d.GetDlgItem(IDC_TIPS_HINT)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        EXPECT_TRUE(d.GetDlgItem(IDC_PRINT_SETUP)->isHidden());
        ASSERT_NE(d.m_pTips, nullptr);
        EXPECT_TRUE(d.m_pTips->isVisible());
        // The canvas is drawn at 10 pixels per millimetre: 40 x 30 mm gives 400 x 300 at (10, 30).
        EXPECT_EQ(designer_test::CanvasPlace(d), QRect(10, 30, 400, 300));
        EXPECT_EQ(d.m_pTips->GetControlCount(), 4);
        EXPECT_EQ(d.m_pTips->m_layout.components[TIP_SLOT_SN]->value, "SN:EF00000000A78514");
        EXPECT_TRUE(d.m_pTips->GetControl(TIP_SLOT_ICCID)->isHidden());

        // Labels per row: typed only through the arrows, 1 to 10.
        auto* count = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_PER_ROW));
        ASSERT_NE(count, nullptr);
        EXPECT_TRUE(count->isReadOnly());
        // Twelve presses from 3 would pass 10, so the box stopping at "10" shows the upper clamp.
        // Twelve presses down from 10 likewise show the lower clamp at 1.
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(count, Qt::Key_Up);
        EXPECT_EQ(count->text(), "10");
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(count, Qt::Key_Down);
        EXPECT_EQ(count->text(), "1");

        // Return in a box keeps the dialog open; it closes by Escape or its close box.
        QTest::keyClick(d.GetDlgItem(IDC_LABEL_WIDTH), Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        QTest::keyClick(d.GetDlgItem(IDC_LABEL_WIDTH), Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_TRUE(recorder.Messages().isEmpty());
}

// Each case opens a fresh dialog, types its inputs, calls ApplyToCanvas directly and compares the
// single message, if any.
TEST_F(TipsConfigDlgTest, ApplyChecksInOrder)
{
    struct Case {
        std::vector<std::pair<int, QString>> in;
        QString message;  // empty: applied
    };
    // When several inputs are bad, the message shows which check runs first. Empty boxes are
    // reported before any range check, width before height, and width range before QR size. The
    // line-font box is checked only while the SN or date line is shown, and its accepted range
    // runs from 1 to 5 inclusive.
    const Case cases[] = {
        {{{IDC_LABEL_WIDTH, ""}, {IDC_LABEL_HEIGHT, ""}}, "标签宽度不能为空"},
        {{{IDC_LABEL_HEIGHT, ""}}, "标签高度不能为空"},
        {{{IDC_QR_SIZE, ""}, {IDC_LABEL_WIDTH, "abc"}}, "二维码尺寸不能为空"},
        {{{IDC_QR_SIZE, ""}, {IDC_QR_SHOW, "0"}}, ""},
        {{{IDC_LINE_FONT, ""}, {IDC_LABEL_WIDTH, "0"}}, "字体不能为空"},
        {{{IDC_LINE_FONT, "0.9"}}, "字体不符合规定"},
        {{{IDC_LINE_FONT, "5.1"}, {IDC_SN_SHOW, "0"}}, "字体不符合规定"},
        {{{IDC_LINE_FONT, "5"}}, ""},
        {{{IDC_LINE_FONT, "1"}}, ""},
        {{{IDC_LINE_FONT, "9"}, {IDC_SN_SHOW, "0"}, {IDC_DATE_SHOW, "0"}}, ""},
        {{{IDC_LINE_FONT, ""}, {IDC_SN_SHOW, "0"}, {IDC_DATE_SHOW, "0"}, {IDC_ICCID_SHOW, "1"}}, ""},
        {{{IDC_LABEL_WIDTH, "90"}}, ""},
        {{{IDC_LABEL_WIDTH, "90.5"}}, "标签宽度不在规定范围"},
        {{{IDC_LABEL_WIDTH, "0"}}, "标签宽度不在规定范围"},
        {{{IDC_LABEL_WIDTH, "宽"}}, "标签宽度不在规定范围"},
        {{{IDC_LABEL_WIDTH, "nan"}}, "标签宽度不在规定范围"},
        {{{IDC_LABEL_WIDTH, "inf"}}, "标签宽度不在规定范围"},
        {{{IDC_LABEL_WIDTH, "-5"}, {IDC_LABEL_HEIGHT, "41"}}, "标签宽度不在规定范围"},
        {{{IDC_LABEL_HEIGHT, "40"}}, ""},
        {{{IDC_LABEL_HEIGHT, "41"}}, "标签高度不在规定范围"},
        {{{IDC_LABEL_WIDTH, "0.5"}}, "标签宽度不在规定范围"},
        {{{IDC_LABEL_HEIGHT, "0.9"}}, "标签高度不在规定范围"},
        // A shown QR square is 1 to 30 mm and fits the label.
        {{{IDC_QR_SIZE, "100000"}}, "二维码尺寸不在规定范围"},
        {{{IDC_QR_SIZE, "999"}}, "二维码尺寸不在规定范围"},
        {{{IDC_QR_SIZE, "0.5"}}, "二维码尺寸不在规定范围"},
        {{{IDC_QR_SIZE, "abc"}}, "二维码尺寸不在规定范围"},
        {{{IDC_QR_SIZE, "30"}, {IDC_LABEL_HEIGHT, "40"}}, ""},
        {{{IDC_QR_SIZE, "1"}}, ""},
        {{{IDC_QR_SIZE, "25"}, {IDC_LABEL_HEIGHT, "20"}}, "二维码尺寸超出标签大小"},
        {{{IDC_QR_SIZE, "100000"}, {IDC_LABEL_WIDTH, "100"}}, "标签宽度不在规定范围"},
        {{{IDC_QR_SIZE, "100000"}, {IDC_QR_SHOW, "0"}}, ""},  // a hidden square is neither shown nor printed
    };
    // A new dialog per case keeps each case independent of the layout an earlier case applied.
    for (const Case& c : cases) {
        CTipsConfigDlg d(defaults, instance.Path());
        bool applied = false;
        LabelConfig before;
        RunModal(d, [&] {
            ASSERT_NE(d.m_pTips, nullptr);
            // The snapshot lets a refused apply be proved to leave the canvas layout byte-for-byte
            // unchanged.
            before.CopyFrom(d.m_pTips->m_layout);
            recorder.Clear();
            Fill(d, c.in);
            applied = d.ApplyToCanvas();
        });
        const std::string what = c.message.isEmpty() ? "accepted" : c.message.toStdString();
        EXPECT_EQ(applied, c.message.isEmpty()) << what;
        // Every message is recorded with the "提示: " caption in front, and an accepted apply
        // records none.
        EXPECT_EQ(recorder.Messages(), c.message.isEmpty() ? QStringList() : QStringList{"提示: " + c.message})
            << what;
        const LabelConfig& after = d.m_pTips->m_layout;
        if (!applied) {
            EXPECT_EQ(after.ToBytes(), before.ToBytes()) << what;
            continue;
        }
        // Reads back the number typed into each box to predict the applied layout. For example, a
        // width of "90" must give a canvas 900 pixels wide.
        const double width = LeadingDouble(d.GetDlgItemText(IDC_LABEL_WIDTH).toStdString());
        const double height = LeadingDouble(d.GetDlgItemText(IDC_LABEL_HEIGHT).toStdString());
        EXPECT_EQ(designer_test::CanvasPlace(d), QRect(10, 30, int(width * 10), int(height * 10))) << what;
        EXPECT_DOUBLE_EQ(after.components[TIP_SLOT_QRCODE]->width,
                         LeadingDouble(d.GetDlgItemText(IDC_QR_SIZE).toStdString()));
        // With both SN and date hidden, the font box is ignored and all three text lines keep the
        // built-in 2.0. This is why a case with an empty font box or "9" can still be accepted.
        const bool fontsFollow = d.IsDlgButtonChecked(IDC_SN_SHOW) || d.IsDlgButtonChecked(IDC_DATE_SHOW);
        const double font = fontsFollow ? LeadingDouble(d.GetDlgItemText(IDC_LINE_FONT).toStdString()) : 2.0;
        // The loop assumes the slots from TIP_SLOT_SN to TIP_SLOT_ICCID are consecutive numbers.
        for (int slot = TIP_SLOT_SN; slot <= TIP_SLOT_ICCID; ++slot)
            EXPECT_DOUBLE_EQ(after.components[slot]->font, font) << what << " slot " << slot;
    }
}

// Save and Preview run extra checks on the gap and the per-row count, and the order of checks
// differs between the two commands.
TEST_F(TipsConfigDlgTest, SaveAndPreviewCheckGapAndCount)
{
    struct Case {
        const char* command;
        std::vector<std::pair<int, QString>> in;
        QString message;
    };
    // The two "100" width cases show the order. Save reports the bad width even with a gap of 9,
    // so it applies first. Preview reports the gap of 9 first and reaches the width only once the
    // gap is 0.5. Per-row counts outside 1 to 10 are refused by both commands.
    const Case cases[] = {
        {"save", {{IDC_LABEL_GAP, ""}}, "标签间隔不能为空"},
        {"save", {{IDC_PER_ROW, ""}}, "标签数量不能为空"},
        {"save", {{IDC_LABEL_GAP, "2.1"}}, "标签间隔不符合规定"},
        {"save", {{IDC_LABEL_GAP, "0"}}, "标签间隔不符合规定"},
        {"save", {{IDC_PER_ROW, "100000"}}, "每行标签数量不符合规定(1-10)"},
        {"save", {{IDC_PER_ROW, "0"}}, "每行标签数量不符合规定(1-10)"},
        {"save", {{IDC_PER_ROW, "11"}}, "每行标签数量不符合规定(1-10)"},
        {"preview", {{IDC_PER_ROW, "-1"}}, "每行标签数量不符合规定(1-10)"},
        {"save", {{IDC_LABEL_GAP, "2"}, {IDC_PER_ROW, "4"}}, "该配置已经设置为默认标签配置"},
        // Save applies first, Preview checks the gap first.
        {"save", {{IDC_LABEL_GAP, "9"}, {IDC_LABEL_WIDTH, "100"}}, "标签宽度不在规定范围"},
        {"preview", {{IDC_LABEL_GAP, "9"}, {IDC_LABEL_WIDTH, "100"}}, "标签间隔不符合规定"},
        {"preview", {{IDC_LABEL_GAP, "0.5"}, {IDC_PER_ROW, "2"}, {IDC_LABEL_WIDTH, "100"}}, "标签宽度不在规定范围"},
        {"preview", {{IDC_LABEL_GAP, "0.5"}, {IDC_PER_ROW, "2"}}, ""},
    };
    for (const Case& c : cases) {
        CTipsConfigDlg d(defaults, instance.Path());
        RunModal(d, [&] {
            recorder.Clear();
            Fill(d, c.in);
            // SendCommand runs the button's handler synchronously, so its messages are recorded
            // before RunModal returns.
            d.SendCommand(std::string(c.command) == "save" ? IDC_SAVE : IDC_PREVIEW);
        });
        EXPECT_EQ(recorder.Messages(), c.message.isEmpty() ? QStringList() : QStringList{"提示: " + c.message})
            << c.command << " " << c.message.toStdString();
        // Only the last preview case passes. It must put gap 0.5 and count 2 on the canvas while
        // defaults keeps its 2.0 gap.
        if (std::string(c.command) == "preview" && c.message.isEmpty()) {
            EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.div, 0.5);
            EXPECT_EQ(d.m_pTips->m_layout.num, 2);
            EXPECT_DOUBLE_EQ(defaults.div, 2.0);  // the default layout is not touched
        }
    }
    // The one save that passed made its layout the default.
    EXPECT_EQ(defaults.num, 4);
}

TEST_F(TipsConfigDlgTest, WithoutCanvasAddImportAndPreviewStartFromTheDefaultLayout)
{
    // With a width of 100 mm the dialog opens without a canvas, so m_pTips stays null until a
    // command builds one.
    defaults.width = 100;  // fails the check when the dialog opens
    {
        CTipsConfigDlg d(defaults, instance.Path());
        bool came = false;
        RunModal(d, [&] {
            EXPECT_EQ(recorder.Messages(), QStringList{"提示: 标签宽度不在规定范围"});
            EXPECT_EQ(d.m_pTips, nullptr);
            // The handler is registered before IDC_ADD is sent, because the custom-text dialog
            // runs modally inside that command and the handler must already be waiting. came
            // records that it ran.
            designer_test::WhenModal<CCustomLabelDlg>(
                [&](CCustomLabelDlg& add) {
                    // The add dialog receives the label width of the default layout, even though
                    // that width failed the opening check.
                    EXPECT_DOUBLE_EQ(add.m_labelWidth, 100);
                    add.SetDlgItemText(IDC_CUSTOM_TEXT, "加一行");
                    add.SendCommand(mfc::IDOK);
                },
                &came);
            // Add builds the canvas from the default layout first, then appends the new line to
            // it.
            d.SendCommand(IDC_ADD);
            ASSERT_TRUE(came);
            ASSERT_NE(d.m_pTips, nullptr);
            EXPECT_TRUE(d.m_pTips->isVisible());
            // Four default components plus the added line. Index 4 is the new one.
            ASSERT_EQ(d.m_pTips->m_layout.components.size(), 5u);
            EXPECT_EQ(d.m_pTips->m_layout.components[4]->value, "加一行");
            // With its position boxes left untouched, the added line lands at 3, 5 mm.
            EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.components[4]->x, 3.0);
            EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.components[4]->y, 5.0);
            EXPECT_GT(d.m_pTips->m_layout.components[4]->width, 0);
        });
    }
    {
        CTipsConfigDlg d(defaults, instance.Path());
        RunModal(d, [&] {
            recorder.Clear();
            // Preview also builds the canvas from the default layout before its own checks refuse
            // the width, so the canvas exists with the default gap and four controls.
            d.SendCommand(IDC_PREVIEW);  // the gap passes, the width still fails
            EXPECT_EQ(recorder.Messages(), QStringList{"提示: 标签宽度不在规定范围"});
            ASSERT_NE(d.m_pTips, nullptr);
            EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.div, 2.0);
            EXPECT_EQ(d.m_pTips->GetControlCount(), 4);
        });
    }
}

TEST_F(TipsConfigDlgTest, AddPutsANewLineOnTheCanvasAndCancelAddsNothing)
{
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        // Cancelling the add dialog must leave the canvas at four controls.
        designer_test::WhenModal<CCustomLabelDlg>([](CCustomLabelDlg& add) { add.SendCommand(mfc::IDCANCEL); });
        d.SendCommand(IDC_ADD);
        EXPECT_EQ(d.m_pTips->GetControlCount(), 4);
        designer_test::WhenModal<CCustomLabelDlg>([](CCustomLabelDlg& add) {
            add.SetDlgItemText(IDC_CUSTOM_TEXT, "保修一年");
            add.SetDlgItemText(IDC_CUSTOM_FONT, "3");
            add.SetDlgItemText(IDC_CUSTOM_X, "24");
            add.SetDlgItemText(IDC_CUSTOM_Y, "4.5");
            add.SendCommand(mfc::IDOK);
        });
        d.SendCommand(IDC_ADD);
        ASSERT_EQ(d.m_pTips->GetControlCount(), 5);
        const _TIP_LABEL_PARAM& c = *d.m_pTips->m_layout.components[4];
        EXPECT_EQ(c.type, TIP_TYPE_TEXT);
        EXPECT_EQ(c.bShow, 1);
        EXPECT_EQ(c.flag, 0);
        EXPECT_EQ(c.value, "保修一年");
        EXPECT_DOUBLE_EQ(c.font, 3);
        // 24 mm and 4.5 mm at 10 pixels per millimetre give the point (240, 45).
        EXPECT_EQ(d.m_pTips->GetControl(4)->geometry().topLeft(), QPoint(240, 45));
        EXPECT_TRUE(d.m_pTips->GetControl(4)->isVisible());
    });
    EXPECT_TRUE(recorder.Messages().isEmpty());
}

// A QR side of 100000 mm once asked for a picture of terabytes and was saved as the default,
// and labels then printed without their QR code.
TEST_F(TipsConfigDlgTest, AQrSquareThatDoesNotFitTheLabelIsRefusedAndNeverShownWhole)
{
    {
        CTipsConfigDlg d(defaults, instance.Path());
        RunModal(d, [&] {
            recorder.Clear();
            // 100000 mm is refused by both Save and Preview as out of range. Then 25 mm on a 20 mm
            // high label is refused as larger than the label, giving three messages in that order.
            d.SetDlgItemText(IDC_QR_SIZE, "100000");
            d.SendCommand(IDC_SAVE);
            d.SendCommand(IDC_PREVIEW);
            d.SetDlgItemText(IDC_QR_SIZE, "25");
            d.SetDlgItemText(IDC_LABEL_HEIGHT, "20");
            d.SendCommand(IDC_SAVE);
            EXPECT_EQ(recorder.Messages(), (QStringList{"提示: 二维码尺寸不在规定范围", "提示: 二维码尺寸不在规定范围",
                                                        "提示: 二维码尺寸超出标签大小"}));
            // All three commands failed, so the canvas keeps the 20 mm square at 3, 3 mm: (30, 30)
            // with a side of 200 pixels.
            EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.components[TIP_SLOT_QRCODE]->width, 20);
            EXPECT_EQ(d.m_pTips->GetControl(TIP_SLOT_QRCODE)->geometry(), QRect(30, 30, 200, 200));
            // No refused save may write the default file.
            EXPECT_FALSE(QFile::exists(QString::fromStdString(LabelConfig::DefaultPath(instance.Path()))));

            // A side that fits the label but not where the square stands moves it in.
            d.SetDlgItemText(IDC_QR_SIZE, "30");
            d.SetDlgItemText(IDC_LABEL_HEIGHT, "30");
            recorder.Clear();
            d.SendCommand(IDC_SAVE);
        });
        EXPECT_EQ(recorder.Messages(), QStringList{"提示: 该配置已经设置为默认标签配置"});
        ASSERT_EQ(defaults.components.size(), 4u);
        const _TIP_LABEL_PARAM& qr = *defaults.components[TIP_SLOT_QRCODE];
        EXPECT_DOUBLE_EQ(qr.width, 30);
        EXPECT_DOUBLE_EQ(qr.x, 3);
        EXPECT_DOUBLE_EQ(qr.y, 0);
        // The saved default must also pass the printing check, not only the dialog's checks.
        EXPECT_TRUE(defaults.CheckPrintable().ok) << defaults.CheckPrintable().reason;
    }

    // A default layout that already holds such a square opens with the reason; its canvas
    // shows the square cut to a bounded picture until the side is mended.
    defaults.components[TIP_SLOT_QRCODE]->width = defaults.components[TIP_SLOT_QRCODE]->height = 100000;
    recorder.Clear();
    // This dialog opens from a default whose square is 100000 mm on each side, which fails the
    // opening check.
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        EXPECT_EQ(recorder.Messages(), QStringList{"提示: 二维码尺寸不在规定范围"});
        EXPECT_EQ(d.m_pTips, nullptr);
        // Preview builds the canvas anyway, with the oversized square whose control and pixmap
        // must stay within 2048 pixels.
        d.SendCommand(IDC_PREVIEW);
        ASSERT_NE(d.m_pTips, nullptr);
        QLabel* square = d.m_pTips->GetControl(TIP_SLOT_QRCODE);
        ASSERT_NE(square, nullptr);
        EXPECT_LE(square->width(), 2048);
        EXPECT_LE(square->height(), 2048);
        EXPECT_LE(square->pixmap().width(), 2048);
        square->grab();  // painting it scales the picture to the control, no larger

        // Mending the side to 20 mm and saving must resize the same control in place.
        d.SetDlgItemText(IDC_QR_SIZE, "20");
        recorder.Clear();
        d.SendCommand(IDC_SAVE);
        EXPECT_EQ(square->geometry(), QRect(30, 0, 200, 200));  // where the save above put it
    });
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 该配置已经设置为默认标签配置"});
    EXPECT_DOUBLE_EQ(defaults.components[TIP_SLOT_QRCODE]->width, 20);
}

TEST_F(TipsConfigDlgTest, AddStopsAtTheComponentsALabelCanHold)
{
    // The default layout is filled up to the component limit before the dialog opens.
    while (defaults.components.size() < LabelConfig::COMPONENTS_MAX)
        defaults.AddComponent(TIP_TYPE_TEXT, 1, 1, 1, 0, 0, 1, "行", 0);
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        // Had the custom text dialog come up, it is closed and said.
        auto came = std::make_shared<bool>(false);
        QTimer::singleShot(200, &d, [came] {
            if (auto* add = dynamic_cast<CCustomLabelDlg*>(QApplication::activeModalWidget())) {
                *came = true;
                // Closing the add dialog, if it ever appears, keeps the test from hanging in a
                // modal loop.
                add->EndDialog(mfc::IDCANCEL);
            }
        });
        d.SendCommand(IDC_ADD);
        // Add must refuse before opening the custom-text dialog, with the count unchanged and one
        // message.
        EXPECT_FALSE(*came);
        EXPECT_EQ(d.m_pTips->GetControlCount(), static_cast<int>(LabelConfig::COMPONENTS_MAX));
    });
    EXPECT_EQ(recorder.Messages(), QStringList{"提示: 标签组件过多：一张标签最多32个组件"});
}

TEST_F(TipsConfigDlgTest, WhatIsTypedOrTickedShowsOnTheCanvasAsItIsMade)
{
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        ASSERT_NE(d.m_pTips, nullptr);
        auto* width = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_LABEL_WIDTH));
        ASSERT_NE(width, nullptr);
        width->selectAll();
        // Typing goes through the key events, so the canvas follows each keystroke as it is typed.
        QTest::keyClicks(width, "6");  // half typed: 6 mm is too narrow for the QR square
        EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.width, 40);
        // "60" passes the checks, so the canvas layout becomes 60 mm and the canvas becomes 600 x
        // 300 pixels.
        QTest::keyClick(width, Qt::Key_0);
        EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.width, 60);
        EXPECT_EQ(d.m_pTips->size(), QSize(600, 300));
        // The panel moved with the wider canvas, and stays clear of it.
        EXPECT_GE(d.GetDlgItem(IDC_LABEL_WIDTH)->x(), 10 + 600);

        auto* font = d.GetDlgItem(IDC_LINE_FONT);
        // End and three backspaces remove all of "2.0", leaving the box empty.
        QTest::keyClick(font, Qt::Key_End);
        QTest::keyClick(font, Qt::Key_Backspace);
        QTest::keyClick(font, Qt::Key_Backspace);
        QTest::keyClick(font, Qt::Key_Backspace);  // empty: refused, so nothing changes
        EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.components[TIP_SLOT_SN]->font, 2.0);
        QTest::keyClicks(font, "3");
        EXPECT_DOUBLE_EQ(d.m_pTips->m_layout.components[TIP_SLOT_SN]->font, 3.0);
        EXPECT_EQ(d.m_pTips->GetControl(TIP_SLOT_SN)->height(), 30);

        // Ticks: the captions and a line's visibility follow the click.
        QTest::mouseClick(d.GetDlgItem(IDC_ENGLISH), Qt::LeftButton);
        EXPECT_EQ(d.m_pTips->m_layout.components[TIP_SLOT_SN]->value, "SN:EF00000000A78514");
        // One click writes bShow 0 into the canvas layout and hides the control, with no command
        // sent.
        QTest::mouseClick(d.GetDlgItem(IDC_ICCID_SHOW), Qt::LeftButton);
        EXPECT_EQ(d.m_pTips->m_layout.components[TIP_SLOT_ICCID]->bShow, 0);
        EXPECT_TRUE(d.m_pTips->GetControl(TIP_SLOT_ICCID)->isHidden());
    });
    // Typing says nothing; the checks speak when a command runs.
    EXPECT_TRUE(recorder.Messages().isEmpty());
    EXPECT_DOUBLE_EQ(defaults.width, 40);  // the default layout waits for 保存参数
}

TEST_F(TipsConfigDlgTest, ClosingWithUnsavedChangesAsksSaveDiscardOrStay)
{
    struct Case {
        const char* what;
        int answer;          // to the question
        QString gap;         // typed into the gap box before closing
        bool closed;
        double savedWidth;   // the default layout's width afterwards
        QStringList messages;
    };
    // The second case shows a refused save turns the close into staying open. Its message names
    // the gap, and the default width stays 40.
    const Case cases[] = {
        {"保存", mfc::IDYES, "2.0", true, 55, {"提示: 该配置已经设置为默认标签配置"}},
        {"保存 refused: stays open with the reason", mfc::IDYES, "9", false, 40, {"提示: 标签间隔不符合规定"}},
        {"不保存", mfc::IDNO, "2.0", true, 40, {}},
        {"取消", mfc::IDCANCEL, "2.0", false, 40, {}},
    };
    for (const Case& c : cases) {
        // The first case saves 55 into defaults, so defaults is reset before every case.
        defaults.SetBuiltInDefault();
        recorder.Clear();
        CTipsConfigDlg d(defaults, instance.Path());
        bool open = false;
        double canvasWidth = 0;
        RunModal(d, [&] {
            d.SetDlgItemText(IDC_LABEL_GAP, c.gap);
            auto* width = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_LABEL_WIDTH));
            width->selectAll();
            // selectAll makes the typed "55" replace the 40 instead of adding to it.
            QTest::keyClicks(width, "55");
            ASSERT_TRUE(d.IsModified());
            // The answer is queued before Escape, because the question is asked inside the key
            // handler.
            recorder.QueueAnswer(c.answer);
            QTest::keyClick(&d, Qt::Key_Escape);
            open = d.isVisible();
            canvasWidth = d.m_pTips->m_layout.width;
        });
        // Whatever the answer, exactly one question is asked per close, owned by the dialog, with
        // three labelled buttons.
        ASSERT_EQ(recorder.Questions().size(), 1u) << c.what;
        const mfc::QuestionRequest& q = recorder.Questions().front();
        EXPECT_EQ(q.owner, &d) << c.what;
        EXPECT_EQ(q.caption, "提示") << c.what;
        EXPECT_EQ((QStringList{q.yes, q.no, q.cancel}), (QStringList{"保存", "不保存", "取消"})) << c.what;
        EXPECT_FALSE(q.text.isEmpty()) << c.what;
        EXPECT_EQ(open, !c.closed) << c.what;
        EXPECT_DOUBLE_EQ(canvasWidth, 55) << c.what;  // staying keeps the work
        EXPECT_DOUBLE_EQ(defaults.width, c.savedWidth) << c.what;
        EXPECT_EQ(recorder.Messages(), c.messages) << c.what;
    }

    // Nothing changed, or nothing since the last save: it closes without a question.
    defaults.SetBuiltInDefault();
    // Without changes, or right after a successful save, IsModified is false and Escape closes
    // without asking.
    for (bool saveFirst : {false, true}) {
        recorder.Clear();
        CTipsConfigDlg d(defaults, instance.Path());
        bool open = true;
        RunModal(d, [&] {
            if (saveFirst) {
                d.SetDlgItemText(IDC_LABEL_HEIGHT, "25");
                d.SendCommand(IDC_SAVE);
            }
            EXPECT_FALSE(d.IsModified());
            QTest::keyClick(&d, Qt::Key_Escape);
            open = d.isVisible();
        });
        EXPECT_FALSE(open) << saveFirst;
        EXPECT_TRUE(recorder.Questions().empty()) << saveFirst;
    }

    // A drag on the canvas is a change too.
    recorder.Clear();
    CTipsConfigDlg d(defaults, instance.Path());
    RunModal(d, [&] {
        // The control is moved by hand and the moved notice is posted with the control's pointer,
        // as a drag on the canvas would do.
        d.m_pTips->GetControl(TIP_SLOT_SN)->move(50, 50);
        d.m_pTips->PostMessage(WM_TIP_MOVED, reinterpret_cast<quintptr>(d.m_pTips->GetControl(TIP_SLOT_SN)));
        // The notice is posted, not sent, so it must be delivered before IsModified can reflect
        // it.
        designer_test::Deliver();
        EXPECT_TRUE(d.IsModified());
        recorder.QueueAnswer(mfc::IDCANCEL);
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_TRUE(d.isVisible());
    });
    EXPECT_EQ(recorder.Questions().size(), 1u);
}
