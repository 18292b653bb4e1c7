// Discovery and the device list: the search command, the two search timers, the routing of
// posted SDK messages and the records of the cameras found.

#include "mainwnd/CMainWnd.h"

#include "camera/CameraRules.h"
#include "mainwnd/SdkCallbacks.h"
#include "mainwnd/SdkMessage.h"
#include "sdk/QxNetSdk.h"

#include <chrono>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kTextColour = 0xFFDCDCDC;
constexpr int kRowHeight = 24;
constexpr UINT kProbeIntervalMs = 1000;
constexpr UINT kFirstPollMs = 2000;
constexpr UINT kPollIntervalMs = 4000;
constexpr size_t kMaxText = sizeof(SdkMessage::text) - 1;
// The window's own message: work off the next slice of a poll's results.
constexpr UINT WM_DISCOVERY_SLICE = WM_QX_STATUS_EVENT + 0x100;
// How long one slice may hold the UI thread.
constexpr auto kSliceBudget = std::chrono::milliseconds(15);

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

// Turns pending search results into rows, in the SDK's order, until the slice's time is
// used up; the rest follows in a posted slice, after the messages queued meanwhile.
void WorkOffPendingEntries(CMainWnd& wnd)
{
    const auto end = std::chrono::steady_clock::now() + kSliceBudget;
    while (!wnd.pendingEntries.empty()) {
        const _IPC_ENTRY_QX entry = wnd.pendingEntries.front();
        wnd.pendingEntries.pop_front();
        wnd.OnDeviceFound(entry);
        if (std::chrono::steady_clock::now() >= end)
            break;
    }
    if (!wnd.pendingEntries.empty())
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
        if (button)
            button->SetText(kTextStartSearch);
        searching = 0;
        return;
    }
    // Every row is written through the list: without it there is nothing to search into.
    if (!searchList)
        return;

    // The discarded records' logins are closed first, so the SDK keeps no session that
    // no record knows of; their late events then find no record.
    pendingEntries.clear();
    StopPreview();
    while (!records.empty()) {
        DeviceRecord* record = records.back();
        if (record->loginOpen && record->loginHandle > 0)
            QX_NETSDK_IPC_Logout(record->loginHandle);
        delete record;
        records.pop_back();
    }
    searchList->RemoveAll();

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
        // Every poll lists every entry again, so results still pending from the last
        // poll are superseded.
        pendingEntries.clear();
        long n = QX_NETSDK_IPC_GetSearchIPCCount();
        for (long i = 0; i < n; ++i) {
            _IPC_ENTRY_QX entry;
            std::memset(&entry, 0, sizeof entry);
            if (QX_NETSDK_IPC_GetIPCInfo(i, &entry) != 0)
                continue;
            if (IsDecoderType(FieldText(entry.deviceType)))
                continue;
            pendingEntries.push_back(entry);
        }
        WorkOffPendingEntries(*this);
        // Polling goes on for as long as the search runs, also after a poll that found
        // nothing: cameras that answer late still get their rows.
        if (searching == 1)
            SetTimer(TIMER_SEARCH_POLL, kPollIntervalMs);
    }
}

void CMainWnd::OnDeviceFound(const _IPC_ENTRY_QX& seen)
{
    if (!searchList)
        return;
    _IPC_ENTRY_QX entry = seen;
    RepairEntryTexts(entry);
    const std::string address = FieldText(entry.ipAddress);
    if (DeviceRecord* record = FindRecordBySerial(FieldText(entry.serialNo).c_str())) {
        if (!SameAddress(FieldText(record->entry.ipAddress), address)) {
            searchList->SetItemText(record->row, 0, address, kTextColour);
            LoginDevice(record, entry);
        }
        record->entry = entry;
        return;
    }

    const int row = searchList->GetRowCount();
    searchList->InsertItem(row, kRowHeight);
    const std::string type = FieldText(entry.deviceType);
    searchList->SetItemText(row, 0, address, kTextColour);
    searchList->SetItemText(row, 1, DeviceKindText(type), kTextColour);
    searchList->SetItemText(row, 2, DeviceModelText(type), kTextColour);
    searchList->SetItemText(row, 3, FieldText(entry.serialNo), kTextColour);
    searchList->SetItemText(row, 4, FieldText(entry.p2pId), kTextColour);
    searchList->SetItemText(row, 6, kTextOffline, kTextColour);

    auto* record = new DeviceRecord();   // value-initialised: every field zero
    record->entry = entry;
    record->row = row;
    record->isNvr = IsNvrType(type) ? 1 : 0;
    records.push_back(record);
    LoginDevice(record, entry);
}

DeviceRecord* CMainWnd::FindRecordBySerial(const char* serialNo)
{
    if (!serialNo)
        return nullptr;
    // Byte-for-byte equality with the field's text, which fills at most the whole field.
    constexpr size_t kField = sizeof(_IPC_ENTRY_QX::serialNo);
    const size_t length = std::strlen(serialNo);
    if (length > kField)
        return nullptr;
    for (DeviceRecord* record : records) {
        const char* stored = record->entry.serialNo;
        if (std::memcmp(stored, serialNo, length) == 0 && (length == kField || stored[length] == '\0'))
            return record;
    }
    return nullptr;
}

DeviceRecord* CMainWnd::FindRecordByHandle(int handle)
{
    if (handle <= 0)
        return nullptr;
    for (DeviceRecord* record : records) {
        if (record->loginHandle == handle)
            return record;
    }
    return nullptr;
}
