/*
 * Implements the parsers for skin attribute values and the controls that wrap Qt widgets. Each
 * CControlUI owns a widget, which it deletes only while that widget has no parent. It also owns a
 * ControlContext, which serves as the widget's event filter and as the context object for its
 * connections. SetWidget swaps in a subclass's widget and reapplies the visibility and fixed size
 * recorded so far. SetAttribute is overridden along the hierarchy: each class handles its own
 * names and passes the rest to its base, returning false for unknown names or malformed values.
 * Containers place their children in box layouts and pass the manager down to them.
 */
#include "duilib/UIControl.h"

#include "duilib/UIManager.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>

#include <charconv>

namespace duilib {

// Accepts "#AARRGGBB" or "#RRGGBB". "#FF8000" accumulates to 0x00FF8000, then gains full alpha as
// 0xFFFF8000. At most eight hex digits fit exactly in 32 bits, so the value cannot overflow.
std::optional<uint32_t> ParseColor(const std::string& text)
{
    if (text.size() != 9 && text.size() != 7)
        return std::nullopt;
    if (text[0] != '#')
        return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    if (text.size() == 7)
        value |= 0xFF000000u;
    return value;
}

// Only these four spellings are accepted; "yes" or "True" give nullopt.
std::optional<bool> ParseBool(const std::string& text)
{
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return std::nullopt;
}

// Spaces and tabs are trimmed at both ends, and a leading '+' is skipped because from_chars
// rejects it. " +12 " gives 12. "12px" fails because ptr stops before last. A blank string or a
// value outside int's range gives nullopt.
std::optional<int> ParseInt(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return std::nullopt;
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    if (*first == '+')
        ++first;
    int value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

// Exactly four comma-separated integers are required. For "1,2,3" the third piece finds no comma
// while i < 3, so parsing fails. For "1,2,3,4,5" the fourth piece still finds a comma, so parsing
// also fails.
std::optional<QRect> ParseLtrb(const std::string& text)
{
    int v[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = text.find(',', pos);
        if ((i < 3) != (comma != std::string::npos))
            return std::nullopt;
        auto n = ParseInt(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (!n)
            return std::nullopt;
        v[i] = *n;
        pos = comma + 1;
    }
    // Qt's bottom-right corner is inclusive, so right() is v[2] - 1 and width() is v[2] - v[0].
    return QRect(QPoint(v[0], v[1]), QPoint(v[2] - 1, v[3] - 1));
}

// The argument is read as 0xAARRGGBB, the layout that ParseColor produces.
QColor ToQColor(uint32_t argb)
{
    return QColor::fromRgba(argb);
}

namespace {

// Reports the widget's moves and resizes to its control.
class ControlContext : public QObject {
public:
    explicit ControlContext(CControlUI* owner) : owner_(owner) {}
    // On a move or resize the control is given its current window-relative position. Returning
    // false lets the widget still receive the event.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            owner_->SetPos(owner_->GetPos());
        return false;
    }

private:
    // The owner is not owned here. The control owns this context and resets it first in its
    // destructor.
    CControlUI* owner_;
};

// Left and right also centre vertically. Any other value returns the fallback.
Qt::Alignment AlignFrom(const std::string& value, Qt::Alignment fallback)
{
    if (value == "left")
        return Qt::AlignLeft | Qt::AlignVCenter;
    if (value == "center")
        return Qt::AlignCenter;
    if (value == "right")
        return Qt::AlignRight | Qt::AlignVCenter;
    return fallback;
}

}  // namespace
}  // namespace duilib

using duilib::ParseBool;
using duilib::ParseColor;
using duilib::ParseInt;
using duilib::ToQColor;

// ---------------------------------------------------------------------------- CControlUI

CControlUI::CControlUI() : context_(std::make_unique<duilib::ControlContext>(this))
{
    // Subclasses replace this plain widget through SetWidget, which deletes it because it has no
    // parent yet.
    SetWidget(new QWidget);
}

CControlUI::~CControlUI()
{
    context_.reset();   // ends every connection to this control first
    // A widget with a parent is left to Qt, which deletes it along with that parent.
    if (widget_ && !widget_->parent())
        delete widget_.data();
}

void CControlUI::SetWidget(QWidget* widget)
{
    // The previous widget is deleted only if nothing has adopted it.
    if (widget_ && !widget_->parent())
        delete widget_.data();
    widget_ = widget;
    widget_->installEventFilter(context_.get());
    // Hidden state and fixed sizes set before the swap carry over to the new widget.
    if (!visible_)
        widget_->hide();
    if (fixedWidth_ > 0)
        widget_->setFixedWidth(fixedWidth_);
    if (fixedHeight_ > 0)
        widget_->setFixedHeight(fixedHeight_);
}

// The base class only stores the text; subclasses also push it into their widget.
void CControlUI::SetText(const std::string& text)
{
    text_ = text;
}

bool CControlUI::IsEnabled() const
{
    // A control without a widget reports itself as disabled.
    return widget_ ? widget_->isEnabled() : false;
}

void CControlUI::SetEnabled(bool enabled)
{
    if (widget_)
        widget_->setEnabled(enabled);
}

void CControlUI::SetVisible(bool visible)
{
    visible_ = visible;
    // A widget without a parent would become a window of its own when shown; it shows
    // with the window it is later put in.
    if (widget_ && (widget_->parentWidget() || !visible))
        widget_->setVisible(visible);
}

// The position is relative to the top-level window. For the window itself the origin is 0,0.
QRect CControlUI::GetPos() const
{
    if (!widget_)
        return {};
    QWidget* window = widget_->window();
    if (window == widget_)
        return QRect(QPoint(0, 0), widget_->size());
    return QRect(widget_->mapTo(window, QPoint(0, 0)), widget_->size());
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent)
{
    manager_ = manager;
    parent_ = parent;
}

// A colour value of 0 counts as unset and leaves the palette alone. The background colour fills
// the Window, Base and Button roles so that it shows on plain, input and button widgets alike, and
// autofill makes the widget paint it.
void CControlUI::ApplyLook()
{
    if (!widget_)
        return;
    QPalette pal = widget_->palette();
    if (bkColor_) {
        pal.setColor(QPalette::Window, ToQColor(bkColor_));
        pal.setColor(QPalette::Base, ToQColor(bkColor_));
        pal.setColor(QPalette::Button, ToQColor(bkColor_));
        widget_->setAutoFillBackground(true);
    }
    if (textColor_) {
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            pal.setColor(role, ToQColor(textColor_));
    }
    // With no colours set, the widget keeps the palette it inherits.
    if (bkColor_ || textColor_)
        widget_->setPalette(pal);
    if (fontSize_ > 0) {
        QFont font = widget_->font();
        font.setPixelSize(fontSize_);
        widget_->setFont(font);
    }
}

// Returns true when the name is handled. Unknown names and values that fail to parse return false
// and leave the control unchanged.
bool CControlUI::SetAttribute(const std::string& name, const std::string& value)
{
    if (name == "name") {
        SetName(value);
    } else if (name == "text") {
        SetText(value);
    } else if (name == "width" || name == "height") {
        auto n = ParseInt(value);
        if (!n || *n < 0)
            return false;
        // A width of 0 is recorded, and since Add tests for > 0 it counts as no fixed width, but
        // it is not applied to the widget.
        if (name == "width") {
            fixedWidth_ = *n;
            if (widget_ && *n > 0)
                widget_->setFixedWidth(*n);
        } else {
            fixedHeight_ = *n;
            if (widget_ && *n > 0)
                widget_->setFixedHeight(*n);
        }
    } else if (name == "bkcolor" || name == "textcolor") {
        auto c = ParseColor(value);
        if (!c)
            return false;
        (name == "bkcolor" ? bkColor_ : textColor_) = *c;
        // ApplyLook is virtual; the button override repaints, and the edit override turns autofill
        // back off.
        ApplyLook();
    } else if (name == "font") {
        auto n = ParseInt(value);
        if (!n || *n <= 0)
            return false;
        fontSize_ = *n;
        ApplyLook();
    } else if (name == "enabled") {
        auto b = ParseBool(value);
        if (!b)
            return false;
        SetEnabled(*b);
    } else if (name == "visible") {
        auto b = ParseBool(value);
        if (!b)
            return false;
        SetVisible(*b);
    } else if (name == "tooltip") {
        if (widget_)
            widget_->setToolTip(QString::fromStdString(value));
    } else {
        return false;
    }
    return true;
}

// -------------------------------------------------------------------------- CContainerUI

CContainerUI::CContainerUI() : CContainerUI(false) {}

// Zero margins and spacing make children touch unless inset or childpadding is set.
CContainerUI::CContainerUI(bool horizontal) : horizontal_(horizontal)
{
    auto* w = new QWidget;
    // The cast gives both branches of the conditional one pointer type.
    layout_ = horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(w)) : new QVBoxLayout(w);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    SetWidget(w);
}

