#include "label/designer/CTipsConfigDlg.h"

#include "label/designer/CCustomLabelDlg.h"
#include "label/designer/CTips.h"
#include "label/designer/LabelResources.h"

#include "label/LabelRenderer.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

constexpr const char* kLayoutFilter = "File(*.xml)|*.xml|All Files(*.*)|*.*||";

// Where the canvas sits in the dialog, in pixels.
constexpr int kCanvasLeft = 10;
constexpr int kCanvasTop = 30;

QString Format1(double v)
{
    return QString::asprintf("%.1f", v);
}

// The canvas rectangle for a label size in mm at 10 pixels per millimetre.
QRect CanvasRect(double width, double height)
{
    const int right = label::MmToDots(width * 10 + kCanvasLeft, 1.0f, 0);
    const int bottom = label::MmToDots(kCanvasTop + height * 10, 1.0f, 0);
    return QRect(kCanvasLeft, kCanvasTop, std::max(0, right - kCanvasLeft),
                 std::max(0, bottom - kCanvasTop));
}

_TIP_LABEL_PARAM* Slot(LabelConfig& layout, size_t slot)
{
    return slot < layout.components.size() ? layout.components[slot].get() : nullptr;
}

const _TIP_LABEL_PARAM* Slot(const LabelConfig& layout, size_t slot)
{
    return slot < layout.components.size() ? layout.components[slot].get() : nullptr;
}

}  // namespace

CTipsConfigDlg::CTipsConfigDlg(LabelConfig& defaultLayout, std::string instancePath,
                               QWidget* parent)
    : CDialogEx(LabelDialogTemplate(IDD_TIPS_CONFIG), parent),
      m_defaultLayout(defaultLayout),
      m_instancePath(std::move(instancePath))
{
}

CTipsConfigDlg::~CTipsConfigDlg()
{
    delete m_pTips;
}

void CTipsConfigDlg::ShowNotice(const QString& text)
{
    mfc::MessageBox(this, text, "提示");
}

void CTipsConfigDlg::FillControls(const LabelConfig& layout)
{
    SetDlgItemText(IDC_LABEL_WIDTH, Format1(layout.width));
    SetDlgItemText(IDC_LABEL_HEIGHT, Format1(layout.height));
    SetDlgItemText(IDC_LABEL_GAP, Format1(layout.div));
    SetDlgItemText(IDC_PER_ROW, QString::number(layout.num));
    if (const _TIP_LABEL_PARAM* qr = Slot(layout, TIP_SLOT_QRCODE)) {
        CheckDlgButton(IDC_QR_SHOW, qr->bShow);
        SetDlgItemText(IDC_QR_SIZE, Format1(qr->width));
        CheckDlgButton(IDC_QR_LINK, qr->flag);
    }
    if (const _TIP_LABEL_PARAM* sn = Slot(layout, TIP_SLOT_SN)) {
        CheckDlgButton(IDC_SN_SHOW, sn->bShow);
        SetDlgItemText(IDC_LINE_FONT, Format1(sn->font));
        CheckDlgButton(IDC_ENGLISH, sn->flag);
    }
    if (const _TIP_LABEL_PARAM* date = Slot(layout, TIP_SLOT_DATE))
        CheckDlgButton(IDC_DATE_SHOW, date->bShow);
    if (const _TIP_LABEL_PARAM* iccid = Slot(layout, TIP_SLOT_ICCID))
        CheckDlgButton(IDC_ICCID_SHOW, iccid->bShow);
}

bool CTipsConfigDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    SetDlgItemTextColor(IDC_TIPS_HINT, QColor(255, 0, 0));
    SetUpDownRange(IDC_PER_ROW_SPIN, 1, 10);
    FillControls(m_defaultLayout);
    SetComboCurSel(IDC_ADD_KIND, 0);
    ApplyToCanvas();
    return true;
}

bool CTipsConfigDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_SAVE: OnSave(); return true;
    case IDC_PREVIEW: OnPreview(); return true;
    case IDC_IMPORT: OnImport(); return true;
    case IDC_EXPORT: OnExport(); return true;
    case IDC_ADD: OnAdd(); return true;
    case IDC_PRINT_SETUP: mfc::PrintSetup(this); return true;
    // Return in a box: the dialog has no OK button and closes only by its close box or
    // Escape, so typing a size and pressing Return keeps the work.
    case mfc::IDOK: return true;
    default: return CDialogEx::OnCommand(id);
    }
}

CTips* CTipsConfigDlg::MakeCanvas()
{
    auto* tips = new CTips();
    tips->m_scale = 10.0;
    tips->Create(this);
    tips->LoadLayout(m_defaultLayout);
    return tips;
}

