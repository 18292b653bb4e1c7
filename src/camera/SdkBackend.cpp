/*
 * Wraps the process-wide SDK. Start initialises it and registers two callbacks with this object as
 * their user pointer. The callbacks copy each piece of news into the inbox under the lock, and
 * Push calls wakeup only when the inbox goes from empty to non-empty. On the session's thread,
 * DeliverEvents swaps the inbox out and hands status events and 4G answers to the DeviceTable.
 * Search, polling and merging are forwarded to the SDK or the table.
 */
#include "camera/SdkBackend.h"

#include "camera/DeviceTable.h"
#include "sdk/QxNetSdk.h"

#include <cstring>
#include <vector>

SdkBackend::SdkBackend(DeviceTable& table) : table(table) {}

SdkBackend::~SdkBackend()
{
    Stop();
}

kestrel::Outcome SdkBackend::Start(const std::string& searchTargets)
{
    if (running)
        return {};
    if (QX_NETSDK_IPC_Init() != 0) {
        const long length = QX_NETSDK_IPC_GetInitError(nullptr, 0);
        // The reported length may be zero or negative. The buffer is one byte longer and
        // zero-filled, so when the SDK gives no text, reason[0] is NUL and the fallback message is
        // used.
        std::vector<char> reason(size_t(length > 0 ? length : 0) + 1, '\0');
        QX_NETSDK_IPC_GetInitError(reason.data(), long(reason.size()));
        return kestrel::Outcome::Fail(reason[0] ? std::string(reason.data()) : std::string("the camera SDK could not start"));
    }
    QX_NETSDK_IPC_SetAutoReconnect(0, 1);
    QX_NETSDK_IPC_SetStatusEventCallBack(&SdkBackend::StatusCallback, this);
    QX_NETSDK_IPC_SetAUXResponseCallBack(&SdkBackend::AnswerCallback, this);
    // Cleanup undoes the Init above, so a refused target list leaves the SDK down and running
    // false.
    if (!searchTargets.empty() && QX_NETSDK_IPC_SetSearchTargets(searchTargets.c_str()) != 0) {
        QX_NETSDK_IPC_Cleanup();
        return kestrel::Outcome::Fail("bad search targets \"" + searchTargets + "\" (expected address:port,...)");
    }
    running = true;
    return {};
}

void SdkBackend::Stop()
{
    if (!running)
        return;
    // Searching stops and pending results go before logins close, and logins close while the SDK
    // is still up. Cleanup comes last.
    QX_NETSDK_IPC_StopSearchIPC();
    table.DropPending();
    table.CloseLogins();
    // No callback runs after Cleanup, so nothing is queued after this.
    QX_NETSDK_IPC_Cleanup();
    running = false;
    std::lock_guard<std::mutex> g(lock);
    // Cleared after Cleanup, so news queued while shutting down is dropped with the rest.
    inbox.clear();
}

void SdkBackend::StartSearch()
{
    if (running)
        QX_NETSDK_IPC_StartSearchIPC();
}

void SdkBackend::StopSearch()
{
    if (running)
        QX_NETSDK_IPC_StopSearchIPC();
    table.DropPending();
}

void SdkBackend::Probe()
{
    if (running)
        QX_NETSDK_IPC_SendSearchMsg();
}

size_t SdkBackend::Poll(Clock::time_point deadline)
{
    return running ? table.Poll(deadline) : 0;
}

bool SdkBackend::WorkOff(Clock::time_point deadline)
{
    return table.WorkOff(deadline);
}

void SdkBackend::DropPending()
{
    table.DropPending();
}

void SdkBackend::DeliverEvents()
{
    std::deque<SdkEvent> events;
    {
        std::lock_guard<std::mutex> g(lock);
        // The swap keeps the lock free while the table works. News arriving meanwhile lands in the
        // now-empty inbox, so Push wakes the owner again.
        events.swap(inbox);
    }
    for (const SdkEvent& e : events) {
        if (!e.answer)
            table.OnStatusEvent(static_cast<int>(e.handle), static_cast<int>(e.code), e.text);
        else if (e.code == CMD_NETWORK_4G_STATUS)
            table.OnNetwork4GStatus(static_cast<int>(e.handle), e.text.c_str());
    }
}

size_t SdkBackend::Queued() const
{
    std::lock_guard<std::mutex> g(lock);
    return inbox.size();
}

void SdkBackend::Push(SdkEvent event)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(lock);
        // Only the first item after an empty inbox triggers wakeup. The wakeup itself is called
        // outside the lock.
        wake = inbox.empty();
        inbox.push_back(std::move(event));
    }
    if (wake && wakeup)
        wakeup();
}

void SdkBackend::QueueStatus(long handle, long event, const char* data)
{
    SdkEvent e{false, handle, event, {}};
    // Raw events keep an empty text. strnlen stops reading at kMaxText bytes, so even an
    // unterminated buffer is read no further than that.
    if (data && event != QX_EVENT_RAW)
        e.text.assign(data, strnlen(data, kMaxText));
    Push(std::move(e));
}

void SdkBackend::QueueAnswer(long handle, long command, const char* data)
{
    SdkEvent e{true, handle, command, {}};
    if (data)
        e.text.assign(data, strnlen(data, kMaxText));
    Push(std::move(e));
}

long SdkBackend::StatusCallback(long handle, long event, const char* data, void* user)
{
    // Without a user pointer the news is ignored, and the callback still returns 0.
    if (user)
        static_cast<SdkBackend*>(user)->QueueStatus(handle, event, data);
    return 0;
}

long SdkBackend::AnswerCallback(long handle, long, long command, const char* data, void* user)
{
    if (user)
        static_cast<SdkBackend*>(user)->QueueAnswer(handle, command, data);
    return 0;
}
