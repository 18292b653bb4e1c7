// Placeholder until camera login lands.
#include "mainwnd/CMainWnd.h"

void CMainWnd::LoginDevice(DeviceRecord* record, const _IPC_ENTRY_QX& entry) {}

void CMainWnd::OnStatusEvent(int handle, SdkMessage* msg)
{
    delete msg;
}

void CMainWnd::OnNetwork4GStatus(int handle, const char* text) {}
