#pragma once

// The camera session: owns the camera back ends (the SDK's among them), their start-up and
// shutdown, the probe and poll schedule, the callback inbox and the device table. The main
// window, kestrel-cli and the tests all drive it: the window from its timers and posted
// messages, the others from their own loops through Step. Used from one thread; the back
// ends' threads only queue news and call the wake-up.
//
// Readers get values: a row snapshot per camera, with its online and SIM state as enums.

#include "camera/CameraBackend.h"
#include "camera/DeviceTable.h"

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class SdkBackend;

enum class OnlineState { Offline, Online };
enum class SimState { Unknown, Iccid, NotSupported };

// One row of the device list as it stands.
struct CameraRow {
    int row = -1;
    std::string address;
    std::string kind;        // "NVR" or "IPC"
    std::string model;
    std::string serialNo;
    std::string cloudId;
    std::string uuid;
    bool isNvr = false;
    OnlineState online = OnlineState::Offline;
    SimState sim = SimState::Unknown;
    std::string iccid;       // as the list shows it; empty unless sim is Iccid
    std::string message;     // the message column

    // The list's SIM column: the ICCID, "不支持SIM卡", or empty while unknown.
    std::string SimText() const;
    // The list's state column: "在线" or "离线".
    const char* StateText() const;
};

// When the session probes and polls during a search. The window's timing is the default:
// one probe a second, the first poll after 2 s, then one every 4 s.
struct SessionSchedule {
    std::chrono::milliseconds probe{1000};
    std::chrono::milliseconds firstPoll{2000};
    std::chrono::milliseconds poll{4000};
};

class CameraSession : private DeviceTableListener {
public:
    using Clock = std::chrono::steady_clock;
    using DefaultLogin = DeviceTable::DefaultLogin;

    // `listener` (may be null) hears of every row and cell as the table changes them.
    // `defaultLogin` is asked for the login of a camera whose search entry names none.
    CameraSession(DeviceTableListener* listener, DefaultLogin defaultLogin, SessionSchedule schedule = {});
    // Stops the session.
    ~CameraSession() override;
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Adds a back end beside the SDK's; before Start. It reports its finds to Table().
    void AddBackend(std::unique_ptr<CameraBackend> backend);
    // Called on a back end's thread when news waits for DeliverEvents; set before Start.
    void SetWakeup(std::function<void()> wake);

    // Brings every back end up, searching `searchTargets` ("host:port,..."; empty: the
    // SDK's default). A failure says why and leaves nothing running.
    kestrel::Outcome Start(const std::string& searchTargets);
    // Logs out every camera and ends every back end; the rows stay. Idempotent.
    void Stop();
    bool Started() const { return started; }

    // A new search: the rows go (their logins closed), the back ends search afresh, and the
    // schedule starts over (a probe now, the first poll after schedule.firstPoll).
    void StartSearch(Clock::time_point now = Clock::now());
    // Ends the search; finds not yet rows are dropped, the rows stay.
    void StopSearch();
    bool Searching() const { return searching; }
    const SessionSchedule& Schedule() const { return schedule; }

    // The steps of the schedule, for a driver with timers of its own (the window).
    void Probe();
    // Collects the back ends' finds; returns how many wait for WorkOff.
    size_t Poll(Clock::time_point deadline);
    // Turns waiting finds into rows until `deadline`; true when none wait.
    bool WorkOff(Clock::time_point deadline);
    size_t Pending() const { return table.Pending(); }
    // Hands the news the back ends queued to the table.
    void DeliverEvents();

    // One turn for a driver without timers: the probe and the poll when due (a poll's finds
    // are worked off at once), then the news that arrived. Call it every few tens of ms.
    void Step(Clock::time_point now = Clock::now());
    // Polls that ran in this search, and whether the last one brought a new row.
    int Polls() const { return polls; }
    // True once the list is settled: two polls ran, the last brought no new camera, and
    // every camera's 4G answer or login refusal has arrived.
    bool Settled() const;

    // The rows as values, in row order; one row; the row of a serial number (-1: none).
    std::vector<CameraRow> Rows() const;
    CameraRow Row(int row) const;
    int RowOfSerial(const std::string& serialNo) const;

    // The camera the preview plays: a copy of its record taken when the preview opened,
    // held here so that a new search, which discards the records, leaves it intact.
    // Choosing the camera already held keeps the same copy. Null row or out of range: none.
    std::shared_ptr<DeviceRecord> SetPlaying(int row);
    std::shared_ptr<DeviceRecord> Playing() const { return playing; }
    void StopPlaying()
    {
        playing.reset();
        table.SetPlaying(nullptr);
    }

    DeviceTable& Table() { return table; }
    const DeviceTable& Table() const { return table; }
    SdkBackend& Sdk() { return *sdk; }

private:
    void RowAdded(const DeviceRecord& record) override;
    void CellChanged(const DeviceRecord& record, int column, const std::string& text, uint32_t colour) override;
    void Answered(const DeviceRecord& record, const std::string& text) override;

    DeviceTableListener* listener;
    SessionSchedule schedule;
    DeviceTable table;
    SdkBackend* sdk = nullptr;                               // owned by backends
    std::vector<std::unique_ptr<CameraBackend>> backends;    // the SDK's first
    std::vector<std::array<std::string, kDeviceColumns>> cells;   // row i's texts
    std::shared_ptr<DeviceRecord> playing;
    bool started = false;
    bool searching = false;
    int polls = 0;
    bool lastPollBroughtNew = true;
    Clock::time_point nextProbe{};
    Clock::time_point nextPoll{};
};
