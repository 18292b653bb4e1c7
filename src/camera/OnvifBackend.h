#pragma once

// Other makers' cameras as a camera back end: a directed WS-Discovery Probe to each address of
// the `onvifTargets` setting (and the LAN multicast Probe where the dealer turned it on), then
// a login to each device found: its clock, its services, its facts and its scopes. The network
// work runs on one thread of its own; the session's thread only takes its results, within the
// deadlines it gives. A refused login is kept as a failure with its reason for the row's message.

#include "camera/CameraBackend.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "onvif/Discovery.h"
#include "onvif/OnvifDevice.h"

class OnvifBackend : public CameraBackend {
public:
    struct Settings {
        std::string targets;           // "address[:port],..." (the onvifTargets setting)
        std::string user = "admin";    // the default camera login
        std::string password;
        bool multicast = false;        // the LAN multicast Probe, a dealer's setting
        int probeWaitMs = 1500;        // answers to one Probe round are collected this long
        kestrel::onvif::DeviceOptions device;
    };

    // A device that answered the Probe but whose login or facts failed.
    struct Failure {
        std::string address;
        std::string deviceUrl;
        std::string reason;     // readable; IsLoginRefused(reason) for a refused login
    };

    OnvifBackend(CameraFactSink& sink, Settings settings);
    ~OnvifBackend() override;
    OnvifBackend(const OnvifBackend&) = delete;
    OnvifBackend& operator=(const OnvifBackend&) = delete;

    // The SDK's search targets are not ours: the ONVIF targets come with the settings.
    kestrel::Outcome Start(const std::string& sdkSearchTargets) override;
    void Stop() override;
    void StartSearch() override;
    void StopSearch() override;
    // Starts a Probe round unless one is still running.
    void Probe() override;
    size_t Poll(Clock::time_point deadline) override;
    bool WorkOff(Clock::time_point deadline) override;
    void DropPending() override;
    void DeliverEvents() override {}

    // The failures since the last call (on the session's thread).
    std::vector<Failure> TakeFailures();
    // The device type text the table reads kind and model from, from a device's scopes.
    static std::string DeviceTypeText(const std::vector<std::string>& scopes, const std::string& model);

private:
    void Run();
    void Round(std::uint64_t search);

    CameraFactSink& sink;
    Settings settings;
    std::vector<kestrel::onvif::DiscoveryTarget> targets;
    bool running = false;
    std::atomic<bool> cancel{false};  // ends the worker's calls in flight at Stop
    std::thread worker;

    std::mutex lock;                 // guards everything below
    std::condition_variable wake;
    bool stopping = false;
    bool roundWanted = false;
    bool roundBusy = false;
    bool searching = false;
    std::uint64_t search = 0;        // counts searches; a round's results for an older one go
    std::set<std::string> known;     // devices of this search already looked at
    std::deque<CameraFacts> done;    // from the worker, not yet polled
    std::vector<Failure> failures;

    std::deque<CameraFacts> pending; // polled, not yet merged (session's thread only)
};
