#include "label/designer/CTips.h"
#include "win/LocalDate.h"

#include "label/LabelRenderer.h"
#include "label/designer/CCustomLabelDlg.h"
#include "label/designer/DesignerSamples.h"
#include "label/designer/DesignerText.h"
#include "label/designer/LabelResources.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>

namespace {

// trunc(v) for a pixel position; values a damaged layout file may hold (huge, NaN) end up
// far outside the canvas instead of overflowing.
int TruncPixels(double v)
{
    return label::MmToDots(v, 1.0f, 0);
}

// The largest square the QR control takes, in pixels: past the largest label at 10 pixels per
// millimetre. The control's picture, and the copy of it the control scales for painting, are
// as large as the control, so a damaged layout's square (a side of kilometres) is shown cut
// to this size; the settings refuse such a square before it is saved or printed.
constexpr int kMaxQrControlPixels = 2048;

QRect QrControlRect(const QRect& square)
{
    return QRect(square.topLeft(), QSize(std::min(square.width(), kMaxQrControlPixels),
                                         std::min(square.height(), kMaxQrControlPixels)));
}

// The text the canvas shows for the fixed lines: a sample in the caption the flag chooses.
std::string SampleText(size_t slot, int flag)
{
    switch (slot) {
    case TIP_SLOT_SN:
        return std::string(flag ? "SN:" : "序列号:") + label::SAMPLE_SERIAL_NO;
    case TIP_SLOT_DATE:
        return win::Today();
    default:
        return std::string(flag ? "ICCID:" : "流量卡号:") + label::SAMPLE_ICCID;
    }
}

// A component's control: the mouse's handle on it, and its text and picture for the
// accessibility interface. It paints nothing; the canvas paints the layout.
class TipControl : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

CTips::CTips(QWidget* parent) : CDialogEx(LabelDialogTemplate(IDD_TIPS), parent)
{
    label::InstallLabelFontSubstitution();
    m_menu.LoadMenu(LabelMenuTemplate(IDR_TIPS_MENU));
    m_fonts.reserve(label::DISPLAY_FONT_COUNT);
    for (int i = 0; i < label::DISPLAY_FONT_COUNT; ++i)
        m_fonts.push_back(label::MakeDisplayFont(i));
    m_linkPicture.load(LabelPicturePath(IDB_QR_LINK));
    m_plainPicture.load(LabelPicturePath(IDB_QR_PLAIN));
    m_mover.onReleased = [this](QWidget* control) {
        PostMessage(WM_TIP_MOVED, reinterpret_cast<quintptr>(control));
    };
    // The component follows the mouse, and the picture follows the component.
    m_mover.onMoved = [this](QWidget* control) { TakePosition(control); };
    // The canvas is white; the controls on it draw no background of their own.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);
    setAutoFillBackground(true);
}

CTips::~CTips()
{
    for (QLabel* control : m_controls)
        DestroyControl(control);
}

bool CTips::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    m_mover.SetContainer(this);
    return true;
}

QLabel* CTips::GetControl(int index) const
{
    if (index < 0 || index >= GetControlCount())
        return nullptr;
    return m_controls[static_cast<size_t>(index)];
}

int CTips::IndexOf(const QObject* control) const
{
    if (!control)
        return -1;
    auto it = std::find(m_controls.begin(), m_controls.end(), control);
    return it == m_controls.end() ? -1 : static_cast<int>(it - m_controls.begin());
}

QRect CTips::ComponentRect(const _TIP_LABEL_PARAM& c) const
{
    const double s = m_scale;
    const int left = TruncPixels(c.x * s);
    const int top = TruncPixels(c.y * s);
    const double height = c.type == TIP_TYPE_QRCODE ? c.width : c.height;
    const int right = TruncPixels(left + c.width * s);
    const int bottom = TruncPixels(top + height * s);
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

label::LabelTexts CTips::SampleTexts()
{
    return {label::SAMPLE_SERIAL_NO, label::SAMPLE_ICCID, win::Today()};
}

QImage CTips::SampleQr(const LabelConfig& layout)
{
    return label::MakeQrImage(
        label::QrText(layout, label::SAMPLE_APP_URL, label::SAMPLE_CLOUD_ID).c_str());
}

void CTips::PaintLabel(QPainter& painter)
{
    painter.fillRect(rect(), Qt::white);
    const std::string qrText = label::QrText(m_layout, label::SAMPLE_APP_URL, label::SAMPLE_CLOUD_ID);
    if (qrText != m_qrText || m_qrModules.isNull()) {
        m_qrText = qrText;
        m_qrModules = label::MakeQrImage(qrText.c_str());
    }
    label::DrawLabel(painter, m_layout, m_qrModules, SampleTexts(), rect(),
                     label::DotGrid::Screen(m_scale));
}

void CTips::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintLabel(painter);
}

