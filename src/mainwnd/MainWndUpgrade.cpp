// Firmware upgrade of the ticked cameras: choosing the file, starting each upload, and the
// message column following the SDK's upgrade events.

#include "mainwnd/CMainWnd.h"

#include "camera/FirmwareUpgrade.h"
#include "mfc/Modal.h"
#include "sdk/QxNetSdk.h"

namespace {

constexpr int kColumnMessage = 7;

} // namespace

void CMainWnd::OnBrowseFirmware()
{
    CEditUI* pathEdit = m_pm.FindControl<CEditUI>("editPath");
    const QString path = mfc::GetOpenFileName(GetHWND(), QString::fromUtf8(kFirmwareFileFilter),
                                              QString::fromUtf8(kFirmwareDefaultExt));
    if (!path.isEmpty() && pathEdit)
        pathEdit->SetText(path.toStdString());
}

void CMainWnd::OnUploadFirmware()
{
    CEditUI* pathEdit = m_pm.FindControl<CEditUI>("editPath");
    if (!pathEdit)
        return;
    // The path goes to the SDK as typed: the SDK reports a file it cannot send as a failure.
    const std::string path = pathEdit->GetText();
    if (path.empty()) {
        ShowNotice(kTextChooseFirmware);
        return;
    }
    if (!CheckTickedRows())
        return;
    for (int row : searchList->GetCheckItems())
        UpgradeDevice(row, path);
}

int CMainWnd::UpgradeDevice(int index, const std::string& path)
{
    if (index < 0 || static_cast<size_t>(index) >= records.size() || !searchList)
        return -1;
    DeviceRecord* record = records[index];
    // A camera not logged in, or still upgrading, is skipped without a word.
    if (record->upgradePending || !record->loginOpen)
        return -1;
    if (QX_NETSDK_IPC_Upgrade(record->loginHandle, path.c_str()) != 0)
        return -1;
    record->upgradePending = 1;
    searchList->SetItemText(record->row, kColumnMessage, kTextUpgradeStarted, kUpgradeProgressColour);
    return 0;
}

void CMainWnd::OnUpgradeEvent(DeviceRecord& record, int event)
{
    switch (event) {
    case QX_EVENT_UPGRADE_PROGRESS: {
        const long percent = QX_NETSDK_IPC_GetUpgradeProgress(record.loginHandle);
        // -1: the SDK knows no upload for the handle (it was closed meanwhile); no text.
        if (percent >= 0)
            searchList->SetItemText(record.row, kColumnMessage, UpgradeProgressText(percent),
                                    kUpgradeProgressColour);
        break;
    }
    case QX_EVENT_UPGRADE_RECEIVED:
        searchList->SetItemText(record.row, kColumnMessage, kTextUpgradeReceived, kUpgradeOutcomeColour);
        break;
    case QX_EVENT_UPGRADE_FAILED:
        record.upgradePending = 0;
        searchList->SetItemText(record.row, kColumnMessage, kTextUpgradeFailed, kUpgradeOutcomeColour);
        break;
    case QX_EVENT_ONLINE:
        // The first connection after an accepted upload: the camera restarted with it.
        if (record.upgradePending == 1) {
            record.upgradePending = 0;
            searchList->SetItemText(record.row, kColumnMessage, kTextUpgradeDone, kUpgradeOutcomeColour);
        }
        break;
    default:
        break;
    }
}
