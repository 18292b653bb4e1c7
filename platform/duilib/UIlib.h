#pragma once
// The skinned-window toolkit: windows, controls, the device list.

#include "duilib/Fonts.h"
#include "duilib/Types.h"
#include "duilib/UIControl.h"
#include "duilib/UIList.h"
#include "duilib/UIManager.h"
#include "duilib/WindowImplBase.h"
