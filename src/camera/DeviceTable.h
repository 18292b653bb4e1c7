#pragma once

// The device list's rules, without a window: search entries become records (one per serial
// number), each record is logged into, and the SDK's status events and 4G answers keep it
// current; firmware uploads are started and followed. The owner turns the changes it hears
// of (a row added, a cell changed) into its own cells: the main window into its list,
// kestrel-cli into its table. Used from one thread; the SDK's callbacks only hand their
// events over to that thread. The SDK must be up while records are found or cleared.

#include "camera/CameraBackend.h"
#include "camera/CameraRules.h"
#include "camera/DeviceRecords.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The device list's columns.
enum DeviceColumn : int {
    kColumnAddress = 0,
    kColumnKind = 1,
    kColumnModel = 2,
    kColumnSerial = 3,
    kColumnCloudId = 4,
    kColumnIccid = 5,
    kColumnState = 6,
    kColumnMessage = 7,
};
inline constexpr int kDeviceColumns = 8;
// Every ordinary text of the list is grey.
inline constexpr uint32_t kTextColour = 0xFFDCDCDC;

class DeviceTableListener {
public:
    virtual ~DeviceTableListener() = default;
    // A new record took row record.row, the next row; its first cells follow as changes.
    virtual void RowAdded(const DeviceRecord& record) = 0;
    virtual void CellChanged(const DeviceRecord& record, int column, const std::string& text, uint32_t colour) = 0;
    // A 4G status answer was taken into the record (after its cells changed).
    virtual void Answered(const DeviceRecord& /*record*/, const std::string& /*text*/) {}
};

class DeviceTable : public CameraFactSink {
public:
    using Clock = std::chrono::steady_clock;
    // The login of cameras whose search entry names none; asked only for such a camera.
    using DefaultLogin = std::function<DeviceCredentials()>;

    DeviceTable(DeviceTableListener& listener, DefaultLogin defaultLogin);
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // A search entry: a new serial number becomes a record and a row and is logged into; a
    // known one is refreshed, and logged into again when its address changed.
    void Found(const _IPC_ENTRY_QX& entry);
    // The login step: closes the record's open login, then logs in with the entry's login
    // (or the default login when the entry names no user). A refused call changes nothing.
    void Login(DeviceRecord& record, const _IPC_ENTRY_QX& entry);
    // Another back end's facts: a new serial number becomes a record and a row, without a
    // login until the SDK's search lists it too; a known one gets the cloud id it lacked.
    void Merge(const CameraFacts& facts) override;
    // A status event of the SDK for a login handle; one for no record is dropped. A login
    // that could not be made (event 5 with a reason) says why in the message column.
    void OnStatusEvent(int handle, int event, const std::string& text = {});
    // A 4G status answer (command 1037) for a login handle.
    void OnNetwork4GStatus(int handle, const char* text);

    // Starts uploading firmware to the camera of record `index`: 0 when the SDK took it, -1
    // for no such record, a camera not logged in or still upgrading, or a refusal. A camera
    // restarting with an image it took, or one that took an image and never came back, is
    // skipped with the reason in its row; other skips leave the row as it is.
    int Upgrade(int index, const std::string& path);
    // The message column following an upload: events 54, 14 and 15, and event 4 after the
    // online handling. The first connection after an accepted upload ends it; when the camera
    // reported its firmware version before the upload, the end waits for its next 4G answer,
    // and the upgrade succeeded only if the version there differs.
    void OnUpgradeEvent(DeviceRecord& record, int event);
    // How long a camera that took an image may take to come back online and report its
    // version; after that its row says the wait was given up.
    void SetUpgradeRestartLimit(std::chrono::milliseconds limit) { upgradeRestartLimit = limit; }
    // Gives up the waits that have passed the limit. The owner calls it now and then while
    // UpgradesWaiting() is not 0.
    void CheckUpgrades(Clock::time_point now = Clock::now());
    // Cameras that took an image and are not back yet.
    size_t UpgradesWaiting() const;
    // The firmware version the record's last 4G answer named; empty when it named none.
    std::string FirmwareSeen(const DeviceRecord& record) const;

