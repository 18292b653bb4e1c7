// Placeholder until discovery lands: the search does nothing; posted SDK messages are freed.
#include "mainwnd/CMainWnd.h"

void CMainWnd::OnSearchCommand(CControlUI* button) {}

void CMainWnd::OnTimer(UINT_PTR id, bool& handled) {}

LRESULT CMainWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    if (msg == WM_QX_AUX_RESPONSE || msg == WM_QX_STATUS_EVENT) {
        handled = true;
        delete reinterpret_cast<SdkMessage*>(lParam);
    }
    return 0;
}

void CMainWnd::OnDeviceFound(const _IPC_ENTRY_QX& entry) {}

DeviceRecord* CMainWnd::FindRecordBySerial(const char* serialNo)
{
    return nullptr;
}

DeviceRecord* CMainWnd::FindRecordByHandle(int handle)
{
    return nullptr;
}
