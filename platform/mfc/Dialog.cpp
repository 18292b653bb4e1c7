/*
 * Builds a Qt dialog from a template laid out in dialog units. Each control is turned into a Qt
 * widget, placed by converting its units to pixels with fixed base units, and recorded by id and
 * kind in items_, which every id-based accessor searches. Button, check box and radio clicks,
 * Return, Escape, the close box and posted WM_COMMAND messages all end up in OnCommand. Its
 * default ends the dialog on IDOK or IDCANCEL. DoModal or Create builds the controls once and then
 * calls OnInitDialog. Create embeds the dialog as a child widget instead of running it modally.
 * PostMessage queues a custom event that event() later unpacks.
 */
#include "mfc/Dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace mfc {
namespace {

// The base units are fixed rather than measured from the font; 4 horizontal units make one base
// width, and 8 vertical units make one base height.
constexpr int kBaseUnitX = 6;   // average character width of the 8-point dialog font
constexpr int kBaseUnitY = 13;  // its character height
constexpr int kFontPixels = 11;

// registerEventType returns an id unused elsewhere in the application, so posted messages cannot
// be confused with Qt's own events.
const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessage : public QEvent {
public:
    PostedMessage(unsigned msg, quintptr wParam, qintptr lParam)
        : QEvent(kPostedMessage), msg(msg), wParam(wParam), lParam(lParam)
    {
    }
    unsigned msg;
    quintptr wParam;
    qintptr lParam;
};

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c)
{
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// Arrows that step the integer held by their buddy edit.
class UpDownControl : public QWidget {
public:
    // The two stacked auto-repeat arrows take no focus, so clicking them leaves the caret in the
    // buddy. The Up and Down keys are filtered only when arrowKeys is set.
    UpDownControl(QWidget* parent, QLineEdit* buddy, bool arrowKeys)
        : QWidget(parent), buddy_(buddy)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int step : {+1, -1}) {
            auto* button = new QToolButton(this);
            button->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
            button->setAutoRepeat(true);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            button->setFocusPolicy(Qt::NoFocus);
            QObject::connect(button, &QToolButton::clicked, this, [this, step] { Step(step); });
            layout->addWidget(button);
        }
        if (buddy_ && arrowKeys)
            buddy_->installEventFilter(this);
    }

    // The bounds may come in either order, and the current position is pulled into the new range.
    void SetRange(int lower, int upper)
    {
        lower_ = std::min(lower, upper);
        upper_ = std::max(lower, upper);
        position_ = std::clamp(position_, lower_, upper_);
    }

    // The typed text is read first, so stepping starts from what the user entered; text that is
    // not a number keeps the last position. Example: with range 0..100 and buddy "100", +1 stays
    // at 100.
    void Step(int delta)
    {
        if (!buddy_)
            return;
        bool ok = false;
        const int typed = buddy_->text().trimmed().toInt(&ok);
        if (ok)
            position_ = typed;
        position_ = std::clamp(position_ + delta, lower_, upper_);
        buddy_->setText(QString::number(position_));
    }

protected:
    // Consumes Up and Down on the buddy so the line edit does not act on them; every other event
    // passes through.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == buddy_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) {
                Step(key == Qt::Key_Up ? +1 : -1);
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // Null when the control before this one in the template is not a line edit; then Step does
    // nothing.
    QLineEdit* buddy_;
    int lower_ = 0;
    // The range is 0..100 until SetRange is called.
    int upper_ = 100;
    int position_ = 0;
};

}  // namespace

int DialogUnitsToPixelsX(int x)
{
    return MulDiv(x, kBaseUnitX, 4);
}

int DialogUnitsToPixelsY(int y)
{
    return MulDiv(y, kBaseUnitY, 8);
}

// Converting both edges, rather than the width, keeps adjacent controls touching after rounding.
// Example: x=1, cx=1 gives left MulDiv(1,6,4)=2 and right MulDiv(2,6,4)=3, so the width is 1.
QRect DialogUnitsToPixels(const QRect& du)
{
    const int left = DialogUnitsToPixelsX(du.x());
    const int top = DialogUnitsToPixelsY(du.y());
    const int right = DialogUnitsToPixelsX(du.x() + du.width());
    const int bottom = DialogUnitsToPixelsY(du.y() + du.height());
    return QRect(left, top, right - left, bottom - top);
}

