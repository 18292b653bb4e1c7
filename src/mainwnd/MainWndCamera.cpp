// The status events of the cameras' logins: the device table holds the rules; without a list
// there are no rows to keep current.

#include "mainwnd/CMainWnd.h"

void CMainWnd::OnStatusEvent(int handle, int event, const std::string& text)
{
    if (searchList) {
        table.OnStatusEvent(handle, event, text);
        WatchUpgrades();
    }
}