void CTipsConfigDlg::EnsureCanvas()
{
    if (m_pTips)
        return;
    m_pTips = MakeCanvas();
    m_pTips->MoveWindow(CanvasRect(m_pTips->m_layout.width, m_pTips->m_layout.height));
    m_pTips->show();
}

bool CTipsConfigDlg::ApplyToCanvas()
{
    const QString widthText = GetDlgItemText(IDC_LABEL_WIDTH);
    const QString heightText = GetDlgItemText(IDC_LABEL_HEIGHT);
    const QString qrText = GetDlgItemText(IDC_QR_SIZE);
    const QString fontText = GetDlgItemText(IDC_LINE_FONT);
    const double width = LeadingDouble(widthText.toStdString());
    const double height = LeadingDouble(heightText.toStdString());
    const double qrSide = LeadingDouble(qrText.toStdString());
    const double font = LeadingDouble(fontText.toStdString());
    const bool qrShown = IsDlgButtonChecked(IDC_QR_SHOW);
    const bool snShown = IsDlgButtonChecked(IDC_SN_SHOW);
    const bool dateShown = IsDlgButtonChecked(IDC_DATE_SHOW);

    if (widthText.isEmpty()) {
        ShowNotice("标签宽度不能为空");
        return false;
    }
    if (heightText.isEmpty()) {
        ShowNotice("标签高度不能为空");
        return false;
    }
    if (qrShown && qrText.isEmpty()) {
        ShowNotice("二维码尺寸不能为空");
        return false;
    }
    // The size box serves the serial and date lines; it is checked only when one shows.
    if (snShown || dateShown) {
        if (fontText.isEmpty()) {
            ShowNotice("字体不能为空");
            return false;
        }
        if (font < 1.0 || font > 5.0) {
            ShowNotice("字体不符合规定");
            return false;
        }
    }
    // The ranges the boxes' hints give: a label narrower or lower than a millimetre holds
    // nothing and only multiplies the labels of a row.
    if (!(width >= LabelConfig::WIDTH_MIN && width <= LabelConfig::WIDTH_MAX)) {
        ShowNotice("标签宽度不在规定范围");
        return false;
    }
    if (!(height >= LabelConfig::HEIGHT_MIN && height <= LabelConfig::HEIGHT_MAX)) {
        ShowNotice("标签高度不在规定范围");
        return false;
    }
    // A shown QR square must fit the label: a larger one cannot be printed whole (and one of
    // kilometres cannot even be shown).
    if (qrShown) {
        if (!(qrSide >= LabelConfig::QR_SIDE_MIN && qrSide <= LabelConfig::QR_SIDE_MAX)) {
            ShowNotice("二维码尺寸不在规定范围");
            return false;
        }
        if (qrSide > width || qrSide > height) {
            ShowNotice("二维码尺寸超出标签大小");
            return false;
        }
    }

    if (!m_pTips)
        m_pTips = MakeCanvas();
    LabelConfig& layout = m_pTips->m_layout;
    layout.width = width;
    layout.height = height;
    if (_TIP_LABEL_PARAM* qr = Slot(layout, TIP_SLOT_QRCODE)) {
        qr->bShow = qrShown;
        qr->width = qrSide;
        qr->height = qrSide;
        qr->flag = IsDlgButtonChecked(IDC_QR_LINK);
        // The square stays on the label, as a drag keeps it: a larger side or a smaller
        // label moves it in by as much as it would stand out.
        if (qrShown) {
            qr->x = std::clamp(qr->x, 0.0, width - qrSide);
            qr->y = std::clamp(qr->y, 0.0, height - qrSide);
        }
    }
    const int english = IsDlgButtonChecked(IDC_ENGLISH);
    const int shown[] = {snShown, dateShown, IsDlgButtonChecked(IDC_ICCID_SHOW)};
    for (size_t slot = TIP_SLOT_SN; slot <= TIP_SLOT_ICCID; ++slot) {
        _TIP_LABEL_PARAM* line = Slot(layout, slot);
        if (!line)
            continue;
        line->bShow = shown[slot - TIP_SLOT_SN];
        if (slot != TIP_SLOT_DATE)
            line->flag = english;
        if (snShown || dateShown)
            line->font = font;
    }
    m_pTips->MoveWindow(CanvasRect(width, height));
    m_pTips->RefreshLayout();
    m_pTips->show();
    return true;
}

