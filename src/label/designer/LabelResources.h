#pragma once
// The label designer's resources: dialog templates, the canvas's popup menu, the sample QR
// pictures and the control ids the dialogs use.

#include "mfc/Dialog.h"
#include "mfc/Menu.h"

#include <QString>

// Dialogs.
constexpr int IDD_TIPS_CONFIG = 129;   // CTipsConfigDlg "标签设置"
constexpr int IDD_TIPS = 132;          // CTips, the canvas (a child dialog)
constexpr int IDD_CUSTOM_LABEL = 1016; // CCustomLabelDlg

// The canvas's popup menu and its one item.
constexpr int IDR_TIPS_MENU = 135;
constexpr int ID_TIP_DELETE = 32772;   // "删除"

// Sample QR pictures, 400 x 400 PNG.
constexpr int IDB_QR_LINK = 136;   // dense: the kind that carries the app download link
constexpr int IDB_QR_PLAIN = 137;  // coarse: the kind that carries the cloud id alone

// CTipsConfigDlg controls.
constexpr int IDC_TIPS_HINT = 1001;
constexpr int IDC_QR_SHOW = 1002;
constexpr int IDC_QR_SIZE = 1003;
constexpr int IDC_QR_LINK = 1004;
constexpr int IDC_SN_SHOW = 1005;
constexpr int IDC_DATE_SHOW = 1006;
constexpr int IDC_ICCID_SHOW = 1007;
constexpr int IDC_LINE_FONT = 1008;
constexpr int IDC_ENGLISH = 1009;
constexpr int IDC_ADD_KIND = 1010;
constexpr int IDC_ADD = 1011;
constexpr int IDC_PREVIEW = 1012;
constexpr int IDC_LABEL_WIDTH = 1043;
constexpr int IDC_LABEL_HEIGHT = 1044;
constexpr int IDC_LABEL_GAP = 1045;
constexpr int IDC_PER_ROW_SPIN = 1050;
constexpr int IDC_PER_ROW = 1051;
constexpr int IDC_PRINT_SETUP = 1058;
constexpr int IDC_SAVE = 1059;
constexpr int IDC_IMPORT = 1072;
constexpr int IDC_EXPORT = 1073;

// CCustomLabelDlg controls.
constexpr int IDC_CUSTOM_TEXT = 1013;
constexpr int IDC_CUSTOM_FONT = 1014;
constexpr int IDC_CUSTOM_X = 1015;
constexpr int IDC_CUSTOM_Y = 1016;

// The dialog template of a dialog id above (an empty template for another id).
mfc::DialogTemplate LabelDialogTemplate(int id);

// The menu of IDR_TIPS_MENU: one popup whose only item is "删除".
mfc::MenuTemplate LabelMenuTemplate(int id);

// The Qt resource path of a sample QR picture (IDB_QR_LINK or IDB_QR_PLAIN).
QString LabelPicturePath(int id);
