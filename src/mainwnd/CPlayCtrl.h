#pragma once
// The video surface of the preview window: a skinned child window ("PlayCtrl") that the
// player draws into. It does nothing of its own.

#include "mainwnd/CDuiWnd.h"

class CPlayCtrl : public CDuiWnd {
public:
    CPlayCtrl() : CDuiWnd("PlayCtrl") {}
    void InitWindow() override {}
    void Notify(TNotifyUI& msg) override {}
};
