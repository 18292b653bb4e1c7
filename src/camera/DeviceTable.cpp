#include "camera/DeviceTable.h"

#include "camera/FirmwareUpgrade.h"
#include "camera/Network4GAnswer.h"
#include "sdk/QxNetSdk.h"
#include "win/CodePage.h"

#include <cstring>
#include <memory>
#include <utility>

DeviceTable::DeviceTable(DeviceTableListener& listener, DefaultLogin defaultLogin)
    : listener(listener), defaultLogin(std::move(defaultLogin))
{
}

void DeviceTable::Cell(const DeviceRecord& record, int column, const std::string& text, uint32_t colour)
{
    listener.CellChanged(record, column, text, colour);
}

void DeviceTable::Found(const _IPC_ENTRY_QX& seen)
{
    _IPC_ENTRY_QX entry = seen;
    RepairEntryTexts(entry);
    const std::string address = FieldText(entry.ipAddress);
    if (DeviceRecord* record = records.FindBySerial(FieldText(entry.serialNo))) {
        const bool moved = !SameAddress(FieldText(record->entry.ipAddress), address);
        if (moved)
            Cell(*record, kColumnAddress, address);
        // A camera another back end listed first is the SDK's from now on: logged into.
        if (moved || !record->sdkFound) {
            if (!record->sdkFound) {
                // The SDK's facts stand over another back end's.
                const std::string type = FieldText(entry.deviceType);
                record->isNvr = IsNvrType(type) ? 1 : 0;
                Cell(*record, kColumnKind, DeviceKindText(type));
                Cell(*record, kColumnModel, DeviceModelText(type));
                Cell(*record, kColumnCloudId, FieldText(entry.p2pId));
            }
            record->sdkFound = 1;
            Login(*record, entry);
        }
        record->entry = entry;
        return;
    }

    auto made = std::make_unique<DeviceRecord>();   // value-initialised: every field zero
    const std::string type = FieldText(entry.deviceType);
    made->entry = entry;
    made->row = static_cast<int32_t>(records.size());
    made->isNvr = IsNvrType(type) ? 1 : 0;
    made->sdkFound = 1;
    DeviceRecord& record = records.Add(std::move(made));
    listener.RowAdded(record);
    Cell(record, kColumnAddress, address);
    Cell(record, kColumnKind, DeviceKindText(type));
    Cell(record, kColumnModel, DeviceModelText(type));
    Cell(record, kColumnSerial, FieldText(entry.serialNo));
    Cell(record, kColumnCloudId, FieldText(entry.p2pId));
    Cell(record, kColumnState, kTextOffline);
    Login(record, entry);
}

