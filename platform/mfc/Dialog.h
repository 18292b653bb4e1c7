#pragma once
// Dialog-resource windows: a dialog built from a table of controls laid out in dialog units,
// with control ids, OnInitDialog, DoModal/EndDialog and commands by control id.
//
// Dialog units are converted as for an 8-point dialog font: 6 x 13 base units, i.e.
// x px = MulDiv(x, 6, 4) (1.5 px per unit) and y px = MulDiv(y, 13, 8) (1.625 px per unit),
// rounded to the nearest pixel. The controls' font is that font's pixel size (11 px).
//
// Keyboard, as dialog windows behave: Return runs the focused push button, else the default
// button, else command IDOK; Escape and the close box run command IDCANCEL. The base OnCommand
// ends the dialog with IDOK or IDCANCEL for those two ids. A child dialog (Create) passes both
// keys on to its parent.

#include "mfc/Menu.h"
#include "mfc/Modal.h"

#include <QColor>
#include <QDialog>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QComboBox;

namespace mfc {

constexpr int IDC_STATIC = -1;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
// A posted command: wParam is the control or menu item id.
constexpr unsigned WM_COMMAND = 0x0111;
// First number of a dialog's private messages.
constexpr unsigned WM_USER = 0x0400;

enum class ControlKind {
    Static,      // text label
    Edit,        // one-line edit box
    Button,      // push button; StyleDefault makes it the default button
    CheckBox,
    Radio,       // consecutive radios form one exclusive group; StyleGroup starts a new one
    GroupBox,    // titled frame drawn behind the controls inside it
    DropList,    // drop-down list; its items are the text's lines; StyleSorted sorts them
    UpDown,      // arrows changing the integer in the control created just before (its buddy)
    Custom,      // an area drawn by the dialog (CCustomArea)
};

enum ControlStyle : unsigned {
    StyleNone = 0,
    StyleCentered = 1u << 0,   // text centred (static, edit)
    StyleReadOnly = 1u << 1,   // edit: no typing
    StyleDigits = 1u << 2,     // edit: only the digits 0-9 can be typed
    StyleHidden = 1u << 3,     // created hidden
    StyleDefault = 1u << 4,    // button: the default button
    StyleDisabled = 1u << 5,   // created disabled
    StyleSorted = 1u << 6,     // drop-down list: items sorted
    StyleGroup = 1u << 7,      // radio: starts a new group
    StyleArrowKeys = 1u << 8,  // up-down: the Up and Down keys in the buddy move the value too
};

// One control of a dialog template; position and size in dialog units.
struct ControlTemplate {
    int id = IDC_STATIC;
    ControlKind kind = ControlKind::Static;
    QString text;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned style = StyleNone;
};

struct DialogTemplate {
    QString caption;
    int cx = 0, cy = 0;  // client size in dialog units
    std::vector<ControlTemplate> controls;
};

// Dialog units to pixels for the 8-point dialog font (MulDiv rounding).
QRect DialogUnitsToPixels(const QRect& dialogUnits);
int DialogUnitsToPixelsX(int x);
int DialogUnitsToPixelsY(int y);

// A control area that the dialog draws itself.
class CCustomArea : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(QPainter& painter, const QRect& client)> onPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CDialogEx : public QDialog {
public:
    explicit CDialogEx(DialogTemplate dialogTemplate, QWidget* parent = nullptr);
    ~CDialogEx() override;

    // Builds the controls, calls OnInitDialog and runs the dialog modally.
    // Returns the EndDialog result (IDOK or IDCANCEL).
    int DoModal();
    // Builds the dialog as a hidden child window of parent (a modeless child dialog) and calls
    // OnInitDialog. Returns false when it was built already.
    bool Create(QWidget* parent);
    // Ends a modal run with the result (DoModal returns it); hides a modeless dialog.
    void EndDialog(int result);

    // The control with the id (the first one for a repeated id), or nullptr.
    QWidget* GetDlgItem(int id) const;
    QString GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const QString& text);
    void CheckDlgButton(int id, int check);
    int IsDlgButtonChecked(int id) const;
    void EnableDlgItem(int id, bool enable);
    void ShowDlgItem(int id, bool show);
    // Text colour of one control (transparent background); an invalid colour restores the
    // default.
    void SetDlgItemTextColor(int id, const QColor& color);
    // Drop-down lists.
    int GetComboCurSel(int id) const;  // -1 when none
    void SetComboCurSel(int id, int index);
    // Up-down controls: the range of the buddy's value (0..100 unless set).
    void SetUpDownRange(int id, int lower, int upper);

    void SetWindowText(const QString& text) { setWindowTitle(text); }
    QString GetWindowText() const { return windowTitle(); }
    // Moves and sizes the dialog (a child dialog: in its parent's client pixels).
    void MoveWindow(const QRect& rect);
    QRect MapDialogRect(const QRect& dialogUnits) const { return DialogUnitsToPixels(dialogUnits); }

    // Runs the command of a control id as a click on it would.
    void SendCommand(int id) { OnCommand(id); }

    // Queues a message for this dialog; it arrives through OnMessage (WM_COMMAND through
    // OnCommand) once control is back in the event loop, after what was queued before it.
    // Messages still queued when the dialog is destroyed are dropped.
    void PostMessage(unsigned msg, quintptr wParam = 0, qintptr lParam = 0);

    // Shows a popup at globalPos (screen coordinates), owned by this dialog. The chosen item's
    // command is posted to the dialog (it arrives after the event that opened the menu has
    // been handled). Returns the chosen id, or 0 when the menu was dismissed.
    int TrackPopupMenu(const MenuTemplate::Popup& popup, const QPoint& globalPos);

protected:
    // Called once the controls exist, before the dialog is shown. The base returns true.
    virtual bool OnInitDialog();
    // A click on a button, check box or radio, or the IDOK/IDCANCEL keys. Return true when
    // handled. The base ends the dialog for IDOK and IDCANCEL and ignores other ids.
    virtual bool OnCommand(int id);
    // A posted message other than WM_COMMAND. The base ignores it.
    virtual void OnMessage(unsigned msg, quintptr wParam, qintptr lParam);

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void accept() override;

private:
    struct Item {
        int id;
        ControlKind kind;
        QWidget* widget;
    };
    void BuildControls();
    QWidget* MakeControl(const ControlTemplate& control, QWidget* previous);
    const Item* Find(int id) const;

    DialogTemplate template_;
    std::vector<Item> items_;
    QButtonGroup* radioGroup_ = nullptr;
    bool built_ = false;
};

}  // namespace mfc
