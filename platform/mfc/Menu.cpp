/*
 * Stores one menu template per CMenu, which LoadMenu accepts only once; GetSubMenu returns
 * pointers into the stored popups, or nullptr when the index is out of range.
 */
#include "mfc/Menu.h"

#include <utility>

namespace mfc {

bool CMenu::LoadMenu(MenuTemplate menu)
{
    if (loaded_)
        return false;
    menu_ = std::move(menu);
    loaded_ = true;
    return true;
}

const MenuTemplate::Popup* CMenu::GetSubMenu(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= menu_.popups.size())
        return nullptr;
    return &menu_.popups[static_cast<size_t>(index)];
}

}  // namespace mfc