void CCustomArea::paintEvent(QPaintEvent*)
{
    if (!onPaint)
        return;
    QPainter painter(this);
    onPaint(painter, rect());
}

// The pixel size is fixed to go with the fixed base units, so text fits the converted geometry.
CDialogEx::CDialogEx(DialogTemplate dialogTemplate, QWidget* parent)
    : QDialog(parent), template_(std::move(dialogTemplate))
{
    QFont dialogFont = font();
    dialogFont.setPixelSize(kFontPixels);
    setFont(dialogFont);
}

CDialogEx::~CDialogEx() = default;

// built_ keeps a second DoModal, or DoModal after Create, from adding the controls again. Template
// order matters: previous supplies an UpDown's buddy.
void CDialogEx::BuildControls()
{
    if (built_)
        return;
    built_ = true;
    setWindowTitle(template_.caption);
    const QSize client(DialogUnitsToPixelsX(template_.cx), DialogUnitsToPixelsY(template_.cy));
    if (isWindow())
        setFixedSize(client);
    else
        resize(client);
    QWidget* previous = nullptr;
    for (const ControlTemplate& control : template_.controls) {
        QWidget* widget = MakeControl(control, previous);
        QRect rect = DialogUnitsToPixels(QRect(control.x, control.y, control.cx, control.cy));
        // A drop-down list's height in the template includes its open list; closed, it
        // is as high as its box.
        if (control.kind == ControlKind::DropList)
            rect.setHeight(std::min(rect.height(), widget->sizeHint().height()));
        widget->setGeometry(rect);
        widget->setEnabled(!(control.style & StyleDisabled));
        if (control.style & StyleHidden)
            widget->hide();
        if (control.kind == ControlKind::GroupBox)
            widget->lower();  // a frame lies behind the controls inside it
        // Find returns the first match, so a duplicated id resolves to the earliest control in the
        // template.
        items_.push_back(Item{control.id, control.kind, widget});
        previous = widget;
    }
}

