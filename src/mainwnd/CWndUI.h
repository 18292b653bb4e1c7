#pragma once
// A skin control that hosts one native window: the hosted window follows the control's
// rectangle and its visibility.

#include "duilib/UIlib.h"

class QWidget;

class CWndUI : public CControlUI {
public:
    CWndUI() = default;
    ~CWndUI() override = default;

    // Moves the hosted window onto the control's rectangle (window coordinates), without
    // raising or activating it.
    void SetPos(const QRect& rc) override;
    // Shows or hides the hosted window with the control.
    void SetVisible(bool visible) override;

    // None at construction; the hosted window must be a child of the control's window.
    QWidget* hostedWindow = nullptr;
};
