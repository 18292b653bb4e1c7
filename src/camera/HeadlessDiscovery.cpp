/*
 * Runs the camera search without a window. Start brings the SDK up and registers callbacks that
 * only copy each status event or answer into a mutex-guarded inbox. Step, called again and again
 * from the owner's thread, sends a search probe each second, polls the device table each 500 ms
 * and hands the queued events to it. Impl listens to the table and keeps each row's cell texts,
 * which Cameras joins with the records into results. Stop shuts the SDK down before the inbox is
 * emptied.
 */
#include "camera/HeadlessDiscovery.h"

#include "camera/DeviceTable.h"
#include "sdk/QxNetSdk.h"

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

std::string DiscoveredCamera::SimText() const
{
    switch (sim) {
    case SimState::Iccid: return iccid;
    case SimState::NotSupported: return kTextNoSim;
    default: return {};
    }
}

namespace {

using Clock = std::chrono::steady_clock;

// What an SDK thread hands over: copied under the lock, handled by Step().
struct Event {
    bool answer = false;   // false: status event
    long handle = 0;
    long code = 0;         // event or command number
    std::string text;      // at most 10239 bytes, as the window's messages
};

struct Inbox {
    std::mutex lock;
    std::deque<Event> events;

    void Push(Event e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(std::move(e));
    }
    // Swapping the queue out under the lock lets events be handled without holding it, while SDK
    // threads keep pushing.
    std::deque<Event> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        std::deque<Event> out;
        out.swap(events);
        return out;
    }
};

constexpr size_t kMaxText = 10239;

// Runs on an SDK thread; strnlen stops reading at 10239 bytes, so a longer text is cut there.
long StatusCallback(long handle, long event, const char* data, void* user)
{
    if (!user)
        return 0;
    Event e{false, handle, event, {}};
    if (data && event != QX_EVENT_RAW)
        e.text.assign(data, strnlen(data, kMaxText));
    static_cast<Inbox*>(user)->Push(std::move(e));
    return 0;
}

long AnswerCallback(long handle, long, long command, const char* data, void* user)
{
    if (!user)
        return 0;
    Event e{true, handle, command, {}};
    if (data)
        e.text.assign(data, strnlen(data, kMaxText));
    static_cast<Inbox*>(user)->Push(std::move(e));
    return 0;
}

// The cells of one camera's row, as the device table reports them.
struct Row {
    std::array<std::string, kDeviceColumns> cells;
};

} // namespace

struct HeadlessDiscovery::Impl : DeviceTableListener {
    Inbox inbox;
    DeviceTable table;
    std::vector<Row> rows;   // row i of the device table
    bool running = false;
    int polls = 0;
    bool lastPollBroughtNew = true;
    Clock::time_point nextProbe;
    Clock::time_point nextPoll;

    explicit Impl(DeviceCredentials defaults) : table(*this, [defaults] { return defaults; }) {}

    // Row numbers come from records.size() when a record is made, so rows stay index for index
    // with the table's records.
    void RowAdded(const DeviceRecord& record) override
    {
        if (static_cast<size_t>(record.row) >= rows.size())
            rows.resize(static_cast<size_t>(record.row) + 1);
    }

    void CellChanged(const DeviceRecord& record, int column, const std::string& text, uint32_t) override
    {
        if (record.row >= 0 && static_cast<size_t>(record.row) < rows.size() && column >= 0 &&
            column < kDeviceColumns)
            rows[static_cast<size_t>(record.row)].cells[static_cast<size_t>(column)] = text;
    }

    // WorkOff with no deadline works off everything the poll listed. A known camera that changed
    // adds no record, so it does not count as new.
    void Poll()
    {
        const size_t before = table.records.size();
        table.Poll();
        table.WorkOff(Clock::time_point::max());
        lastPollBroughtNew = table.records.size() != before;
        ++polls;
    }

