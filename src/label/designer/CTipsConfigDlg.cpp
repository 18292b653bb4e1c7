#include "label/designer/CTipsConfigDlg.h"

#include "label/designer/CCustomLabelDlg.h"
#include "label/designer/CTips.h"
#include "label/designer/DesignerChecks.h"
#include "label/designer/LabelResources.h"

#include "label/LabelRenderer.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

constexpr const char* kLayoutFilter = "File(*.xml)|*.xml|All Files(*.*)|*.*||";

// Where the canvas sits in the dialog, in pixels.
constexpr int kCanvasLeft = 10;
constexpr int kCanvasTop = 30;
// The panel's controls start at this x in the dialog template (dialog units); the canvas's
// room ends this many pixels before the panel, and the dialog this many after the panel.
constexpr int kPanelLeftDu = 659;
constexpr int kRoomGap = 12;
// The room is at least as wide as the hint line above it, so the panel never covers it.
constexpr int kHintRightDu = 7 + 326;
// What a window manager's frame may add around the dialog, kept free on the screen.
constexpr int kFrameAllowanceX = 16;
constexpr int kFrameAllowanceY = 48;

// The boxes the canvas follows as they are typed in, and the ticks it follows.
constexpr int kCanvasEdits[] = {IDC_LABEL_WIDTH, IDC_LABEL_HEIGHT, IDC_QR_SIZE, IDC_LINE_FONT};
constexpr int kCanvasTicks[] = {IDC_QR_SHOW, IDC_QR_LINK, IDC_SN_SHOW, IDC_DATE_SHOW, IDC_ICCID_SHOW, IDC_ENGLISH};
// Every box a save stores.
constexpr int kSavedEdits[] = {IDC_LABEL_WIDTH, IDC_LABEL_HEIGHT, IDC_LABEL_GAP, IDC_PER_ROW, IDC_QR_SIZE, IDC_LINE_FONT};

QString Format1(double v)
{
    return QString::asprintf("%.1f", v);
}

// The canvas size for a label size in mm at 10 pixels per millimetre.
QSize CanvasSize(double width, double height)
{
    const int right = label::MmToDots(width * 10 + kCanvasLeft, 1.0f, 0);
    const int bottom = label::MmToDots(kCanvasTop + height * 10, 1.0f, 0);
    return QSize(std::max(0, right - kCanvasLeft), std::max(0, bottom - kCanvasTop));
}

QRect AvailableArea(const QWidget* widget)
{
    const QScreen* screen = widget->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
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

    // The panel: every control right of the canvas, moved as one when the room changes.
    const int panelLeft = mfc::DialogUnitsToPixelsX(kPanelLeftDu);
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->x() >= panelLeft)
            m_panel.emplace_back(child, child->x());
    m_room = new QScrollArea(this);
    m_room->setFrameShape(QFrame::NoFrame);
    m_room->setWidgetResizable(false);
    m_room->setAutoFillBackground(false);
    m_room->viewport()->setAutoFillBackground(false);
    m_room->move(kCanvasLeft, kCanvasTop);
    for (int id : kCanvasEdits)
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id)))
            connect(edit, &QLineEdit::textEdited, this, [this] { OnBoxEdited(); });

    FillControls(m_defaultLayout);
    SetComboCurSel(IDC_ADD_KIND, 0);
    ApplyToCanvas();
    FitToCanvas();
    PlaceOnOwner();
    TakeSnapshot();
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
    case mfc::IDCANCEL:
        if (MayClose())
            EndDialog(mfc::IDCANCEL);
        return true;
    default:
        if (std::find(std::begin(kCanvasTicks), std::end(kCanvasTicks), id) != std::end(kCanvasTicks)) {
            OnBoxEdited();
            return true;
        }
        return CDialogEx::OnCommand(id);
    }
}

QString CTipsConfigDlg::BoxState() const
{
    QStringList state;
    for (int id : kSavedEdits)
        state << GetDlgItemText(id);
    for (int id : kCanvasTicks)
        state << QString::number(IsDlgButtonChecked(id));
    return state.join(QChar(0x1f));
}