bool CTipsConfigDlg::ReadGapAndCount(double& gap, int& count)
{
    const QString gapText = GetDlgItemText(IDC_LABEL_GAP);
    const QString countText = GetDlgItemText(IDC_PER_ROW);
    if (gapText.isEmpty()) {
        ShowNotice("标签间隔不能为空");
        return false;
    }
    if (countText.isEmpty()) {
        ShowNotice("标签数量不能为空");
        return false;
    }
    gap = LeadingDouble(gapText.toStdString());
    count = LeadingInt(countText.toStdString());
    if (gap <= 0 || gap > 2) {
        ShowNotice("标签间隔不符合规定");
        return false;
    }
    if (count < LabelConfig::PER_ROW_MIN || count > LabelConfig::PER_ROW_MAX) {
        ShowNotice(QString("每行标签数量不符合规定(%1-%2)").arg(LabelConfig::PER_ROW_MIN).arg(LabelConfig::PER_ROW_MAX));
        return false;
    }
    return true;
}

bool CTipsConfigDlg::CheckPrintable()
{
    const kestrel::Outcome printable = m_pTips->m_layout.CheckPrintable();
    if (printable)
        return true;
    ShowNotice(QString::fromStdString(printable.reason));
    return false;
}

void CTipsConfigDlg::OnSave()
{
    if (!ApplyToCanvas())
        return;
    double gap = 0;
    int count = 0;
    if (!ReadGapAndCount(gap, count))
        return;
    m_pTips->m_layout.div = gap;
    m_pTips->m_layout.num = count;
    if (!CheckPrintable())
        return;
    if (const kestrel::Outcome saved = m_defaultLayout.SetDefault(m_pTips->m_layout, m_instancePath))
        ShowNotice("该配置已经设置为默认标签配置");
    else
        ShowNotice("保存失败: " + QString::fromStdString(saved.reason));
}

void CTipsConfigDlg::OnPreview()
{
    double gap = 0;
    int count = 0;
    if (!ReadGapAndCount(gap, count))
        return;
    EnsureCanvas();
    m_pTips->m_layout.div = gap;
    m_pTips->m_layout.num = count;
    ApplyToCanvas();
    update();
}

void CTipsConfigDlg::OnImport()
{
    const QString path = mfc::GetOpenFileName(this, kLayoutFilter);
    if (path.isEmpty())
        return;
    LabelConfig imported;
    if (!imported.LoadFromFile(QFile::encodeName(path).toStdString())) {
        ShowNotice("导入配置文件失败:文件格式错误！");
        return;
    }
    // A layout that cannot make a whole label (a QR square past the label, thousands of
    // lines) is refused before the canvas builds it.
    if (const kestrel::Outcome printable = imported.CheckPrintable(); !printable) {
        ShowNotice("导入配置文件失败:" + QString::fromStdString(printable.reason));
        return;
    }
    EnsureCanvas();
    // Every box from the file, the SIM line and the captions included, so that the apply
    // below keeps what the file says.
    FillControls(imported);
    m_pTips->LoadLayout(imported);
    ApplyToCanvas();
}

void CTipsConfigDlg::OnExport()
{
    const QString path = mfc::GetSaveFileName(nullptr, kLayoutFilter, QString(),
                                              "printDlg.xml", QDir::homePath(), true);
    if (path.isEmpty())
        return;
    if (!ApplyToCanvas())
        return;
    // The file holds what the boxes show, the gap and labels per row included.
    double gap = 0;
    int count = 0;
    if (!ReadGapAndCount(gap, count))
        return;
    m_pTips->m_layout.div = gap;
    m_pTips->m_layout.num = count;
    if (!CheckPrintable())
        return;
    if (const kestrel::Outcome saved = m_pTips->m_layout.SaveToFile(QFile::encodeName(path).toStdString()))
        ShowNotice("导出配置文件成功");
    else
        ShowNotice("保存失败: " + QString::fromStdString(saved.reason));
}

void CTipsConfigDlg::OnAdd()
{
    EnsureCanvas();
    if (m_pTips->m_layout.components.size() >= LabelConfig::COMPONENTS_MAX) {
        ShowNotice(QString("标签组件过多：一张标签最多%1个组件").arg(LabelConfig::COMPONENTS_MAX));
        return;
    }
    CCustomLabelDlg dialog(this);
    dialog.m_nIndex = -1;
    dialog.m_strText.clear();
    dialog.m_scale = 10.0;
    dialog.m_labelWidth = m_pTips->m_layout.width;
    dialog.m_labelHeight = m_pTips->m_layout.height;
    if (dialog.DoModal() != mfc::IDOK)
        return;
    m_pTips->CreateComponent(TIP_TYPE_TEXT, 1, dialog.m_strText.toStdString(), 0, dialog.m_x,
                             dialog.m_y, 0, 0, dialog.m_font);
}