namespace {

// Copies `text` into a fixed text field, cut on a character boundary with room for its NUL.
template <size_t N>
void SetField(char (&field)[N], const std::string& text)
{
    const std::string cut = win::CutUtf8(win::SanitizeUtf8(text), N - 1);
    std::memset(field, 0, N);
    std::memcpy(field, cut.data(), cut.size());
}

// A reason from the SDK or a camera, fit for a cell: valid UTF-8, one line, bounded.
std::string CellReason(const std::string& text)
{
    std::string line = win::SanitizeUtf8(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return win::CutUtf8(line, 200);
}

}  // namespace

void DeviceTable::Merge(const CameraFacts& facts)
{
    if (facts.serialNo.empty() || IsDecoderType(facts.deviceType))
        return;
    _IPC_ENTRY_QX entry{};
    SetField(entry.serialNo, facts.serialNo);
    // The key as the table holds it: a serial number cut to its field is another camera's.
    if (FieldText(entry.serialNo) != facts.serialNo)
        return;
    if (DeviceRecord* record = records.FindBySerial(facts.serialNo)) {
        if (record->entry.p2pId[0] == '\0' && !facts.cloudId.empty()) {
            SetField(record->entry.p2pId, facts.cloudId);
            Cell(*record, kColumnCloudId, FieldText(record->entry.p2pId));
        }
        return;
    }
    SetField(entry.p2pId, facts.cloudId);
    SetField(entry.deviceType, facts.deviceType);
    SetField(entry.ipAddress, facts.address);
    entry.port = facts.port;
    entry.mediaPort = facts.mediaPort;
    auto made = std::make_unique<DeviceRecord>();
    const std::string type = FieldText(entry.deviceType);
    made->entry = entry;
    made->row = static_cast<int32_t>(records.size());
    made->isNvr = IsNvrType(type) ? 1 : 0;
    DeviceRecord& record = records.Add(std::move(made));
    listener.RowAdded(record);
    Cell(record, kColumnAddress, FieldText(entry.ipAddress));
    Cell(record, kColumnKind, DeviceKindText(type));
    Cell(record, kColumnModel, DeviceModelText(type));
    Cell(record, kColumnSerial, FieldText(entry.serialNo));
    Cell(record, kColumnCloudId, FieldText(entry.p2pId));
    Cell(record, kColumnState, kTextOffline);
}

void DeviceTable::Login(DeviceRecord& record, const _IPC_ENTRY_QX& entry)
{
    if (record.loginOpen) {
        QX_NETSDK_IPC_Logout(record.loginHandle);
        record.loginOpen = 0;
        record.online = 0;
        records.SetHandle(record, 0);   // a closed handle must not catch another login's events
        waiting.erase(&record);
    }
    // The default login is asked for only for a camera whose entry carries none.
    DeviceCredentials fallback;
    if (entry.userName[0] == '\0' && defaultLogin)
        fallback = defaultLogin();
    const DeviceCredentials login = ChooseCredentials(entry, fallback.user, fallback.password);
    const std::string address = FieldText(entry.ipAddress);
    const long handle = QX_NETSDK_IPC_Login(address.c_str(), entry.port, login.user.c_str(), login.password.c_str());
    if (handle > 0) {
        records.SetHandle(record, static_cast<int>(handle));
        record.loginOpen = 1;
        waiting.insert(&record);
    }
}

void DeviceTable::OnStatusEvent(int handle, int event, const std::string& text)
{
    DeviceRecord* record = records.FindByHandle(handle);
    if (!record)
        return;
    switch (event) {
    case QX_EVENT_ONLINE:
        record->online = 1;
        if (loginFailShown.erase(record) && !record->upgradePending)
            Cell(*record, kColumnMessage, "");
        Cell(*record, kColumnState, kTextOnline);
        // Asked on every connection, so a reconnected camera refreshes its SIM columns.
        QX_NETSDK_IPC_SystemControl(record->loginHandle, 0, CMD_NETWORK_4G_STATUS, 0, "");
        OnUpgradeEvent(*record, QX_EVENT_ONLINE);
        break;
    case QX_EVENT_OFFLINE:
        // The camera refused the login: no answer will come until the SDK's retry passes.
        waiting.erase(record);
        record->online = 0;
        Cell(*record, kColumnState, kTextOffline);
        // The SDK's or the camera's reason (a refused login, no descriptor to connect with).
        if (!text.empty() && !record->upgradePending) {
            loginFailShown.insert(record);
            Cell(*record, kColumnMessage, std::string(kTextLoginFailed) + "(" + CellReason(text) + ")");
        }
        break;
    case QX_EVENT_DISCONNECTED:
        record->online = 0;
        Cell(*record, kColumnState, kTextOffline);
        break;
    case QX_EVENT_UPGRADE_PROGRESS:
    case QX_EVENT_UPGRADE_RECEIVED:
    case QX_EVENT_UPGRADE_FAILED:
        OnUpgradeEvent(*record, event);
        break;
    default:
        break;
    }
}

void DeviceTable::OnNetwork4GStatus(int handle, const char* text)
{
    DeviceRecord* record = records.FindByHandle(handle);
    if (!record)
        return;
    waiting.erase(record);
    const Net4GAnswer answer = ParseNetwork4GAnswer(text);
    switch (answer.kind) {
    case Net4GAnswerKind::NoElement:
        // Nothing to read: the row keeps what it had.
        break;
    case Net4GAnswerKind::OtherKind:
        record->net4gValid = 0;
        record->noSim = 1;
        Cell(*record, kColumnIccid, kTextNoSim);
        break;
    case Net4GAnswerKind::Network4G:
        record->net4g = answer.info;
        record->net4gValid = 1;
        record->noSim = 0;
        Cell(*record, kColumnIccid, FieldText(record->net4g.ICCID));
        break;
    }
    CheckUpgradeVersion(*record, FirmwareVersionOfAnswer(text));
    listener.Answered(*record, text ? text : "");
}

int DeviceTable::Upgrade(int index, const std::string& path)
{
    if (index < 0 || static_cast<size_t>(index) >= records.size())
        return -1;
    DeviceRecord& record = *records[static_cast<size_t>(index)];
    const auto watch = upgrades.find(&record);
    // A camera still uploading, or not logged in, is skipped without a word; one restarting
    // with the image it took, or one that took an image and never came back, says why.
    if (record.upgradePending) {
        if (watch != upgrades.end() && watch->second.received)
            Cell(record, kColumnMessage, kTextUpgradeSkipRestarting, kUpgradeOutcomeColour);
        return -1;
    }
    if (!record.loginOpen)
        return -1;
    if (QX_NETSDK_IPC_Upgrade(record.loginHandle, path.c_str()) != 0) {
        if (watch != upgrades.end() && watch->second.gaveUp)
            Cell(record, kColumnMessage, kTextUpgradeSkipOffline, kUpgradeOutcomeColour);
        return -1;
    }
    record.upgradePending = 1;
    UpgradeWatch started;
    if (const auto seen = firmwareSeen.find(&record); seen != firmwareSeen.end())
        started.versionBefore = seen->second;
    upgrades[&record] = started;
    Cell(record, kColumnMessage, kTextUpgradeStarted, kUpgradeProgressColour);
    return 0;
}

void DeviceTable::EndUpgrade(DeviceRecord& record, const char* text)
{
    record.upgradePending = 0;
    upgrades.erase(&record);
    Cell(record, kColumnMessage, text, kUpgradeOutcomeColour);
}

void DeviceTable::CheckUpgradeVersion(DeviceRecord& record, const std::string& version)
{
    if (version.empty())
        firmwareSeen.erase(&record);
    else
        firmwareSeen[&record] = version;
    const auto watch = upgrades.find(&record);
    if (watch == upgrades.end() || !watch->second.verifying || !record.upgradePending)
        return;
    // A camera that reports no version now is taken at its word that it restarted.
    EndUpgrade(record, !version.empty() && version == watch->second.versionBefore ? kTextUpgradeUnchanged
                                                                                   : kTextUpgradeDone);
}

void DeviceTable::CheckUpgrades(Clock::time_point now)
{
    for (auto& [record, watch] : upgrades) {
        if (!watch.received || watch.gaveUp || now < watch.deadline)
            continue;
        watch.gaveUp = true;
        watch.received = false;
        watch.verifying = false;
        record->upgradePending = 0;
        Cell(*record, kColumnMessage, kTextUpgradeNoReturn, kUpgradeOutcomeColour);
    }
}

size_t DeviceTable::UpgradesWaiting() const
{
    size_t n = 0;
    for (const auto& [record, watch] : upgrades)
        n += watch.received && !watch.gaveUp ? 1 : 0;
    return n;
}

std::string DeviceTable::FirmwareSeen(const DeviceRecord& record) const
{
    const auto seen = firmwareSeen.find(&record);
    return seen == firmwareSeen.end() ? std::string() : seen->second;
}

void DeviceTable::OnUpgradeEvent(DeviceRecord& record, int event)
{
    switch (event) {
    case QX_EVENT_UPGRADE_PROGRESS: {
        const long percent = QX_NETSDK_IPC_GetUpgradeProgress(record.loginHandle);
        // -1: the SDK knows no upload for the handle (it was closed meanwhile); no text.
        if (percent >= 0)
            Cell(record, kColumnMessage, UpgradeProgressText(percent), kUpgradeProgressColour);
        break;
    }
    case QX_EVENT_UPGRADE_RECEIVED:
        if (const auto watch = upgrades.find(&record); watch != upgrades.end() && record.upgradePending) {
            watch->second.received = true;
            watch->second.deadline = Clock::now() + upgradeRestartLimit;
        }
        Cell(record, kColumnMessage, kTextUpgradeReceived, kUpgradeOutcomeColour);
        break;
    case QX_EVENT_UPGRADE_FAILED:
        EndUpgrade(record, kTextUpgradeFailed);
        break;
    case QX_EVENT_ONLINE: {
        if (record.upgradePending != 1)
            break;
        const auto watch = upgrades.find(&record);
        if (watch != upgrades.end()) {
            // Online while the image still goes is no restart with it.
            if (!watch->second.received)
                break;
            // The camera said its version before: its next answer (asked for on this
            // connection) tells whether the new one runs.
            if (!watch->second.versionBefore.empty()) {
                watch->second.verifying = true;
                watch->second.deadline = Clock::now() + upgradeRestartLimit;
                break;
            }
        }
        // The first connection after an accepted upload: the camera restarted with it.
        EndUpgrade(record, kTextUpgradeDone);
        break;
    }
    default:
        break;
    }
}

bool DeviceTable::ReadChanged(long index, _IPC_ENTRY_QX& entry) const
{
    std::memset(&entry, 0, sizeof entry);
    if (QX_NETSDK_IPC_GetIPCInfo(index, &entry) != 0)
        return false;
    if (IsDecoderType(FieldText(entry.deviceType)))
        return false;
    RepairEntryTexts(entry);
    const DeviceRecord* record = records.FindBySerial(FieldText(entry.serialNo));
    return !record || std::memcmp(&record->entry, &entry, sizeof entry) != 0;
}

void DeviceTable::ForgetChanged()
{
    changed.clear();
    head = kept = looked = 0;
}

size_t DeviceTable::Poll(Clock::time_point deadline)
{
    // Everything changed since the last poll worked off to the end is listed again, so
    // entries still waiting from the last poll are superseded. The list holds indexes only;
    // the buffer is kept from poll to poll.
    ForgetChanged();
    const long count = QX_NETSDK_IPC_GetSearchIPCCount();
    if (count <= 0)
        return 0;
    entriesRead += uint64_t(count);
    changed.resize(size_t(count));
    uint64_t generation = 0;
    long n = QX_NETSDK_IPC_GetSearchIPCChanges(listedThrough, 0, changed.data(), count, &generation);
    if (n < 0)
        n = 0;
    // The table grew since the count: the rest follows from the last index on.
    while (n == long(changed.size())) {
        const long from = changed.back() + 1;
        changed.resize(changed.size() * 2);
        const long more = QX_NETSDK_IPC_GetSearchIPCChanges(listedThrough, from, changed.data() + n,
                                                            long(changed.size()) - n, nullptr);
        if (more <= 0)
            break;
        n += more;
    }
    changed.resize(size_t(n));
    pollGeneration = generation;

    // Entries equal to their record's would change nothing: they are passed over now, as
    // far as the time allows.
    _IPC_ENTRY_QX entry;
    while (looked < changed.size()) {
        const long index = changed[looked++];
        if (ReadChanged(index, entry))
            changed[kept++] = index;
        if (Clock::now() >= deadline)
            break;
    }
    if (Pending() == 0) {
        listedThrough = pollGeneration;
        ForgetChanged();
    }
    return Pending();
}

bool DeviceTable::WorkOff(Clock::time_point deadline)
{
    _IPC_ENTRY_QX entry;
    while (Pending() > 0) {
        // Those looked at come first: they precede the rest in the SDK's order.
        const long index = head < kept ? changed[head++] : changed[looked++];
        // Read again: the entry as the SDK has it now.
        if (ReadChanged(index, entry)) {
            ++entriesWorked;
            Found(entry);
        }
        if (Clock::now() >= deadline)
            break;
    }
    if (Pending() > 0)
        return false;
    // Every change the last poll listed is worked off: the next one lists only later ones.
    if (!changed.empty() || looked > 0) {
        listedThrough = pollGeneration;
        ForgetChanged();
    }
    return true;
}

void DeviceTable::DropPending()
{
    ForgetChanged();
}

void DeviceTable::CloseLogins()
{
    for (DeviceRecord* record : records) {
        if (record->loginOpen && record->loginHandle > 0)
            QX_NETSDK_IPC_Logout(record->loginHandle);
        record->loginOpen = 0;
        record->online = 0;
        records.SetHandle(*record, 0);
    }
    waiting.clear();
}

void DeviceTable::Clear()
{
    // The logins are closed first, so the SDK keeps no session that no record knows of;
    // their late events then find no record. The next poll lists the whole search list.
    ForgetChanged();
    listedThrough = 0;
    CloseLogins();
    playing = nullptr;
    loginFailShown.clear();
    upgrades.clear();
    firmwareSeen.clear();
    records.clear();
}