QWidget* CDialogEx::MakeControl(const ControlTemplate& control, QWidget* previous)
{
    const int id = control.id;
    const Qt::Alignment horizontal =
        (control.style & StyleCentered) ? Qt::AlignHCenter : Qt::AlignLeft;
    switch (control.kind) {
    case ControlKind::Static: {
        auto* label = new QLabel(control.text, this);
        label->setAlignment(horizontal | Qt::AlignTop);
        label->setWordWrap(true);
        return label;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(control.text, this);
        edit->setAlignment(horizontal | Qt::AlignVCenter);
        // The digits validator admits only 0-9, with no sign.
        edit->setReadOnly(control.style & StyleReadOnly);
        if (control.style & StyleDigits)
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        return edit;
    }
    case ControlKind::Button: {
        auto* button = new QPushButton(control.text, this);
        button->setAutoDefault(false);  // Return is handled by the dialog (keyPressEvent)
        button->setDefault(control.style & StyleDefault);
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        return button;
    }
    case ControlKind::CheckBox: {
        auto* box = new QCheckBox(control.text, this);
        connect(box, &QCheckBox::clicked, this, [this, id] { OnCommand(id); });
        return box;
    }
    case ControlKind::Radio: {
        auto* radio = new QRadioButton(control.text, this);
        // A new exclusive group starts at the first radio and at each radio marked StyleGroup.
        // Other radios join the current group, even when other controls lie between them.
        if (!radioGroup_ || (control.style & StyleGroup)) {
            radioGroup_ = new QButtonGroup(this);
            radioGroup_->setExclusive(true);
        }
        radioGroup_->addButton(radio);
        connect(radio, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
        return radio;
    }
    case ControlKind::GroupBox:
        return new QGroupBox(control.text, this);
    // Items are separated by newlines, and empty ones are dropped. The list starts with nothing
    // selected.
    case ControlKind::DropList: {
        auto* combo = new QComboBox(this);
        QStringList items = control.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (control.style & StyleSorted)
            items.sort();
        combo->addItems(items);
        combo->setCurrentIndex(-1);
        return combo;
    }
    case ControlKind::UpDown:
        return new UpDownControl(this, qobject_cast<QLineEdit*>(previous),
                                 control.style & StyleArrowKeys);
    case ControlKind::Custom:
        return new CCustomArea(this);
    }
    // Reached only for a kind the switch does not handle; a plain widget keeps items_ free of
    // nulls.
    return new QWidget(this);
}

const CDialogEx::Item* CDialogEx::Find(int id) const
{
    for (const Item& item : items_)
        if (item.id == id)
            return &item;
    return nullptr;
}

// If OnInitDialog returns false, the dialog cancels without being shown. EndDialog passes the
// command id to done, and any result other than IDOK maps to IDCANCEL.
int CDialogEx::DoModal()
{
    BuildControls();
    if (!OnInitDialog())
        return IDCANCEL;
    const int result = exec();
    return result == IDOK ? IDOK : IDCANCEL;
}

// Create refuses a dialog that is already built. The Qt::Widget flag makes it a child of parent,
// and the result of OnInitDialog is ignored here.
bool CDialogEx::Create(QWidget* parent)
{
    if (built_)
        return false;
    setParent(parent, Qt::Widget);
    hide();
    BuildControls();
    OnInitDialog();
    return true;
}

void CDialogEx::EndDialog(int result)
{
    done(result);
}

QWidget* CDialogEx::GetDlgItem(int id) const
{
    const Item* item = Find(id);
    return item ? item->widget : nullptr;
}

// Checks the widget types in a fixed order; a combo gives its current text, and an unknown id
// gives an empty string.
QString CDialogEx::GetDlgItemText(int id) const
{
    const Item* item = Find(id);
    if (!item)
        return {};
    if (auto* edit = qobject_cast<QLineEdit*>(item->widget))
        return edit->text();
    if (auto* label = qobject_cast<QLabel*>(item->widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(item->widget))
        return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(item->widget))
        return box->title();
    if (auto* combo = qobject_cast<QComboBox*>(item->widget))
        return combo->currentText();
    return {};
}

void CDialogEx::SetDlgItemText(int id, const QString& text)
{
    const Item* item = Find(id);
    if (!item)
        return;
    // A drop list, or any other widget, is left as it is.
    if (auto* edit = qobject_cast<QLineEdit*>(item->widget))
        edit->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(item->widget))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(item->widget))
        button->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(item->widget))
        box->setTitle(text);
}

// Only checkable buttons change, and any value other than BST_UNCHECKED checks them.
void CDialogEx::CheckDlgButton(int id, int check)
{
    if (const Item* item = Find(id))
        if (auto* button = qobject_cast<QAbstractButton*>(item->widget); button && button->isCheckable())
            button->setChecked(check != BST_UNCHECKED);
}

int CDialogEx::IsDlgButtonChecked(int id) const
{
    if (const Item* item = Find(id))
        if (auto* button = qobject_cast<QAbstractButton*>(item->widget))
            return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    // Unknown ids and widgets that are not buttons read as unchecked.
    return BST_UNCHECKED;
}

void CDialogEx::EnableDlgItem(int id, bool enable)
{
    if (QWidget* widget = GetDlgItem(id))
        widget->setEnabled(enable);
}

void CDialogEx::ShowDlgItem(int id, bool show)
{
    if (QWidget* widget = GetDlgItem(id))
        widget->setVisible(show);
}

void CDialogEx::SetDlgItemTextColor(int id, const QColor& color)
{
    QWidget* widget = GetDlgItem(id);
    if (!widget)
        return;
    // An invalid colour restores the default palette.
    if (!color.isValid()) {
        widget->setPalette(QPalette());
        return;
    }
    QPalette palette = widget->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(false);
}

