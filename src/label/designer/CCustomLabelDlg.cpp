#include "label/designer/CCustomLabelDlg.h"

#include "label/LabelConfig.h"
#include "label/designer/DesignerText.h"
#include "label/designer/LabelResources.h"
#include "win/CodePage.h"

#include <QSize>

CCustomLabelDlg::CCustomLabelDlg(QWidget* parent)
    : CDialogEx(LabelDialogTemplate(IDD_CUSTOM_LABEL), parent)
{
}

bool CCustomLabelDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();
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
    const bool isQr = m_nIndex == TIP_SLOT_QRCODE;
    QString text = m_strText;
    double font = m_font;
    if (!isQr) {
        text = GetDlgItemText(IDC_CUSTOM_TEXT);
        if (text.isEmpty()) {
            mfc::AfxMessageBox("文本不能为空", mfc::Icon::None, this);
            return false;
        }
        // A component's text is stored in at most this many bytes of the layout file's
        // code page; a longer one is refused here rather than cut short.
        if (win::Utf8ToGbk(text.toStdString()).size() > LabelConfig::VALUE_MAX_BYTES) {
            Notice(QString("文本不能超过%1个字节").arg(LabelConfig::VALUE_MAX_BYTES));
            return false;
        }
        const QString fontText = GetDlgItemText(IDC_CUSTOM_FONT);
        if (fontText.isEmpty()) {
            Notice("字体大小不能为空");
            return false;
        }
        font = LeadingDouble(fontText.toStdString());
        if (font < 1 || font > 5) {
            Notice("字体大小必须在(1-5)");
            return false;
        }
    }
    const QString xText = GetDlgItemText(IDC_CUSTOM_X);
    if (xText.isEmpty()) {
        Notice("坐标轴X 不能为空");
        return false;
    }
    const double x = LeadingDouble(xText.toStdString());
    const QString yText = GetDlgItemText(IDC_CUSTOM_Y);
    if (yText.isEmpty()) {
        Notice("坐标轴Y 不能为空");
        return false;
    }
    const double y = LeadingDouble(yText.toStdString());

    bool fits = true;
    if (isQr) {
        fits = !(m_qrSize + x > m_labelWidth || m_qrSize + y > m_labelHeight);
    } else {
        const QSize extent = label::MeasureLabelText(text, font, m_scale);
        fits = !(extent.width() / m_scale + x > m_labelWidth ||
                 extent.height() / m_scale + y > m_labelHeight);
    }
    if (!fits) {
        Notice("组件超出标签范围，请修改坐标或者字体！");
        return false;
    }
    m_strText = text;
    m_font = font;
    m_x = x;
    m_y = y;
    return true;
}