void CTipsConfigDlg::TakeSnapshot()
{
    m_savedBoxes = BoxState();
    m_haveSavedLayout = m_pTips != nullptr;
    m_savedLayout = m_pTips ? m_pTips->m_layout.ToBytes() : std::string();
}

bool CTipsConfigDlg::IsModified() const
{
    if (BoxState() != m_savedBoxes)
        return true;
    return m_pTips && m_haveSavedLayout && m_pTips->m_layout.ToBytes() != m_savedLayout;
}

bool CTipsConfigDlg::MayClose()
{
    if (!IsModified())
        return true;
    mfc::QuestionRequest question;
    question.owner = this;
    question.caption = "提示";
    question.text = "标签设置有未保存的修改，是否保存？";
    question.yes = "保存";
    question.no = "不保存";
    question.cancel = "取消";
    switch (mfc::AskYesNoCancel(question)) {
    case mfc::IDYES: return OnSave();
    case mfc::IDNO: return true;
    default: return false;
    }
}

void CTipsConfigDlg::OnBoxEdited()
{
    const kestrel::Result<label::CanvasValues> checked = label::CheckCanvasBoxes(
        {GetDlgItemText(IDC_LABEL_WIDTH), GetDlgItemText(IDC_LABEL_HEIGHT), GetDlgItemText(IDC_QR_SIZE),
         GetDlgItemText(IDC_LINE_FONT), IsDlgButtonChecked(IDC_QR_SHOW) != 0,
         IsDlgButtonChecked(IDC_SN_SHOW) != 0, IsDlgButtonChecked(IDC_DATE_SHOW) != 0});
    // While a box is half typed the canvas keeps what it shows; the refusal comes with a
    // command (保存参数, 打印预览), not with every key.
    if (checked)
        Apply(checked->width, checked->height, checked->qrSide, checked->font);
}