int CDialogEx::GetComboCurSel(int id) const
{
    const Item* item = Find(id);
    auto* combo = item ? qobject_cast<QComboBox*>(item->widget) : nullptr;
    // -1 for an unknown id, a widget that is not a combo, or no selection.
    return combo ? combo->currentIndex() : -1;
}

void CDialogEx::SetComboCurSel(int id, int index)
{
    const Item* item = Find(id);
    if (auto* combo = item ? qobject_cast<QComboBox*>(item->widget) : nullptr)
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

void CDialogEx::SetUpDownRange(int id, int lower, int upper)
{
    const Item* item = Find(id);
    // The kind check is what makes the static_cast valid, because MakeControl creates an
    // UpDownControl for exactly that kind.
    if (item && item->kind == ControlKind::UpDown)
        static_cast<UpDownControl*>(item->widget)->SetRange(lower, upper);
}

void CDialogEx::MoveWindow(const QRect& rect)
{
    // The fixed size is updated first so the old fixed size does not constrain setGeometry.
    if (isWindow())
        setFixedSize(rect.size());
    setGeometry(rect);
}

void CDialogEx::PostMessage(unsigned msg, quintptr wParam, qintptr lParam)
{
    // Qt takes ownership of the event and delivers it from the event loop, so the handler runs
    // after the current call returns.
    QCoreApplication::postEvent(this, new PostedMessage(msg, wParam, lParam));
}

int CDialogEx::TrackPopupMenu(const MenuTemplate::Popup& popup, const QPoint& globalPos)
{
    PopupMenuRequest request;
    request.owner = this;
    request.items = popup.items;
    request.globalPos = globalPos;
    // 0 means nothing was chosen, so nothing is posted. Otherwise the id is both returned and
    // delivered to OnCommand later.
    const int chosen = mfc::TrackPopupMenu(request);
    if (chosen != 0)
        PostMessage(WM_COMMAND, static_cast<quintptr>(chosen));
    return chosen;
}

void CDialogEx::OnMessage(unsigned, quintptr, qintptr) {}

bool CDialogEx::event(QEvent* event)
{
    if (event->type() != kPostedMessage)
        return QDialog::event(event);
    const auto* message = static_cast<PostedMessage*>(event);
    // wParam carries the command id; other messages go to OnMessage, which does nothing by
    // default.
    if (message->msg == WM_COMMAND)
        OnCommand(static_cast<int>(message->wParam));
    else
        OnMessage(message->msg, message->wParam, message->lParam);
    return true;
}

bool CDialogEx::OnInitDialog()
{
    return true;
}

bool CDialogEx::OnCommand(int id)
{
    // Only IDOK and IDCANCEL end the dialog here; every other id reports that it was not handled.
    if (id == IDOK || id == IDCANCEL) {
        EndDialog(id);
        return true;
    }
    return false;
}

void CDialogEx::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!isReturn && key != Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (!isWindow()) {
        // QWidget ignores the event, so it propagates to the parent widget.
        QWidget::keyPressEvent(event);  // a child dialog leaves the keys to its parent
        return;
    }
    if (key == Qt::Key_Escape) {
        OnCommand(IDCANCEL);
        return;
    }
    // The focused push button, else the default button, else IDOK.
    int command = IDOK;
    const Item* defaultItem = nullptr;
    for (const Item& item : items_) {
        auto* button = qobject_cast<QPushButton*>(item.widget);
        if (!button || !button->isEnabled() || !button->isVisible())
            continue;
        if (button->hasFocus()) {
            defaultItem = &item;
            break;
        }
        if (button->isDefault() && !defaultItem)
            defaultItem = &item;
    }
    if (defaultItem)
        command = defaultItem->id;
    OnCommand(command);
}

// Overriding reject and accept routes QDialog's own closing through OnCommand, so the dialog
// closes only if OnCommand ends it.
void CDialogEx::reject()
{
    // The close box and Escape: the IDCANCEL command, which a dialog may refuse.
    OnCommand(IDCANCEL);
}

void CDialogEx::accept()
{
    OnCommand(IDOK);
}

}  // namespace mfc
