#pragma once

// The device list without a window: the search drives the device table (the rules the main
// window follows) and its changes fill a table of texts, one row per camera. The SDK
// is process-wide, so at most one HeadlessDiscovery runs at a time, and never beside a
// main window. Used from one thread; the SDK's callbacks only queue what they receive.

#include "camera/CameraRules.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

enum class SimState { Unknown, Iccid, NotSupported };

struct DiscoveredCamera {
    std::string address;
    std::string kind;        // "NVR" or "IPC"
    std::string model;
    std::string serialNo;
    std::string cloudId;
    SimState sim = SimState::Unknown;
    std::string iccid;       // after the cut rule; empty unless sim is Iccid
    bool online = false;

    // The list's SIM column: the ICCID, "不支持SIM卡", or empty while unknown.
    std::string SimText() const;
};

class HeadlessDiscovery {
public:
    // `defaults`: the login for cameras whose search entry names none.
    explicit HeadlessDiscovery(DeviceCredentials defaults);
    ~HeadlessDiscovery();
    HeadlessDiscovery(const HeadlessDiscovery&) = delete;
    HeadlessDiscovery& operator=(const HeadlessDiscovery&) = delete;

    // Brings the SDK up and starts searching `targets` ("host:port,..."; empty: the SDK's
    // default). Returns an empty string, or a readable error with nothing left running.
    std::string Start(const std::string& targets);
    // One turn of work: a probe every second, the search results every 500 ms, and the
    // events and answers that arrived. Call it often (every few tens of milliseconds).
    void Step();
    // True once the list is settled: at least two polls ran, the last one brought no new
    // camera, and every camera's 4G answer or login refusal has arrived.
    bool Settled() const;
    // Logs out every camera and shuts the SDK down; idempotent.
    void Stop();

    // The cameras in the order they were first seen.
    std::vector<DiscoveredCamera> Cameras() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
