// Discovery and the device list: the search command, the two search timers on the camera
// session's schedule, its inbox brought to the UI thread, and the table's changes as rows
// and cells.

#include "mainwnd/CMainWnd.h"

#include "camera/CameraRules.h"
#include "mainwnd/MainWndJournal.h"
#include "mainwnd/SdkMessage.h"
#include "settings/SettingsFile.h"
#include "win/CodePage.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int kRowHeight = 24;
// The window's own message: work off the next slice of a poll's results.
constexpr UINT WM_DISCOVERY_SLICE = WM_QX_STATUS_EVENT + 0x100;
// How long one slice may hold the UI thread. A slice may end a turn of posted messages that
// used up its own budget: together they stay well inside a frame.
constexpr auto kSliceBudget = std::chrono::milliseconds(5);
// The box when the camera session cannot start; the system's reason follows in parentheses.
constexpr const char* kTextSessionFailed = "无法开始搜索摄像机";

UINT Millis(std::chrono::milliseconds ms)
{
    return static_cast<UINT>(ms.count());
}

// Turns waiting search results into rows, in the SDK's order, until the slice's time is
// used up; the rest follows in a posted slice, after the messages queued meanwhile.
void WorkOffPendingEntries(CMainWnd& wnd)
{
    if (!wnd.Session().WorkOff(std::chrono::steady_clock::now() + kSliceBudget))
        wnd.PostMessage(WM_DISCOVERY_SLICE);
}

} // namespace

LRESULT CMainWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = false;
    if (msg == WM_QX_STATUS_EVENT) {
        handled = true;
        // Without a list there are no records, so the news finds none and goes.
        session.DeliverEvents();
        if (searchList)
            WatchUpgrades();
    } else if (msg == WM_DISCOVERY_SLICE) {
        handled = true;
        WorkOffPendingEntries(*this);
    }
    return 0;
}

bool CMainWnd::StartSession()
{
    if (session.Started())
        return true;
    // Tried again: the limit that stopped it (open files, a bad target) may be gone.
    const kestrel::Outcome started = session.Start(settings ? ReadCameraSettings(*settings).searchTargets : "");
    if (!started.ok)
        ShowNotice(std::string(kTextSessionFailed) + "(" + win::SanitizeUtf8(started.reason) + ")");
    return started.ok;
}

void CMainWnd::OnSearchCommand(CControlUI* button)
{
    if (searching) {
        KillTimer(TIMER_SEARCH_BROADCAST);
        KillTimer(TIMER_SEARCH_POLL);
        // Results of the last poll not yet turned into rows go with the search.
        session.StopSearch();
        if (button)
            button->SetText(kTextStartSearch);
        searching = false;
        return;
    }
    // Every row is written through the list: without it there is nothing to search into.
    if (!searchList)
        return;
    // A search that cannot run says why instead of listing nothing.
    if (!StartSession())
        return;

    // A new search stops the preview; the camera it played is the session's copy, so the
    // records may go in any order.
    session.StartSearch();
    StopPreview();
    searchList->RemoveAll();
    ForgetListedCameras();

    if (button)
        button->SetText(kTextStopSearch);
    searching = true;
    SetTimer(TIMER_SEARCH_BROADCAST, Millis(session.Schedule().probe));
    SetTimer(TIMER_SEARCH_POLL, Millis(session.Schedule().firstPoll));
}

void CMainWnd::OnTimer(UINT_PTR id, bool& handled)
{
    if (id == TIMER_SEARCH_BROADCAST) {
        session.Probe();
        handled = true;
    } else if (id == TIMER_SEARCH_POLL) {
        handled = true;
        KillTimer(TIMER_SEARCH_POLL);
        // The poll reads the whole search list; its results become rows in slices that
        // follow, so the read and the first slice do not hold the window together. It looks
        // at the entries under a slice's budget too.
        if (session.Poll(std::chrono::steady_clock::now() + kSliceBudget) > 0)
            PostMessage(WM_DISCOVERY_SLICE);
        // Polling goes on for as long as the search runs, also after a poll that found
        // nothing: cameras that answer late still get their rows.
        if (searching)
            SetTimer(TIMER_SEARCH_POLL, Millis(session.Schedule().poll));
    } else if (id == TIMER_UPGRADE_WATCH) {
        handled = true;
        table.CheckUpgrades();
        WatchUpgrades();
    }
}

void CMainWnd::RowAdded(const DeviceRecord& record)
{
    if (!searchList)
        return;
    searchList->InsertItem(record.row, kRowHeight);
    JournalRowAdded(record);
}

void CMainWnd::CellChanged(const DeviceRecord& record, int column, const std::string& text, uint32_t colour)
{
    if (!searchList)
        return;
    if (column == kColumnMessage) {
        // An upload's outcome shows once it is recorded.
        if (JournalUpgradeOutcome(record, text, colour))
            return;
        NoteCellWrite(record.row, column);
    } else if (column == kColumnAddress && FieldText(record.entry.ipAddress) != text) {
        JournalAddressChanged(record, text);
    } else if (column == kColumnIccid && IccidChanged(record)) {
        colour = kIccidChangedColour;
    }
    searchList->SetItemText(record.row, column, text, colour);
}

void CMainWnd::Answered(const DeviceRecord& record, const std::string& /*text*/)
{
    // The table has read the answer's firmware version already (FirmwareSeen).
    JournalAnswer(record);
}