    // How long a poll may hold its thread before the rest of its work waits for WorkOff.
    static constexpr std::chrono::milliseconds kPollBudget{15};

    // Asks the SDK which search entries were added or changed since the last poll that was
    // worked off to the end (one call, indexes only), then looks at them in the SDK's order
    // until `deadline`: entries that are new or differ from their record wait to be worked
    // off; decoder devices and unreadable indexes are skipped; what a poll had no time to
    // look at waits too and is looked at by WorkOff. Entries still waiting from the last
    // poll are superseded (this poll lists them again). Returns how many wait now.
    size_t Poll(Clock::time_point deadline);
    size_t Poll() { return Poll(Clock::now() + kPollBudget); }
    // Works off waiting entries in the SDK's order until `deadline`, each read from the SDK
    // as it is then; true when none wait.
    bool WorkOff(Clock::time_point deadline);
    // Forgets the entries still waiting (the search stopped); the next poll lists them again.
    void DropPending();
    size_t Pending() const { return (kept - head) + (changed.size() - looked); }

    // Closes every open login; the records stay, without logins.
    void CloseLogins();
    // Closes every open login and discards the records and the entries still waiting; the
    // owner empties its rows. Whatever holds a record (a preview) lets go of it before.
    void Clear();

    // Records whose login is up or under way and whose 4G answer or login refusal has not
    // arrived yet.
    size_t Waiting() const { return waiting.size(); }
    // Entries the polls went over so far (the SDK compares each one's change number), and
    // those that were new or changed and were worked on.
    uint64_t EntriesRead() const { return entriesRead; }
    uint64_t EntriesWorked() const { return entriesWorked; }

    // The record the preview plays, or nullptr; cleared with the records.
    DeviceRecord* Playing() const { return playing; }
    void SetPlaying(DeviceRecord* record) { playing = record; }

    DeviceRecords records;

private:
    void Cell(const DeviceRecord& record, int column, const std::string& text, uint32_t colour = kTextColour);

    // An upload the table started, from the start until its outcome (and a given-up wait
    // until the next upload, so that a second one can say why it is skipped).
    struct UpgradeWatch {
        std::string versionBefore;   // the firmware the camera reported before, or ""
        bool received = false;       // event 14: the camera took the image and restarts
        bool verifying = false;      // back online; its next 4G answer tells the version
        bool gaveUp = false;         // it did not come back in time
        Clock::time_point deadline{};
    };
    void EndUpgrade(DeviceRecord& record, const char* text);
    void CheckUpgradeVersion(DeviceRecord& record, const std::string& version);

    DeviceTableListener& listener;
    DefaultLogin defaultLogin;
    std::unordered_map<DeviceRecord*, UpgradeWatch> upgrades;
    std::unordered_map<const DeviceRecord*, std::string> firmwareSeen;  // of the last 4G answer
    std::chrono::milliseconds upgradeRestartLimit{10 * 60 * 1000};
    // Reads the entry at `index` into `entry`, repaired; false for an unreadable index, a
    // decoder device or an entry equal to its record's.
    bool ReadChanged(long index, _IPC_ENTRY_QX& entry) const;
    void ForgetChanged();

    // The indexes the last poll listed, ascending. [head, kept) were looked at and wait to
    // be worked off; [looked, end) wait to be looked at; [kept, looked) were needless.
    std::vector<long> changed;
    size_t head = 0, kept = 0, looked = 0;
    uint64_t listedThrough = 0;   // the SDK's change number every change up to was worked off
    uint64_t pollGeneration = 0;  // the change number of the last poll's list
    std::unordered_set<const DeviceRecord*> waiting;
    std::unordered_set<const DeviceRecord*> loginFailShown;   // message column tells a failed login
    DeviceRecord* playing = nullptr;
    uint64_t entriesRead = 0;
    uint64_t entriesWorked = 0;
};
