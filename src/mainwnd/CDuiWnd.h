#pragma once
// The base of the program's skinned windows. A window named N is built from the skin file
// "N.xml" in the resource folder, and the object deletes itself when its window is
// destroyed: it lives exactly as long as its window.

#include "duilib/UIlib.h"

#include <string>

class CDuiWnd : public WindowImplBase {
public:
    explicit CDuiWnd(std::string name);
    ~CDuiWnd() override;

    std::string GetWindowClassName() const override;
    void OnFinalMessage() override;
    std::string GetSkinFolder() override;
    std::string GetSkinFile() override;
    // Return and Escape are taken and do nothing, so neither closes the window.
    LRESULT ResponseDefaultKeyEvent(WPARAM key) override;

private:
    std::string name;
    std::string skinFolder;
};
