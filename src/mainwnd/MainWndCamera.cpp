// Login and the cellular status of each camera in the device list.

#include "mainwnd/CMainWnd.h"

#include "camera/CameraRules.h"
#include "camera/Network4GAnswer.h"
#include "mainwnd/SdkMessage.h"
#include "mainwnd/SettingsFile.h"
#include "sdk/QxNetSdk.h"

#include <memory>

namespace {

constexpr uint32_t kTextColour = 0xFFDCDCDC;
constexpr int kColumnIccid = 5;
constexpr int kColumnState = 6;

} // namespace

void CMainWnd::LoginDevice(DeviceRecord* record, const _IPC_ENTRY_QX& entry)
{
    if (!record)
        return;
    if (record->loginOpen) {
        QX_NETSDK_IPC_Logout(record->loginHandle);
        record->loginOpen = 0;
        record->loginHandle = 0;   // a closed handle must not catch another login's events
    }

    // The settings are read only for a camera whose entry carries no login.
    std::string settingsUser, settingsPass;
    if (entry.userName[0] == '\0' && settings) {
        settingsUser = settings->Read("deviceUser");
        settingsPass = settings->Read("devicePass");
    }
    const DeviceCredentials login = ChooseCredentials(entry, settingsUser, settingsPass);
    const std::string address = FieldText(entry.ipAddress);
    const long handle = QX_NETSDK_IPC_Login(address.c_str(), entry.port, login.user.c_str(),
                                            login.password.c_str());
    if (handle > 0) {
        record->loginHandle = static_cast<int32_t>(handle);
        record->loginOpen = 1;
    }
}

void CMainWnd::OnStatusEvent(int handle, SdkMessage* msg)
{
    std::unique_ptr<SdkMessage> owned(msg);
    DeviceRecord* record = FindRecordByHandle(handle);
    if (!record || !msg || !searchList)
        return;
    switch (msg->type) {
    case QX_EVENT_ONLINE:
        searchList->SetItemText(record->row, kColumnState, kTextOnline, kTextColour);
        // Asked on every connection, so a reconnected camera refreshes its SIM columns.
        QX_NETSDK_IPC_SystemControl(record->loginHandle, 0, CMD_NETWORK_4G_STATUS, 0, "");
        OnUpgradeEvent(*record, QX_EVENT_ONLINE);
        break;
    case QX_EVENT_OFFLINE:
    case QX_EVENT_DISCONNECTED:
        searchList->SetItemText(record->row, kColumnState, kTextOffline, kTextColour);
        break;
    case QX_EVENT_UPGRADE_PROGRESS:
    case QX_EVENT_UPGRADE_RECEIVED:
    case QX_EVENT_UPGRADE_FAILED:
        OnUpgradeEvent(*record, msg->type);
        break;
    default:
        break;
    }
}

void CMainWnd::OnNetwork4GStatus(int handle, const char* text)
{
    DeviceRecord* record = FindRecordByHandle(handle);
    if (!record || !searchList)
        return;
    const Net4GAnswer answer = ParseNetwork4GAnswer(text);
    switch (answer.kind) {
    case Net4GAnswerKind::NoElement:
        // Nothing to read: the row keeps what it had.
        break;
    case Net4GAnswerKind::OtherKind:
        record->net4gValid = 0;
        searchList->SetItemText(record->row, kColumnIccid, kTextNoSim, kTextColour);
        break;
    case Net4GAnswerKind::Network4G:
        record->net4g = answer.info;
        record->net4gValid = 1;
        searchList->SetItemText(record->row, kColumnIccid, record->net4g.ICCID, kTextColour);
        break;
    }
}
