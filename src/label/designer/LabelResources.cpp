/*
 * Builds the designer's resources from an id: the settings dialog and the component dialog as
 * control tables, the canvas as a sized but empty template, the canvas's popup menu, and the Qt
 * resource paths of the two sample QR pictures. Each control entry gives an id, a kind, a caption,
 * then x, y, width and height in template units, with an optional style. Every function answers an
 * id it does not know with a default-built value and never fails.
 */
#include "label/designer/LabelResources.h"

namespace {

using mfc::ControlKind;
// Captions and group frames share the static id instead of having an id of their own.
constexpr int S = mfc::IDC_STATIC;

// The settings dialog is 913 by 294 and does not list the canvas. Apart from the hint line at the
// top and the hidden print-setup button, its controls sit from x = 659 rightward. The range
// captions such as "(1-90)" are plain text: nothing in the template limits what an edit box takes.
mfc::DialogTemplate TipsConfigTemplate()
{
    // The labels-per-row box is read-only and takes digits, so its count is changed through the
    // up-down control beside it, which also answers the arrow keys.
    return {"标签设置", 913, 294, {
        {IDC_TIPS_HINT, ControlKind::Static,
         "提示:标签内所有组件都可以左键拖动，双击进行编辑，自定义组件可以右键删除。", 7, 7, 326, 8},
        {S, ControlKind::GroupBox, "标签设置", 659, 7, 246, 78},
        {S, ControlKind::Static, "如果没有特别指出，所有长度单位为毫米(mm)", 668, 22, 214, 10},
        {S, ControlKind::Static, "标签大小：", 668, 43, 41, 8},
        {S, ControlKind::Static, "宽", 714, 43, 10, 8},
        {IDC_LABEL_WIDTH, ControlKind::Edit, "", 727, 40, 24, 14, mfc::StyleCentered},
        {S, ControlKind::Static, "(1-90)", 754, 43, 25, 8},
        {S, ControlKind::Static, "高", 779, 43, 10, 8},
        {IDC_LABEL_HEIGHT, ControlKind::Edit, "", 790, 40, 24, 14},
        {S, ControlKind::Static, "(1-40)", 817, 43, 22, 8},
        {S, ControlKind::Static, "标签间隔(纵向)：", 668, 63, 63, 8},
        {IDC_LABEL_GAP, ControlKind::Edit, "", 731, 60, 24, 14},
        {S, ControlKind::Static, "(1-2)", 757, 63, 25, 8},
        {S, ControlKind::Static, "每行标签数量:", 787, 63, 52, 8},
        {IDC_PER_ROW, ControlKind::Edit, "", 841, 60, 26, 14, mfc::StyleReadOnly | mfc::StyleDigits},
        {IDC_PER_ROW_SPIN, ControlKind::UpDown, "", 867, 60, 11, 14, mfc::StyleArrowKeys},
        {S, ControlKind::GroupBox, "二维码设置", 659, 90, 246, 37},
        {IDC_QR_SHOW, ControlKind::CheckBox, "", 666, 108, 9, 10},
        {S, ControlKind::Static, "二维码高度/宽度：", 679, 108, 67, 8},
        {IDC_QR_SIZE, ControlKind::Edit, "", 746, 105, 24, 14},
        {S, ControlKind::Static, "(1-30)", 774, 108, 25, 8},
        {IDC_QR_LINK, ControlKind::CheckBox, "二维码支持跳转下载APP", 802, 108, 100, 10},
        {S, ControlKind::GroupBox, "SN/日期设置", 659, 131, 246, 45},
        {IDC_SN_SHOW, ControlKind::CheckBox, "显示SN", 665, 144, 41, 10},
        {IDC_DATE_SHOW, ControlKind::CheckBox, "显示日期", 729, 144, 48, 10},
        {IDC_ICCID_SHOW, ControlKind::CheckBox, "显示流量卡号", 791, 144, 64, 10},
        {S, ControlKind::Static, "字体：", 665, 162, 26, 8},
        {IDC_LINE_FONT, ControlKind::Edit, "", 692, 160, 24, 14},
        {S, ControlKind::Static, "(1-5)", 723, 163, 21, 8},
        {IDC_ENGLISH, ControlKind::CheckBox, "英文显示", 757, 162, 45, 10},
        {S, ControlKind::GroupBox, "自定义添加", 659, 182, 246, 35},
        {S, ControlKind::Static, "标签类型:", 665, 198, 40, 8},
        {IDC_ADD_KIND, ControlKind::DropList, "文本", 706, 196, 48, 30, mfc::StyleSorted},
        {IDC_ADD, ControlKind::Button, "添加", 768, 196, 50, 14},
        {IDC_IMPORT, ControlKind::Button, "导入配置", 727, 230, 77, 23},
        {IDC_PREVIEW, ControlKind::Button, "打印预览", 829, 230, 77, 23},
        {IDC_EXPORT, ControlKind::Button, "导出配置", 727, 263, 77, 23},
        {IDC_SAVE, ControlKind::Button, "保存参数", 829, 263, 77, 23},
        {IDC_PRINT_SETUP, ControlKind::Button, "打印机设置", 15, 272, 50, 14, mfc::StyleHidden},
    }};
}

// The component dialog is 309 by 170. OK carries the default style, and the X and Y captions name
// the base picture's width and height as their ranges.
mfc::DialogTemplate CustomLabelTemplate()
{
    return {"自定义添加组件", 309, 170, {
        {mfc::IDOK, ControlKind::Button, "确定", 64, 149, 50, 14, mfc::StyleDefault},
        {mfc::IDCANCEL, ControlKind::Button, "取消", 177, 149, 50, 14},
        {S, ControlKind::Static, "除特殊声明外，尺寸单位均为毫米，最小尺寸不得小于0.2mm", 45, 24, 225, 13},
        {S, ControlKind::Static, "文本:", 31, 51, 23, 9},
        {IDC_CUSTOM_TEXT, ControlKind::Edit, "", 60, 47, 195, 18},
        {S, ControlKind::Static, "字体:", 31, 80, 23, 9},
        {IDC_CUSTOM_FONT, ControlKind::Edit, "", 60, 77, 36, 18},
        {S, ControlKind::Static, "(1-5)", 98, 80, 22, 9},
        {S, ControlKind::Static, "坐标X:", 31, 110, 23, 9},
        {IDC_CUSTOM_X, ControlKind::Edit, "", 60, 107, 38, 18},
        {S, ControlKind::Static, "(底图宽度)", 102, 110, 39, 9},
        {S, ControlKind::Static, "坐标Y:", 155, 110, 23, 9},
        {IDC_CUSTOM_Y, ControlKind::Edit, "", 185, 107, 38, 18},
        {S, ControlKind::Static, "(底图高度)", 227, 110, 39, 9},
    }};
}

}  // namespace

// The template is returned by value. IDD_TIPS gets a 309 by 176 size with no title and no
// controls, and an unknown id gets a default-built template.
mfc::DialogTemplate LabelDialogTemplate(int id)
{
    switch (id) {
    case IDD_TIPS_CONFIG:
        return TipsConfigTemplate();
    case IDD_TIPS:
        return {QString(), 309, 176, {}};
    case IDD_CUSTOM_LABEL:
        return CustomLabelTemplate();
    default:
        return {};
    }
}

mfc::MenuTemplate LabelMenuTemplate(int id)
{
    if (id != IDR_TIPS_MENU)
        return {};
    // One popup with an empty title that holds the single delete item. Every other id gives a
    // default-built, empty menu.
    return {{{QString(), {{ID_TIP_DELETE, "删除"}}}}};
}

// The leading colon points into the Qt resource system. Any other id returns an empty string
// rather than a path.
QString LabelPicturePath(int id)
{
    switch (id) {
    case IDB_QR_LINK:
        return QStringLiteral(":/label/qr_link.png");
    case IDB_QR_PLAIN:
        return QStringLiteral(":/label/qr_plain.png");
    default:
        return {};
    }
}