QSize CTips::MeasureText(const QString& text, double font) const
{
    return label::MeasureLabelText(text, font, m_scale);
}

void CTips::SetDisplayFont(QLabel* control, double size) const
{
    const int index = label::DisplayFontIndex(size);
    control->setFont(index >= 0 ? m_fonts[static_cast<size_t>(index)] : QFont());
}

QSize CTips::ShowText(QLabel* control, _TIP_LABEL_PARAM& c) const
{
    const QString text = QString::fromStdString(c.value);
    control->setText(text);
    SetDisplayFont(control, c.font);
    const QSize extent = MeasureText(text, c.font);
    c.width = extent.width() / m_scale;
    c.height = extent.height() / m_scale;
    return extent;
}

void CTips::DestroyControl(QLabel* control)
{
    if (!control)
        return;
    m_mover.Unregister(control);
    delete control;
}

int CTips::LoadLayout(const LabelConfig& layout)
{
    // The source may be the working copy itself: take the components out first.
    LabelConfig source;
    source.CopyFrom(layout);
    m_layout.Clear();
    for (QLabel* control : m_controls)
        DestroyControl(control);
    m_controls.clear();
    // The whole layout, the gap and labels per row included: what the canvas holds is what
    // the settings dialog saves and exports.
    m_layout.width = source.width;
    m_layout.height = source.height;
    m_layout.div = source.div;
    m_layout.num = source.num;
    for (const auto& c : source.components)
        CreateComponent(c->type, c->bShow, c->value, c->flag, c->x, c->y, c->width, c->height,
                        c->font);
    RefreshLayout();
    update();
    return 0;
}

int CTips::CreateComponent(int type, int bShow, const std::string& value, int flag, double x,
                           double y, double width, double height, double font)
{
    m_layout.AddComponent(type, bShow, x, y, width, height, font, value, flag);
    _TIP_LABEL_PARAM& c = *m_layout.components.back();
    QLabel* control = nullptr;
    if (type == TIP_TYPE_TEXT || type == TIP_TYPE_QRCODE) {
        control = new TipControl(this);
        control->setTextFormat(Qt::PlainText);
        control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        control->setScaledContents(true);
        if (type == TIP_TYPE_TEXT)
            ShowText(control, c);
        control->setGeometry(type == TIP_TYPE_QRCODE ? QrControlRect(ComponentRect(c)) : ComponentRect(c));
        control->setVisible(bShow == 1);
        // The canvas's filter first, so that the drag mover (installed last) sees each
        // event before it.
        control->installEventFilter(this);
    }
    m_controls.push_back(control);
    m_mover.Register(control);
    update();
    return 0;
}

