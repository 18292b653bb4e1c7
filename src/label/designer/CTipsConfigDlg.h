#pragma once
// The label settings dialog "标签设置": label size, gap and labels per row, the QR code's size
// and options, which fixed lines print and in which size, English or Chinese captions, and
// custom text lines, with the designer canvas on its left. It edits the canvas's working
// copy; only "保存参数" makes that copy the default layout (and rewrites its file).

#include "label/LabelConfig.h"
#include "mfc/Dialog.h"

#include <QString>

#include <string>

class CTips;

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

    // The canvas; null until it is first made. Owned by the dialog.
    CTips* m_pTips = nullptr;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

private:
    void OnSave();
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
};
