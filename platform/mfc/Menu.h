#pragma once
// Menu resources: a menu bar of popups, each a list of items with command ids. A popup is
// shown with CDialogEx::TrackPopupMenu, which sends the chosen item's command to the dialog.

#include "mfc/Modal.h"

#include <QString>

#include <vector>

namespace mfc {

struct MenuTemplate {
    struct Popup {
        QString text;
        std::vector<MenuItem> items;
    };
    std::vector<Popup> popups;
};

class CMenu {
public:
    // Takes the menu's popups from a template. Returns false when a menu was loaded already.
    bool LoadMenu(MenuTemplate menu);
    // Popup number index, or nullptr when there is none.
    const MenuTemplate::Popup* GetSubMenu(int index) const;

private:
    MenuTemplate menu_;
    bool loaded_ = false;
};

}  // namespace mfc