void CTipsConfigDlg::FitToCanvas()
{
    if (!m_room)
        return;
    const QSize canvas = m_pTips ? m_pTips->size() : QSize();
    const QRect screen = AvailableArea(this);
    const int panelLeft = mfc::DialogUnitsToPixelsX(kPanelLeftDu);
    const int panelWidth = mfc::DialogUnitsToPixelsX(LabelDialogTemplate(IDD_TIPS_CONFIG).cx) - panelLeft;
    const int minRoom = mfc::DialogUnitsToPixelsX(kHintRightDu) - kCanvasLeft;
    const int maxRoom = screen.width() - kFrameAllowanceX - kCanvasLeft - kRoomGap - panelWidth;
    const int room = std::clamp(canvas.width(), minRoom, std::max(minRoom, maxRoom));
    const int dx = kCanvasLeft + room + kRoomGap - panelLeft;
    for (const auto& [control, x] : m_panel)
        control->move(x + dx, control->y());
    const int height = mfc::DialogUnitsToPixelsY(LabelDialogTemplate(IDD_TIPS_CONFIG).cy);
    const QSize roomSize(room, height - kCanvasTop - kCanvasLeft);
    // Scroll bars only where the canvas is larger than its room, the other one's room
    // taken into account.
    const int bar = m_room->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_room);
    bool across = canvas.width() > roomSize.width();
    const bool down = canvas.height() > roomSize.height() - (across ? bar : 0);
    across = canvas.width() > roomSize.width() - (down ? bar : 0);
    m_room->setHorizontalScrollBarPolicy(across ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_room->setVerticalScrollBarPolicy(down ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_room->resize(roomSize);
    const QSize size(panelLeft + dx + panelWidth, height);
    if (size != this->size()) {
        setFixedSize(size);
        // A wider dialog stays on the screen.
        if (isVisible())
            move(std::clamp(x(), screen.left(), std::max(screen.left(), screen.right() + 1 - kFrameAllowanceX - size.width())),
                 y());
    }
}

void CTipsConfigDlg::PlaceOnOwner()
{
    const QRect screen = AvailableArea(this);
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QPoint centre = owner ? owner->frameGeometry().center() : screen.center();
    QPoint topLeft(centre.x() - width() / 2, centre.y() - height() / 2);
    // Inside the screen, with room for a window manager's frame.
    const QSize frame(width() + kFrameAllowanceX, height() + kFrameAllowanceY);
    topLeft.setX(std::max(screen.left(), std::min(topLeft.x(), screen.right() + 1 - frame.width())));
    topLeft.setY(std::max(screen.top(), std::min(topLeft.y(), screen.bottom() + 1 - frame.height())));
    move(topLeft);
}

CTips* CTipsConfigDlg::MakeCanvas()
{
    auto* tips = new CTips();
    tips->m_scale = 10.0;
    tips->Create(m_room ? m_room->viewport() : this);
    tips->LoadLayout(m_defaultLayout);
    if (m_room)
        m_room->setWidget(tips);
    // Made after the dialog opened: what it holds now is where changes are counted from.
    if (!m_haveSavedLayout) {
        m_haveSavedLayout = true;
        m_savedLayout = tips->m_layout.ToBytes();
    }
    return tips;
}

void CTipsConfigDlg::EnsureCanvas()
{
    if (m_pTips)
        return;
    m_pTips = MakeCanvas();
    m_pTips->resize(CanvasSize(m_pTips->m_layout.width, m_pTips->m_layout.height));
    m_pTips->show();
    FitToCanvas();
}

bool CTipsConfigDlg::ApplyToCanvas()
{
    const kestrel::Result<label::CanvasValues> checked = label::CheckCanvasBoxes(
        {GetDlgItemText(IDC_LABEL_WIDTH), GetDlgItemText(IDC_LABEL_HEIGHT), GetDlgItemText(IDC_QR_SIZE),
         GetDlgItemText(IDC_LINE_FONT), IsDlgButtonChecked(IDC_QR_SHOW) != 0,
         IsDlgButtonChecked(IDC_SN_SHOW) != 0, IsDlgButtonChecked(IDC_DATE_SHOW) != 0});
    if (!checked) {
        ShowNotice(QString::fromStdString(checked.reason()));
        return false;
    }
    Apply(checked->width, checked->height, checked->qrSide, checked->font);
    return true;
}

void CTipsConfigDlg::Apply(double width, double height, double qrSide, double font)
{
    const bool qrShown = IsDlgButtonChecked(IDC_QR_SHOW);
    const bool snShown = IsDlgButtonChecked(IDC_SN_SHOW);
    const bool dateShown = IsDlgButtonChecked(IDC_DATE_SHOW);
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
    m_pTips->resize(CanvasSize(width, height));
    m_pTips->RefreshLayout();
    m_pTips->show();
    FitToCanvas();
}

bool CTipsConfigDlg::ReadGapAndCount(double& gap, int& count)
{
    const kestrel::Result<label::RowValues> checked =
        label::CheckGapAndCount(GetDlgItemText(IDC_LABEL_GAP), GetDlgItemText(IDC_PER_ROW));
    if (!checked) {
        ShowNotice(QString::fromStdString(checked.reason()));
        return false;
    }
    gap = checked->gap;
    count = checked->count;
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

bool CTipsConfigDlg::OnSave()
{
    if (!ApplyToCanvas())
        return false;
    double gap = 0;
    int count = 0;
    if (!ReadGapAndCount(gap, count))
        return false;
    m_pTips->m_layout.div = gap;
    m_pTips->m_layout.num = count;
    if (!CheckPrintable())
        return false;
    if (const kestrel::Outcome saved = m_defaultLayout.SetDefault(m_pTips->m_layout, m_instancePath); !saved) {
        ShowNotice("保存失败: " + QString::fromStdString(saved.reason));
        return false;
    }
    ShowNotice("该配置已经设置为默认标签配置");
    TakeSnapshot();
    return true;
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
