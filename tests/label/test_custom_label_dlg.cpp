// The custom text dialog's modes and checks, as tables of input and message.
#include "DesignerTestSupport.h"

#include "label/LabelConfig.h"
#include "label/designer/CCustomLabelDlg.h"
#include "label/designer/DesignerText.h"
#include "label/designer/LabelResources.h"
#include "mfc/Modal.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

struct Input {
    QString text, font, x, y;
};

// Opens the dialog as the caller would, types input over what it shows, presses OK once.
// Returns the dialog's result; messages land in the recorder.
int Submit(CCustomLabelDlg& d, const Input& in)
{
    return designer_test::RunModal(d, [&] {
        d.SetDlgItemText(IDC_CUSTOM_TEXT, in.text);
        d.SetDlgItemText(IDC_CUSTOM_FONT, in.font);
        d.SetDlgItemText(IDC_CUSTOM_X, in.x);
        d.SetDlgItemText(IDC_CUSTOM_Y, in.y);
        d.SendCommand(mfc::IDOK);
    });
}

void AddMode(CCustomLabelDlg& d)
{
    d.m_labelWidth = 40;
    d.m_labelHeight = 30;
}

}  // namespace

TEST(CustomLabelDlg, AddModeOpensWithItsDefaults)
{
    mfc::ScopedModalRecorder recorder;
    CCustomLabelDlg d;
    AddMode(d);
    QStringList shown;
    const int result = designer_test::RunModal(d, [&] {
        shown << d.GetWindowText() << d.GetDlgItemText(IDC_CUSTOM_TEXT) << d.GetDlgItemText(IDC_CUSTOM_FONT)
              << d.GetDlgItemText(IDC_CUSTOM_X) << d.GetDlgItemText(IDC_CUSTOM_Y);
        d.SendCommand(mfc::IDOK);
    });
    EXPECT_EQ(shown, (QStringList{"自定义添加", "", "2", "3.0", "5.0"}));
    EXPECT_EQ(result, mfc::IDCANCEL);
    EXPECT_EQ(recorder.Messages(), QStringList{mfc::AppName() + ": 文本不能为空"});
}

TEST(CustomLabelDlg, ChecksInOrderWithTheirMessages)
{
    // A 2 mm text is 20 px high: on a 30 mm label its top may be at 28.0 mm and no lower.
    const int cx = label::MeasureLabelText("AB", 2, 10).width();
    const QString fitX = QString::asprintf("%.1f", 40 - cx / 10.0);
    const QString overX = QString::asprintf("%.1f", 40 - cx / 10.0 + 0.1);
    struct Case {
        Input in;
        QString message;  // empty: accepted
    };
    const Case cases[] = {
        {{"", "", "", ""}, mfc::AppName() + ": 文本不能为空"},
        {{"AB", "", "", ""}, "提示: 字体大小不能为空"},
        {{"AB", "0", "1", "1"}, "提示: 字体大小必须在(1-5)"},
        {{"AB", "5.1", "1", "1"}, "提示: 字体大小必须在(1-5)"},
        {{"AB", "abc", "1", "1"}, "提示: 字体大小必须在(1-5)"},
        {{"AB", "2", "", ""}, "提示: 坐标轴X 不能为空"},
        {{"AB", "2", "1", ""}, "提示: 坐标轴Y 不能为空"},
        {{"AB", "2", "1", "28.0"}, ""},
        {{"AB", "2", "1", "28.1"}, "提示: 组件超出标签范围，请修改坐标或者字体！"},
        {{"AB", "2", fitX, "1"}, ""},
        {{"AB", "2", overX, "1"}, "提示: 组件超出标签范围，请修改坐标或者字体！"},
        {{"AB", "5", "-3.5", "-1"}, ""},   // negative places are fine while the far edges fit
        {{"AB", " 2mm", "1x", "1"}, ""},   // numbers are what the text starts with
        {{QString(300, 'a'), "2", "1", "1"}, "提示: 文本不能超过255个字节"},
    };
    for (const Case& c : cases) {
        mfc::ScopedModalRecorder recorder;
        CCustomLabelDlg d;
        AddMode(d);
        const int result = Submit(d, c.in);
        const QString what = c.in.text.left(8) + "|" + c.in.font + "|" + c.in.x + "|" + c.in.y;
        if (c.message.isEmpty()) {
            EXPECT_EQ(result, mfc::IDOK) << what.toStdString();
            EXPECT_TRUE(recorder.Messages().isEmpty()) << recorder.Messages().join(";").toStdString();
            EXPECT_EQ(d.m_strText, c.in.text);
            EXPECT_DOUBLE_EQ(d.m_x, LeadingDouble(c.in.x.toStdString()));
        } else {
            EXPECT_EQ(result, mfc::IDCANCEL) << what.toStdString();
            EXPECT_EQ(recorder.Messages(), QStringList{c.message}) << what.toStdString();
            // What the caller reads is unchanged.
            EXPECT_TRUE(d.m_strText.isEmpty());
            EXPECT_DOUBLE_EQ(d.m_x, 0);
        }
    }
}

TEST(CustomLabelDlg, EditModeOfTheFixedComponents)
{
    struct Case {
        int index;
        QString x;
        int result;
    };
    // The QR code (side 20 on 40 x 30): only the place and the side's fit are checked. The
    // fixed lines: text and size boxes are off but read, so their values pass unchanged.
    const Case cases[] = {{0, "20", mfc::IDOK}, {0, "20.1", mfc::IDCANCEL}, {1, "3", mfc::IDOK},
                          {3, "3", mfc::IDOK}};
    for (const Case& c : cases) {
        mfc::ScopedModalRecorder recorder;
        CCustomLabelDlg d;
        d.m_nIndex = c.index;
        d.m_strText = c.index == 0 ? "" : "序列号:EF00000000A78514";
        d.m_font = 2;
        d.m_x = 3;
        d.m_y = 10;
        d.m_labelWidth = 40;
        d.m_labelHeight = 30;
        d.m_qrSize = 20;
        bool textEnabled = true, fontEnabled = true;
        QString title, shownY;
        const int result = designer_test::RunModal(d, [&] {
            title = d.GetWindowText();
            textEnabled = d.GetDlgItem(IDC_CUSTOM_TEXT)->isEnabled();
            fontEnabled = d.GetDlgItem(IDC_CUSTOM_FONT)->isEnabled();
            shownY = d.GetDlgItemText(IDC_CUSTOM_Y);
            d.SetDlgItemText(IDC_CUSTOM_X, c.x);
            d.SendCommand(mfc::IDOK);
        });
        EXPECT_EQ(result, c.result) << c.index << " " << c.x.toStdString();
        EXPECT_EQ(title, "自定义编辑");
        EXPECT_FALSE(textEnabled);
        EXPECT_FALSE(fontEnabled);
        EXPECT_EQ(shownY, "10.0");
        if (result == mfc::IDOK)
            EXPECT_DOUBLE_EQ(d.m_x, c.x.toDouble());
        else
            EXPECT_EQ(recorder.Messages(), QStringList{"提示: 组件超出标签范围，请修改坐标或者字体！"});
    }
}
