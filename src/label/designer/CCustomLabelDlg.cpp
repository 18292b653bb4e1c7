/*
 * Fills the component dialog's boxes when it opens; on OK it passes the boxes, together with the
 * label size, scale and QR side members, to CheckComponentBoxes, and only an accepted result is
 * written back into the members and closes the dialog.
 */
#include "label/designer/CCustomLabelDlg.h"

#include "label/LabelConfig.h"
#include "label/designer/DesignerChecks.h"
#include "label/designer/LabelResources.h"

CCustomLabelDlg::CCustomLabelDlg(QWidget* parent)
    : CDialogEx(LabelDialogTemplate(IDD_CUSTOM_LABEL), parent)
{
}

bool CCustomLabelDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    // Add mode is an empty text with index -1: defaults go into the font and position boxes, and
    // the text box stays empty.
    if (m_strText.isEmpty() && m_nIndex == -1) {
        SetWindowText("自定义添加");
        SetDlgItemText(IDC_CUSTOM_FONT, "2");
        SetDlgItemText(IDC_CUSTOM_X, "3.0");
        SetDlgItemText(IDC_CUSTOM_Y, "5.0");
        return true;
    }
    SetWindowText("自定义编辑");
    // The QR code and the three fixed lines take their text and size from the settings.
    if (m_nIndex >= 0 && m_nIndex < TIP_SLOT_FIRST_CUSTOM) {
        EnableDlgItem(IDC_CUSTOM_TEXT, false);
        EnableDlgItem(IDC_CUSTOM_FONT, false);
    }
    SetDlgItemText(IDC_CUSTOM_TEXT, m_strText);
    SetDlgItemText(IDC_CUSTOM_FONT, QString::asprintf("%0.1f", m_font));
    SetDlgItemText(IDC_CUSTOM_X, QString::asprintf("%0.1f", m_x));
    SetDlgItemText(IDC_CUSTOM_Y, QString::asprintf("%0.1f", m_y));
    return true;
}

bool CCustomLabelDlg::OnCommand(int id)
{
    if (id == mfc::IDOK) {
        if (Accept())
            EndDialog(mfc::IDOK);
        // A refused input returns true without EndDialog, so the dialog stays open for correcting
        // the boxes.
        return true;
    }
    return CDialogEx::OnCommand(id);
}

void CCustomLabelDlg::Notice(const QString& text)
{
    mfc::MessageBox(this, text, "提示");
}

bool CCustomLabelDlg::Accept()
{
    label::ComponentBoxes boxes;
    boxes.index = m_nIndex;
    boxes.currentFont = m_font;
    boxes.qrSide = m_qrSize;
    boxes.scale = m_scale;
    boxes.labelWidth = m_labelWidth;
    boxes.labelHeight = m_labelHeight;
    const bool isQr = m_nIndex == TIP_SLOT_QRCODE;
    // For the QR code the text and font boxes are not read, so the check gets them as a fresh
    // boxes object holds them.
    if (!isQr) {
        boxes.text = GetDlgItemText(IDC_CUSTOM_TEXT);
        boxes.font = GetDlgItemText(IDC_CUSTOM_FONT);
    }
    boxes.x = GetDlgItemText(IDC_CUSTOM_X);
    boxes.y = GetDlgItemText(IDC_CUSTOM_Y);
    const kestrel::Result<label::ComponentValues> checked = label::CheckComponentBoxes(boxes);
    if (!checked) {
        const QString why = QString::fromStdString(checked.reason());
        // An empty text is shown without an icon; every other reason goes through Notice.
        if (checked.reason() == label::COMPONENT_TEXT_EMPTY)
            mfc::AfxMessageBox(why, mfc::Icon::None, this);
        else
            Notice(why);
        return false;
    }
    // The QR code keeps its text and font members; only its position is taken back.
    if (!isQr) {
        m_strText = checked->text;
        m_font = checked->font;
    }
    m_x = checked->x;
    m_y = checked->y;
    return true;
}
