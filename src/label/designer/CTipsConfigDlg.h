#pragma once
// The label settings dialog "标签设置": label size, gap and labels per row, the QR code's size
// and options, which fixed lines print and in which size, English or Chinese captions, and
// custom text lines, with the designer canvas on its left. It edits the canvas's working
// copy; what is typed or ticked in the panel shows on the canvas as soon as it passes the
// checks, and only "保存参数" makes that copy the default layout (and rewrites its file).
// Closing it with changes not saved asks first: 保存 / 不保存 / 取消.
//
// The canvas keeps 10 pixels per millimetre at the dialog's top left, in a room as wide as
// the label, and the panel follows it; the room is never wider than the screen allows, and
// a label larger than the room scrolls. The dialog opens centred on its owner's window.

#include "label/LabelConfig.h"
#include "mfc/Dialog.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

class CTips;
class QScrollArea;

class CTipsConfigDlg : public mfc::CDialogEx {
public:
    // defaultLayout is the layout printing reads; instancePath the folder whose
    // Data/QxTipsConfig.xml holds it. Both outlive the dialog.
    CTipsConfigDlg(LabelConfig& defaultLayout, std::string instancePath, QWidget* parent = nullptr);
    ~CTipsConfigDlg() override;

    // Checks the size, QR and font boxes and applies every setting to the canvas (made on
    // the first success, from the default layout). False, after a message, when a box
    // fails its check.
    bool ApplyToCanvas();

    // Whether closing now would lose changes: the canvas's layout or a box differs from what
    // the dialog opened with or last saved.
    bool IsModified() const;

    // The canvas; null until it is first made. Owned by the dialog.
    CTips* m_pTips = nullptr;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

private:
    // True when the layout became the default.
    bool OnSave();
    // Closing: asks when there are unsaved changes. True when the dialog may close.
    bool MayClose();
    // A box was typed in or ticked: the canvas follows while the boxes pass their checks.
    void OnBoxEdited();
    // The checked values of the boxes on the canvas.
    void Apply(double width, double height, double qrSide, double font);
    // Sizes the canvas's room to the canvas, moves the panel beside it and fits the dialog
    // to both, inside the screen.
    void FitToCanvas();
    // Centres the dialog on its owner's window (the screen when it has none), inside the
    // screen's available area.
    void PlaceOnOwner();
    // What the boxes hold, for IsModified.
    QString BoxState() const;
    void TakeSnapshot();
    void OnPreview();
    void OnImport();
    void OnExport();
    void OnAdd();
    // Makes the canvas from the default layout when there is none yet (the values the
    // dialog opened with failed their check), placed and shown at that layout's size.
    void EnsureCanvas();
    CTips* MakeCanvas();
    // Reads and checks the gap and labels-per-row boxes. False after a message.
    bool ReadGapAndCount(double& gap, int& count);
    // Whether the canvas's layout can be printed as it stands (LabelConfig::CheckPrintable).
    // False after a message saying why.
    bool CheckPrintable();
    // Fills the boxes from a layout; sizes formatted "%.1f".
    void FillControls(const LabelConfig& layout);
    void ShowNotice(const QString& text);

    LabelConfig& m_defaultLayout;
    std::string m_instancePath;
    QScrollArea* m_room = nullptr;              // holds the canvas
    std::vector<std::pair<QWidget*, int>> m_panel;  // the panel's controls and their first x
    std::string m_savedLayout;                  // the canvas's layout when last unchanged
    bool m_haveSavedLayout = false;
    QString m_savedBoxes;
};
