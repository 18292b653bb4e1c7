/*
 * Implements the skinned window base: the window's name serves as its class name and its skin
 * file's stem.
 */
#include "mainwnd/CDuiWnd.h"

CDuiWnd::CDuiWnd(std::string name) : name(std::move(name)) {}

CDuiWnd::~CDuiWnd() = default;

std::string CDuiWnd::GetWindowClassName() const
{
    return name;
}

void CDuiWnd::OnFinalMessage()
{
    // The object frees itself here, so it must be created with new and must not be used after its
    // window is gone.
    delete this;
}

std::string CDuiWnd::GetSkinFolder()
{
    return skinFolder;
}

std::string CDuiWnd::GetSkinFile()
{
    return name + ".xml";
}

LRESULT CDuiWnd::ResponseDefaultKeyEvent(WPARAM key)
{
    if (key == VK_RETURN || key == VK_ESCAPE)
        return 1;
    return WindowImplBase::ResponseDefaultKeyEvent(key);
}