CContainerUI::~CContainerUI()
{
    // Children first, while this control's widget (their widgets' parent) still exists.
    while (!items_.empty())
        items_.pop_back();
}

bool CContainerUI::SetAttribute(const std::string& name, const std::string& value)
{
    if (name == "inset") {
        auto r = duilib::ParseLtrb(value);
        if (!r)
            return false;
        // Adding 1 back undoes ParseLtrb's inclusive corner. "4,2,4,2" yields left 4, top 2,
        // right() 3, bottom() 1, so the margins become 4,2,4,2.
        layout_->setContentsMargins(r->left(), r->top(), r->right() + 1, r->bottom() + 1);
        return true;
    }
    if (name == "childpadding") {
        auto n = ParseInt(value);
        if (!n || *n < 0)
            return false;
        layout_->setSpacing(*n);
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

// Children receive this container as their parent along with the manager.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent)
{
    CControlUI::SetManager(manager, parent);
    for (auto& item : items_)
        item->SetManager(manager, this);
}

// A null control is ignored and returns nullptr; Build relies on this to drop unknown elements.
CControlUI* CContainerUI::Add(std::unique_ptr<CControlUI> control)
{
    if (!control)
        return nullptr;
    CControlUI* c = control.get();
    // A child with a fixed size along the layout axis gets stretch 0, and the others get 1 and
    // share the leftover space. In a horizontal container, a child with width=80 stays 80 px wide.
    const bool fixed = horizontal_ ? c->GetFixedWidth() > 0 : c->GetFixedHeight() > 0;
    // addWidget reparents the widget into the container's widget, so from here on the control's
    // destructor no longer deletes it.
    layout_->addWidget(c->GetWidget(), fixed ? 0 : 1);
    // The widget is shown only now, after it has a parent, because SetVisible does not show a
    // parentless widget.
    c->GetWidget()->setVisible(c->IsVisible());
    // The manager is taken at the time of adding; a later SetManager on the container passes it
    // down again.
    c->SetManager(GetManager(), this);
    items_.push_back(std::move(control));
    return c;
}

// An index out of range gives nullptr.
CControlUI* CContainerUI::GetItemAt(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    return items_[index].get();
}

// ----------------------------------------------------------------------------- CLabelUI

CLabelUI::CLabelUI()
{
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Labels show texts that come from cameras (a preview's address): never as markup.
    label->setTextFormat(Qt::PlainText);
    SetWidget(label);
}

// The text is stored and also shown as plain text.
void CLabelUI::SetText(const std::string& text)
{
    CControlUI::SetText(text);
    static_cast<QLabel*>(GetWidget())->setText(QString::fromStdString(text));
}

bool CLabelUI::SetAttribute(const std::string& name, const std::string& value)
{
    auto* label = static_cast<QLabel*>(GetWidget());
    if (name == "align") {
        // Only these three values are accepted, so the fallback passed to AlignFrom is never used.
        if (value != "left" && value != "center" && value != "right")
            return false;
        label->setAlignment(duilib::AlignFrom(value, label->alignment()));
        return true;
    }
    if (name == "wordwrap") {
        auto b = ParseBool(value);
        if (!b)
            return false;
        label->setWordWrap(*b);
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

// The base constructor has already installed the QLabel, which is reused here with wrapping and
// top alignment for multi-line text.
CTextUI::CTextUI()
{
    auto* label = static_cast<QLabel*>(GetWidget());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// ---------------------------------------------------------------------------- CButtonUI

namespace duilib::detail {

// A button that paints itself from the look its control gives it.
class ButtonWidget : public QAbstractButton {
public:
    ButtonWidget()
    {
        // WA_Hover makes hovering repaint the button, which the hot state in paintEvent depends
        // on.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    // Indexed by the state number that paintEvent computes.
    std::string images[4];   // normal, hot, pushed, disabled
    // 0 means unset for each colour.
    uint32_t hotBk = 0, pushedBk = 0, borderColor = 0, disabledText = 0;
    int borderRound = 0;

    QSize sizeHint() const override
    {
        QFontMetrics fm(font());
        // The text width plus 24 px and the font height plus 10 px.
        return QSize(fm.horizontalAdvance(text()) + 24, fm.height() + 10);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, borderRound > 0);
        const QRect r = rect();
        // State 0 is normal, 1 hot, 2 pushed and 3 disabled. Disabled takes precedence over
        // pushed, and pushed over hover.
        int state = 0;
        if (!isEnabled())
            state = 3;
        else if (isDown())
            state = 2;
        else if (underMouse())
            state = 1;

        // The palette's Button colour is used only when ApplyLook turned on autofill for a
        // bkcolor; otherwise the background is transparent.
        QColor bk = autoFillBackground() ? palette().color(QPalette::Button) : QColor(Qt::transparent);
        if (state == 1 && hotBk)
            bk = ToQColor(hotBk);
        // The pushed state falls back to the hot colour.
        if (state == 2 && (pushedBk || hotBk))
            bk = ToQColor(pushedBk ? pushedBk : hotBk);
        if (bk.alpha() > 0 || borderColor) {
            p.setPen(borderColor ? QPen(ToQColor(borderColor)) : Qt::NoPen);
            p.setBrush(bk);
            // The half-pixel inset puts a 1 px pen on pixel centres inside the widget.
            const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
            if (borderRound > 0)
                p.drawRoundedRect(box, borderRound, borderRound);
            else
                p.drawRect(box);
        }

        // The image of the state, falling back to the normal image.
        std::string ref = images[state];
        if (ref.empty())
            ref = images[0];
        if (!ref.empty()) {
            const ImageRef image = ParseImageRef(ref);
            const QPixmap pm = CPaintManagerUI::LoadImage(image.file);
            QRect source = image.source;
            if (source.isNull() && pm.width() == 3 * pm.height()) {
                // A strip of three square states (normal, hot, pushed) without a source:
                // show the square of the current state.
                const int cell = state == 3 ? 0 : state;
                // A 90x30 strip in the hot state takes source (30,0,30,30). The disabled state
                // uses the normal cell.
                source = QRect(cell * pm.height(), 0, pm.height(), pm.height());
            }
            // A null pixmap draws nothing.
            if (!pm.isNull())
                p.drawPixmap(r, pm, source.isNull() ? pm.rect() : source);
        }

        if (!text().isEmpty()) {
            QColor fg = palette().color(QPalette::ButtonText);
            // Without disabledtextcolor the palette's Disabled group supplies the colour.
            if (state == 3)
                fg = disabledText ? ToQColor(disabledText) : palette().color(QPalette::Disabled, QPalette::ButtonText);
            p.setPen(fg);
            p.drawText(r, Qt::AlignCenter, text());
        }
        if (hasFocus() && focusPolicy() != Qt::NoFocus) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            // The dotted focus frame is inset 2.5 px so it stays inside any border.
            p.drawRect(QRectF(r).adjusted(2.5, 2.5, -2.5, -2.5));
        }
    }
};

}  // namespace duilib::detail

using duilib::detail::ButtonWidget;

CButtonUI::CButtonUI()
{
    auto* button = new ButtonWidget;
    SetWidget(button);
    // The lambda captures this. Passing Context() as the receiver ties the connection to that
    // object's lifetime, which the destructor ends before the control is gone.
    QObject::connect(button, &QAbstractButton::clicked, Context(), [this] { Activate(); });
}

void CButtonUI::SetText(const std::string& text)
{
    CControlUI::SetText(text);
    static_cast<ButtonWidget*>(GetWidget())->setText(QString::fromStdString(text));
}

void CButtonUI::Activate()
{
    // A click on a button with no manager, or on a disabled button, sends nothing.
    if (GetManager() && IsEnabled())
        GetManager()->SendNotify(this, "click");
}

// Returns the stored reference string as it was given; any other name gives an empty string.
std::string CButtonUI::GetImageAttribute(const std::string& name) const
{
    static const char* names[] = {"normalimage", "hotimage", "pushedimage", "disabledimage"};
    auto* button = static_cast<ButtonWidget*>(GetWidget());
    for (int i = 0; i < 4; ++i)
        if (name == names[i])
            return button->images[i];
    return {};
}

bool CButtonUI::SetAttribute(const std::string& name, const std::string& value)
{
    static const char* names[] = {"normalimage", "hotimage", "pushedimage", "disabledimage"};
    auto* button = static_cast<ButtonWidget*>(GetWidget());
    for (int i = 0; i < 4; ++i) {
        if (name == names[i]) {
            // The value is stored unparsed; ParseImageRef reads it at paint time.
            button->images[i] = value;
            button->update();
            return true;
        }
    }
    // Points at whichever colour field the name selects, so all four share one parse path.
    uint32_t* colour = nullptr;
    if (name == "hotbkcolor")
        colour = &button->hotBk;
    else if (name == "pushedbkcolor")
        colour = &button->pushedBk;
    else if (name == "bordercolor")
        colour = &button->borderColor;
    else if (name == "disabledtextcolor")
        colour = &button->disabledText;
    if (colour) {
        auto c = ParseColor(value);
        if (!c)
            return false;
        *colour = *c;
        button->update();
        return true;
    }
    if (name == "borderround") {
        auto n = ParseInt(value);
        if (!n || *n < 0)
            return false;
        button->borderRound = *n;
        button->update();
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

void CButtonUI::ApplyLook()
{
    CControlUI::ApplyLook();
    // paintEvent reads the palette, so a repaint shows the new look.
    GetWidget()->update();
}

// ------------------------------------------------------------------------------ CEditUI

CEditUI::CEditUI()
{
    auto* edit = new QLineEdit;
    SetWidget(edit);
}

// Reads the live widget text, which may differ from what SetText last stored after the user types.
std::string CEditUI::GetText() const
{
    return static_cast<QLineEdit*>(GetWidget())->text().toStdString();
}

void CEditUI::SetText(const std::string& text)
{
    CControlUI::SetText(text);
    static_cast<QLineEdit*>(GetWidget())->setText(QString::fromStdString(text));
}

bool CEditUI::IsPasswordMode() const
{
    return static_cast<QLineEdit*>(GetWidget())->echoMode() == QLineEdit::Password;
}

bool CEditUI::IsReadOnly() const
{
    return static_cast<QLineEdit*>(GetWidget())->isReadOnly();
}

bool CEditUI::SetAttribute(const std::string& name, const std::string& value)
{
    auto* edit = static_cast<QLineEdit*>(GetWidget());
    if (name == "password" || name == "readonly") {
        auto b = ParseBool(value);
        if (!b)
            return false;
        if (name == "password")
            edit->setEchoMode(*b ? QLineEdit::Password : QLineEdit::Normal);
        else
            edit->setReadOnly(*b);
        return true;
    }
    if (name == "maxchar") {
        auto n = ParseInt(value);
        // Zero or a negative length is rejected.
        if (!n || *n <= 0)
            return false;
        edit->setMaxLength(*n);
        return true;
    }
    if (name == "tipvalue") {
        edit->setPlaceholderText(QString::fromStdString(value));
        return true;
    }
    return CControlUI::SetAttribute(name, value);
}

void CEditUI::ApplyLook()
{
    CControlUI::ApplyLook();
    auto* edit = static_cast<QLineEdit*>(GetWidget());
    edit->setAutoFillBackground(false);   // the frame paints the Base colour itself
}
