// Login and the cellular status of each camera in the device list: the device table holds
// the rules; without a list there are no rows to keep current.

#include "mainwnd/CMainWnd.h"

void CMainWnd::LoginDevice(DeviceRecord* record, const _IPC_ENTRY_QX& entry)
{
    if (record)
        table.Login(*record, entry);
}

void CMainWnd::OnStatusEvent(int handle, int event, const std::string& text)
{
    if (searchList) {
        table.OnStatusEvent(handle, event, text);
        WatchUpgrades();
    }
}

void CMainWnd::OnNetwork4GStatus(int handle, const char* text)
{
    // The journal hears of the answer through the table (Answered).
    if (searchList)
        table.OnNetwork4GStatus(handle, text);
}
