// Firmware upgrade of the ticked cameras: choosing the file, starting each upload, and the
// message column following the SDK's upgrade events.

#include "mainwnd/CMainWnd.h"

#include "camera/FirmwareUpgrade.h"
#include "mfc/Modal.h"
#include "mainwnd/SdkMessage.h"

namespace {

// How often the cameras restarting with a new image are checked against their time limit.
constexpr unsigned kUpgradeWatchMs = 1000;

}  // namespace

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
    std::vector<int> started;
    for (int row : searchList->GetCheckItems())
        if (UpgradeDevice(row, path) == 0)
            started.push_back(row);
    JournalUpgradesStarted(started, path);
}

int CMainWnd::UpgradeDevice(int index, const std::string& path)
{
    if (!searchList)
        return -1;
    return table.Upgrade(index, path);
}

void CMainWnd::WatchUpgrades()
{
    if (table.UpgradesWaiting() > 0) {
        if (!upgradeWatchOn)
            SetTimer(TIMER_UPGRADE_WATCH, kUpgradeWatchMs);
        upgradeWatchOn = true;
    } else if (upgradeWatchOn) {
        KillTimer(TIMER_UPGRADE_WATCH);
        upgradeWatchOn = false;
    }
}