void CTips::RefreshLayout()
{
    const size_t count = std::min(m_layout.components.size(), m_controls.size());
    for (size_t i = 0; i < count; ++i) {
        _TIP_LABEL_PARAM* c = m_layout.components[i].get();
        QLabel* control = m_controls[i];
        if (!c || !control)
            continue;
        if (!c->bShow) {
            control->hide();
            continue;
        }
        if (c->type == TIP_TYPE_QRCODE) {
            const QRect rect = QrControlRect(ComponentRect(*c));
            const QImage& picture = c->flag ? m_linkPicture : m_plainPicture;
            if (!picture.isNull() && !rect.isEmpty())
                control->setPixmap(QPixmap::fromImage(picture.scaled(
                    rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
            control->setGeometry(rect);
            control->show();
        } else if (c->type == TIP_TYPE_TEXT) {
            if (i >= TIP_SLOT_SN && i <= TIP_SLOT_ICCID)
                c->value = SampleText(i, c->flag);
            ShowText(control, *c);
            control->setGeometry(ComponentRect(*c));
            control->show();
        }
    }
    update();
}

bool CTips::eventFilter(QObject* watched, QEvent* event)
{
    const int index = IndexOf(watched);
    if (index < 0)
        return CDialogEx::eventFilter(watched, event);
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (!mouse)
        return false;
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
        // The fixed components cannot be deleted, so they have no menu.
        if (index < TIP_SLOT_FIRST_CUSTOM)
            return false;
        m_menuTarget = index;
        if (const mfc::MenuTemplate::Popup* popup = m_menu.GetSubMenu(0))
            TrackPopupMenu(*popup, mouse->globalPosition().toPoint());
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton)
        PostMessage(WM_TIP_EDIT, static_cast<quintptr>(index));
    return false;
}

bool CTips::OnCommand(int id)
{
    if (id == ID_TIP_DELETE) {
        OnDelete();
        return true;
    }
    return CDialogEx::OnCommand(id);
}

void CTips::OnMessage(unsigned msg, quintptr wParam, qintptr lParam)
{
    if (msg == WM_TIP_EDIT)
        OnTipEdit(static_cast<int>(wParam));
    else if (msg == WM_TIP_MOVED)
        OnTipMoved(wParam);
    else
        CDialogEx::OnMessage(msg, wParam, lParam);
}

void CTips::TakePosition(const QWidget* control)
{
    const int index = IndexOf(control);
    if (index < 0 || static_cast<size_t>(index) >= m_layout.components.size())
        return;
    if (_TIP_LABEL_PARAM* c = m_layout.components[static_cast<size_t>(index)].get()) {
        c->x = control->x() / m_scale;
        c->y = control->y() / m_scale;
        update();
    }
}

void CTips::OnTipMoved(quintptr window)
{
    const size_t count = std::min(m_layout.components.size(), m_controls.size());
    for (size_t i = 0; i < count; ++i) {
        _TIP_LABEL_PARAM* c = m_layout.components[i].get();
        QLabel* control = m_controls[i];
        if (!c || !control || reinterpret_cast<quintptr>(control) != window)
            continue;
        c->x = control->x() / m_scale;
        c->y = control->y() / m_scale;
        update();
        return;
    }
}

void CTips::OnTipEdit(int index)
{
    if (index < 0 || index >= GetControlCount() ||
        static_cast<size_t>(index) >= m_layout.components.size())
        return;
    _TIP_LABEL_PARAM* c = m_layout.components[static_cast<size_t>(index)].get();
    QLabel* control = m_controls[static_cast<size_t>(index)];
    if (!c || !control)
        return;

    CCustomLabelDlg dialog(this);
    dialog.m_nIndex = index;
    dialog.m_strText = QString::fromStdString(c->value);
    dialog.m_font = c->font;
    dialog.m_x = c->x;
    dialog.m_y = c->y;
    dialog.m_labelWidth = m_layout.width;
    dialog.m_labelHeight = m_layout.height;
    if (c->type == TIP_TYPE_QRCODE)
        dialog.m_qrSize = c->width;
    if (dialog.DoModal() != mfc::IDOK)
        return;
    // The dialog ran an event loop: the component may have gone meanwhile.
    if (static_cast<size_t>(index) >= m_layout.components.size() ||
        m_layout.components[static_cast<size_t>(index)].get() != c ||
        GetControl(index) != control)
        return;

    c->x = dialog.m_x;
    c->y = dialog.m_y;
    update();
    if (c->type == TIP_TYPE_QRCODE) {
        control->setGeometry(QrControlRect(ComponentRect(*c)));
        return;
    }
    c->value = dialog.m_strText.toStdString();
    c->font = dialog.m_font;
    const QSize extent = ShowText(control, *c);
    control->setGeometry(TruncPixels(m_scale * c->x), TruncPixels(m_scale * c->y),
                         extent.width(), extent.height());
}

void CTips::OnDelete()
{
    const int t = m_menuTarget;
    if (t < TIP_SLOT_FIRST_CUSTOM || t >= GetControlCount() ||
        static_cast<size_t>(t) >= m_layout.components.size())
        return;
    m_layout.components.erase(m_layout.components.begin() + t);
    DestroyControl(m_controls[static_cast<size_t>(t)]);
    m_controls.erase(m_controls.begin() + t);
    m_menuTarget = -1;
    RefreshLayout();
}
