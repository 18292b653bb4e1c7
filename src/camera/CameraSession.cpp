/*
 * Runs the camera session. The constructor makes the SDK back end first, reporting to the table,
 * and further back ends are taken only before Start. Start brings the back ends up in order, and
 * Stop ends them in reverse. During a search, Step checks nextProbe and nextPoll, and the poll
 * count together with whether the last poll added records decides Settled. The table's changes
 * arrive through the private listener methods, which keep each row's cell texts in `cells` before
 * passing them on; Row builds its snapshots from those texts and the record.
 */
#include "camera/CameraSession.h"

#include "camera/SdkBackend.h"

#include <cstring>
#include <utility>

std::string CameraRow::SimText() const
{
    switch (sim) {
    case SimState::Iccid: return iccid;
    case SimState::NotSupported: return kTextNoSim;
    default: return {};
    }
}

const char* CameraRow::StateText() const
{
    return online == OnlineState::Online ? kTextOnline : kTextOffline;
}

CameraSession::CameraSession(DeviceTableListener* listener, DefaultLogin defaultLogin, SessionSchedule schedule)
    : listener(listener), schedule(schedule), table(*this, std::move(defaultLogin))
{
    auto made = std::make_unique<SdkBackend>(table);
    // sdk points into the object that backends owns, so it stays valid for the session's life.
    // SetWakeup reaches the SDK back end only.
    sdk = made.get();
    backends.push_back(std::move(made));
}

CameraSession::~CameraSession()
{
    Stop();
}

void CameraSession::AddBackend(std::unique_ptr<CameraBackend> backend)
{
    // A null back end, or one offered after Start, is dropped without notice.
    if (backend && !started)
        backends.push_back(std::move(backend));
}

void CameraSession::SetWakeup(std::function<void()> wake)
{
    sdk->SetWakeup(std::move(wake));
}

kestrel::Outcome CameraSession::Start(const std::string& searchTargets)
{
    if (started)
        return {};
    for (size_t i = 0; i < backends.size(); ++i) {
        kestrel::Outcome outcome = backends[i]->Start(searchTargets);
        if (!outcome.ok) {
            // Only back ends 0 to i-1 have started, and they are stopped newest first. The failing
            // one is left to its own Start, which leaves nothing running. A failure at i == 2
            // stops 1, then 0.
            while (i > 0)
                backends[--i]->Stop();
            return outcome;
        }
    }
    started = true;
    return {};
}

void CameraSession::Stop()
{
    if (!started)
        return;
    searching = false;
    // Later back ends first: the SDK's goes last, closing the logins.
    for (auto it = backends.rbegin(); it != backends.rend(); ++it)
        (*it)->Stop();
    started = false;
}

void CameraSession::StartSearch(Clock::time_point now)
{
    // The records go now, their logins closed; the preview's copy stays with the session.
    table.Clear();
    cells.clear();
    // Clearing comes before this test, so a search on a stopped session still empties the list and
    // returns without searching.
    if (!started)
        return;
    for (auto& backend : backends)
        backend->StartSearch();
    searching = true;
    polls = 0;
    // lastPollBroughtNew starts true and polls at 0, so Settled needs two fresh polls with the
    // last bringing nothing new.
    lastPollBroughtNew = true;
    // A probe is due at the next Step. The first poll comes firstPoll later, 2000 ms by default.
    nextProbe = now;
    nextPoll = now + schedule.firstPoll;
}

void CameraSession::StopSearch()
{
    searching = false;
    for (auto& backend : backends)
        backend->StopSearch();
}

void CameraSession::Probe()
{
    for (auto& backend : backends)
        backend->Probe();
}

size_t CameraSession::Poll(Clock::time_point deadline)
{
    size_t pending = 0;
    for (auto& backend : backends)
        pending += backend->Poll(deadline);
    return pending;
}

bool CameraSession::WorkOff(Clock::time_point deadline)
{
    bool done = true;
    for (auto& backend : backends)
        done = backend->WorkOff(deadline) && done;
    return done;
}

void CameraSession::DeliverEvents()
{
    for (auto& backend : backends)
        backend->DeliverEvents();
}