    void Handle(const Event& e)
    {
        // Status events go on without their text, so a refused login shows no reason here; answers
        // other than the 4G status are dropped.
        if (!e.answer)
            table.OnStatusEvent(static_cast<int>(e.handle), static_cast<int>(e.code));
        else if (e.code == CMD_NETWORK_4G_STATUS)
            table.OnNetwork4GStatus(static_cast<int>(e.handle), e.text.c_str());
    }
};

HeadlessDiscovery::HeadlessDiscovery(DeviceCredentials defaults) : impl(std::make_unique<Impl>(std::move(defaults)))
{
}

HeadlessDiscovery::~HeadlessDiscovery()
{
    Stop();
}

std::string HeadlessDiscovery::Start(const std::string& targets)
{
    if (impl->running)
        return "the search already runs";
    QX_NETSDK_IPC_Init();
    QX_NETSDK_IPC_SetAutoReconnect(0, 1);
    QX_NETSDK_IPC_SetStatusEventCallBack(StatusCallback, &impl->inbox);
    QX_NETSDK_IPC_SetAUXResponseCallBack(AnswerCallback, &impl->inbox);
    // On bad targets the SDK is cleaned up again and running stays false, so Start may be called
    // once more.
    if (!targets.empty() && QX_NETSDK_IPC_SetSearchTargets(targets.c_str()) != 0) {
        QX_NETSDK_IPC_Cleanup();
        return "bad search targets \"" + targets + "\" (expected address:port,...)";
    }
    impl->running = true;
    impl->polls = 0;
    impl->lastPollBroughtNew = true;
    QX_NETSDK_IPC_StartSearchIPC();
    // The first probe goes out on the first Step; the first poll waits 500 ms for replies.
    impl->nextProbe = Clock::now();
    impl->nextPoll = Clock::now() + std::chrono::milliseconds(500);
    return {};
}

void HeadlessDiscovery::Step()
{
    if (!impl->running)
        return;
    const Clock::time_point now = Clock::now();
    if (now >= impl->nextProbe) {
        QX_NETSDK_IPC_SendSearchMsg();
        impl->nextProbe = now + std::chrono::seconds(1);
    }
    if (now >= impl->nextPoll) {
        impl->Poll();
        impl->nextPoll = now + std::chrono::milliseconds(500);
    }
    for (const Event& e : impl->inbox.Take())
        impl->Handle(e);
}

bool HeadlessDiscovery::Settled() const
{
    // Example: poll 1 finds three cameras, poll 2 none; once all three have answered their 4G
    // query or been refused, Waiting is 0 and the search counts as settled.
    return impl->polls >= 2 && !impl->lastPollBroughtNew && impl->table.Waiting() == 0;
}

void HeadlessDiscovery::Stop()
{
    if (!impl->running)
        return;
    QX_NETSDK_IPC_StopSearchIPC();
    impl->table.DropPending();
    impl->table.CloseLogins();
    // No callback runs after Cleanup, so the inbox can go with this object.
    QX_NETSDK_IPC_Cleanup();
    // Events queued before Cleanup are thrown away so they cannot reach a table on the next Start.
    impl->inbox.Take();
    impl->running = false;
}

std::vector<DiscoveredCamera> HeadlessDiscovery::Cameras() const
{
    std::vector<DiscoveredCamera> out;
    out.reserve(impl->rows.size());
    for (size_t i = 0; i < impl->rows.size() && i < impl->table.records.size(); ++i) {
        const auto& cells = impl->rows[i].cells;
        const DeviceRecord& record = *impl->table.records[i];
        DiscoveredCamera c{cells[kColumnAddress], cells[kColumnKind], cells[kColumnModel], cells[kColumnSerial],
                           cells[kColumnCloudId], SimState::Unknown, {}, cells[kColumnState] == kTextOnline};
        // Without a valid 4G answer, a filled ICCID cell can only hold the no-SIM text; an empty
        // one means no answer yet.
        if (record.net4gValid) {
            c.sim = SimState::Iccid;
            c.iccid = cells[kColumnIccid];
        } else if (!cells[kColumnIccid].empty()) {
            c.sim = SimState::NotSupported;
        }
        out.push_back(std::move(c));
    }
    return out;
}
