// Discovery and the device list: the search command, the two search timers, the routing of
// posted SDK messages to the device table, and the table's changes as rows and cells.

#include "mainwnd/CMainWnd.h"

#include "camera/CameraRules.h"
#include "mainwnd/MainWndJournal.h"
#include "mainwnd/SdkCallbacks.h"
#include "mainwnd/SdkMessage.h"
#include "sdk/QxNetSdk.h"

#include <chrono>
#include <cstring>
#include <new>

namespace {

constexpr int kRowHeight = 24;
constexpr UINT kProbeIntervalMs = 1000;
constexpr UINT kFirstPollMs = 2000;
constexpr UINT kPollIntervalMs = 4000;
constexpr size_t kMaxText = sizeof(SdkMessage::text) - 1;
// The window's own message: work off the next slice of a poll's results.
constexpr UINT WM_DISCOVERY_SLICE = WM_QX_STATUS_EVENT + 0x100;
// How long one slice may hold the UI thread. A slice may end a turn of posted messages that
// used up its own budget: together they stay well inside a frame.
constexpr auto kSliceBudget = std::chrono::milliseconds(5);

void DiscardSdkMessage(LPARAM lParam)
{
    delete reinterpret_cast<SdkMessage*>(lParam);
}

void CopyCallbackText(char* dst, const char* data)
{
    if (!data)
        return;
    size_t n = strnlen(data, kMaxText);
    std::memcpy(dst, data, n);   // dst is zero-filled: the NUL is already there
}

void Post(void* user, UINT message, long handle, SdkMessage* msg)
{
    static_cast<CMainWnd*>(user)->PostMessage(message, static_cast<WPARAM>(handle),
                                              reinterpret_cast<LPARAM>(msg), DiscardSdkMessage);
}

// Turns waiting search results into rows, in the SDK's order, until the slice's time is
// used up; the rest follows in a posted slice, after the messages queued meanwhile.
void WorkOffPendingEntries(CMainWnd& wnd)
{
    if (!wnd.table.WorkOff(std::chrono::steady_clock::now() + kSliceBudget))
        wnd.PostMessage(WM_DISCOVERY_SLICE);
}

} // namespace

SdkMessage* NewStatusMessage(long handle, long event, const char* data)
{
    auto* msg = new (std::nothrow) SdkMessage();
    if (!msg)
        return nullptr;
    if (event == QX_EVENT_RAW) {
        if (data)
            std::memcpy(msg->text, data, QX_EVENT_RAW_SIZE);
    } else {
        CopyCallbackText(msg->text, data);
    }
    msg->handle = static_cast<int32_t>(handle);
    msg->type = static_cast<int32_t>(event);
    return msg;
}

SdkMessage* NewAnswerMessage(long handle, long command, const char* data)
{
    auto* msg = new (std::nothrow) SdkMessage();
    if (!msg)
        return nullptr;
    CopyCallbackText(msg->text, data);
    msg->handle = static_cast<int32_t>(handle);
    msg->type = static_cast<int32_t>(command);
    return msg;
}

long MainWndStatusCallback(long handle, long event, const char* data, void* user)
{
    if (!user)
        return 0;
    if (SdkMessage* msg = NewStatusMessage(handle, event, data))
        Post(user, WM_QX_STATUS_EVENT, handle, msg);
    return 0;
}

long MainWndAnswerCallback(long handle, long, long command, const char* data, void* user)
{
    if (!user)
        return 0;
    SdkMessage* msg = NewAnswerMessage(handle, command, data);
    if (!msg)
        return -1;
    Post(user, WM_QX_AUX_RESPONSE, handle, msg);
    return 0;
}

LRESULT CMainWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    handled = false;
    if (msg == WM_QX_AUX_RESPONSE) {
        handled = true;
        auto* m = reinterpret_cast<SdkMessage*>(lParam);
        if (m && m->type == CMD_NETWORK_4G_STATUS)
            OnNetwork4GStatus(static_cast<int>(wParam), m->text);
        delete m;
    } else if (msg == WM_QX_STATUS_EVENT) {
        handled = true;
        OnStatusEvent(static_cast<int>(wParam), reinterpret_cast<SdkMessage*>(lParam));
    } else if (msg == WM_DISCOVERY_SLICE) {
        handled = true;
        WorkOffPendingEntries(*this);
    }
    return 0;
}

void CMainWnd::OnSearchCommand(CControlUI* button)
{
    if (searching == 1) {
        KillTimer(TIMER_SEARCH_BROADCAST);
        KillTimer(TIMER_SEARCH_POLL);
        QX_NETSDK_IPC_StopSearchIPC();
        // Results of the last poll not yet turned into rows go with the search.
        table.DropPending();
        if (button)
            button->SetText(kTextStartSearch);
        searching = 0;
        return;
    }
    // Every row is written through the list: without it there is nothing to search into.
    if (!searchList)
        return;

    // The records go now, their logins closed: whatever holds one lets go of it first, so the
    // preview stops before its camera's record is discarded.
    StopPreview();
    table.Clear();
    searchList->RemoveAll();
    ForgetListedCameras();

    if (button)
        button->SetText(kTextStopSearch);
    searching = 1;
    QX_NETSDK_IPC_StartSearchIPC();
    SetTimer(TIMER_SEARCH_BROADCAST, kProbeIntervalMs);
    SetTimer(TIMER_SEARCH_POLL, kFirstPollMs);
}

void CMainWnd::OnTimer(UINT_PTR id, bool& handled)
{
    if (id == TIMER_SEARCH_BROADCAST) {
        QX_NETSDK_IPC_SendSearchMsg();
        handled = true;
    } else if (id == TIMER_SEARCH_POLL) {
        handled = true;
        KillTimer(TIMER_SEARCH_POLL);
        // The poll reads the whole search list; its results become rows in slices that
        // follow, so the read and the first slice do not hold the window together. It looks
        // at the entries under a slice's budget too.
        if (table.Poll(std::chrono::steady_clock::now() + kSliceBudget) > 0)
            PostMessage(WM_DISCOVERY_SLICE);
        // Polling goes on for as long as the search runs, also after a poll that found
        // nothing: cameras that answer late still get their rows.
        if (searching == 1)
            SetTimer(TIMER_SEARCH_POLL, kPollIntervalMs);
    } else if (id == TIMER_UPGRADE_WATCH) {
        handled = true;
        table.CheckUpgrades();
        WatchUpgrades();
    }
}

void CMainWnd::OnDeviceFound(const _IPC_ENTRY_QX& entry)
{
    // Every row is written through the list.
    if (searchList)
        table.Found(entry);
}

DeviceRecord* CMainWnd::FindRecordBySerial(const char* serialNo)
{
    if (!serialNo)
        return nullptr;
    // Byte-for-byte equality with the field's text, which fills at most the whole field.
    const size_t length = strnlen(serialNo, sizeof(_IPC_ENTRY_QX::serialNo) + 1);
    if (length > sizeof(_IPC_ENTRY_QX::serialNo))
        return nullptr;
    return records.FindBySerial(std::string(serialNo, length));
}

DeviceRecord* CMainWnd::FindRecordByHandle(int handle)
{
    return records.FindByHandle(handle);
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