void CameraSession::Step(Clock::time_point now)
{
    if (searching && now >= nextProbe) {
        Probe();
        // The next time counts from now, not from when the step was due, so a late Step runs one
        // probe rather than a burst.
        nextProbe = now + schedule.probe;
    }
    if (searching && now >= nextPoll) {
        const size_t before = table.records.size();
        Poll(now + DeviceTable::kPollBudget);
        // Poll gets kPollBudget; WorkOff gets no deadline, so every find collected becomes a row
        // in this step.
        WorkOff(Clock::time_point::max());
        // A poll that only updated existing records leaves the count unchanged and counts as
        // bringing nothing new.
        lastPollBroughtNew = table.records.size() != before;
        ++polls;
        nextPoll = now + schedule.poll;
    }
    DeliverEvents();
}

bool CameraSession::Settled() const
{
    return polls >= 2 && !lastPollBroughtNew && table.Waiting() == 0;
}

void CameraSession::RowAdded(const DeviceRecord& record)
{
    // cells grows to cover the new row. A negative row is not stored, but the listener still hears
    // of it.
    if (record.row >= 0 && static_cast<size_t>(record.row) >= cells.size())
        cells.resize(static_cast<size_t>(record.row) + 1);
    if (listener)
        listener->RowAdded(record);
}

void CameraSession::CellChanged(const DeviceRecord& record, int column, const std::string& text, uint32_t colour)
{
    // A change for a row or column out of range only reaches the listener.
    if (record.row >= 0 && static_cast<size_t>(record.row) < cells.size() && column >= 0 && column < kDeviceColumns)
        cells[static_cast<size_t>(record.row)][static_cast<size_t>(column)] = text;
    if (listener)
        listener->CellChanged(record, column, text, colour);
}

void CameraSession::Answered(const DeviceRecord& record, const std::string& text)
{
    if (listener)
        listener->Answered(record, text);
}

CameraRow CameraSession::Row(int row) const
{
    CameraRow out;
    if (row < 0 || static_cast<size_t>(row) >= table.records.size())
        return out;
    const DeviceRecord& record = *table.records[static_cast<size_t>(row)];
    static const std::array<std::string, kDeviceColumns> kNoCells{};
    // A record whose row has no cells yet reads empty texts from the shared empty array.
    const auto& c = static_cast<size_t>(row) < cells.size() ? cells[static_cast<size_t>(row)] : kNoCells;
    out.row = row;
    out.address = c[kColumnAddress];
    out.kind = c[kColumnKind];
    out.model = c[kColumnModel];
    out.serialNo = FieldText(record.entry.serialNo);
    out.cloudId = c[kColumnCloudId];
    out.uuid = FieldText(record.entry.uuid);
    out.isNvr = record.isNvr != 0;
    out.online = record.online ? OnlineState::Online : OnlineState::Offline;
    // A valid 4G answer wins over noSim; with neither, sim stays Unknown.
    if (record.net4gValid) {
        out.sim = SimState::Iccid;
        out.iccid = FieldText(record.net4g.ICCID);
    } else if (record.noSim) {
        out.sim = SimState::NotSupported;
    }
    out.message = c[kColumnMessage];
    return out;
}

std::vector<CameraRow> CameraSession::Rows() const
{
    std::vector<CameraRow> out;
    out.reserve(table.records.size());
    for (size_t i = 0; i < table.records.size(); ++i)
        out.push_back(Row(static_cast<int>(i)));
    return out;
}

int CameraSession::RowOfSerial(const std::string& serialNo) const
{
    const DeviceRecord* record = table.records.FindBySerial(serialNo);
    return record ? record->row : -1;
}

std::shared_ptr<DeviceRecord> CameraSession::SetPlaying(int row)
{
    if (row < 0 || static_cast<size_t>(row) >= table.records.size()) {
        // An out-of-range row, -1 included, stops the preview as StopPlaying does and returns
        // null.
        playing.reset();
        table.SetPlaying(nullptr);
        return nullptr;
    }
    DeviceRecord* record = table.records[static_cast<size_t>(row)];
    table.SetPlaying(record);
    // The same camera at the same address keeps its copy: the preview does not restart.
    if (!playing || std::memcmp(&playing->entry, &record->entry, sizeof record->entry) != 0)
        playing = std::make_shared<DeviceRecord>(*record);
    return playing;
}
