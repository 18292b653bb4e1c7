#pragma once
// The dialog in which a custom text component is typed (add mode) or a component is edited
// (edit mode): text, font size and position in millimetres. OK refuses a component that does
// not fit on the label. It changes nothing itself: after OK the caller reads the members.

#include "mfc/Dialog.h"

#include <QString>

class CCustomLabelDlg : public mfc::CDialogEx {
public:
    explicit CCustomLabelDlg(QWidget* parent = nullptr);

    // Set by the caller before DoModal; m_strText, m_font, m_x and m_y are read back after
    // IDOK and are unchanged after IDCANCEL.
    int m_nIndex = -1;         // the edited component's index; -1 when adding
    QString m_strText;         // component text
    double m_font = 0;         // text size: character cell height in mm
    double m_scale = 10.0;     // pixels per millimetre for measuring
    double m_labelWidth = 0;   // mm
    double m_labelHeight = 0;  // mm
    double m_x = 0;            // component left edge, mm
    double m_y = 0;            // component top edge, mm
    double m_qrSize = 0;       // QR side in mm, when the QR code (index 0) is edited

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;

private:
    // The checks of OK in order, stopping at the first failure with its message. True when
    // the input is accepted; only then are the members read back by the caller set.
    bool Accept();
    void Notice(const QString& text);
};
