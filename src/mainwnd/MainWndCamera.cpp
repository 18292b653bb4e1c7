// Login and the cellular status of each camera in the device list: the device table holds
// the rules; without a list there are no rows to keep current.

#include "mainwnd/CMainWnd.h"

#include "mainwnd/SdkMessage.h"

#include <memory>

void CMainWnd::LoginDevice(DeviceRecord* record, const _IPC_ENTRY_QX& entry)
{
    if (record)
        table.Login(*record, entry);
}

void CMainWnd::OnStatusEvent(int handle, SdkMessage* msg)
{
    std::unique_ptr<SdkMessage> owned(msg);
    if (msg && searchList) {
        table.OnStatusEvent(handle, msg->type);
        WatchUpgrades();
    }
}

void CMainWnd::OnNetwork4GStatus(int handle, const char* text)
{
    if (!searchList)
        return;
    table.OnNetwork4GStatus(handle, text);
    if (const DeviceRecord* record = records.FindByHandle(handle))
        JournalAnswer(*record);
}
