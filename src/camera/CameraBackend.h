#pragma once

// A camera back end: one way of finding cameras on the LAN and learning their facts (the
// maker's SDK today; other protocols later). The camera session drives every back end from
// one thread on one schedule; the device table merges what they report by serial number,
// one row per camera. A back end's own threads only queue their news for that thread.

#include "outcome/Outcome.h"

#include <chrono>
#include <cstddef>
#include <string>

// What a back end learnt of one camera. The serial number is the key: facts without one
// are dropped.
struct CameraFacts {
    std::string serialNo;
    std::string address;      // numeric IPv4
    std::string deviceType;   // the camera's type text; decoders ("DEC") never become rows
    std::string cloudId;      // empty when unknown
    int port = 0;             // control port, 0 when unknown
    int mediaPort = 0;        // media port, 0 when unknown
};

// Where a back end reports facts: the device table.
class CameraFactSink {
public:
    virtual ~CameraFactSink() = default;
    virtual void Merge(const CameraFacts& facts) = 0;
};

class CameraBackend {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~CameraBackend() = default;

    // Brings the back end up with where its search looks ("host:port,..."; empty: its own
    // default). On failure nothing of it is left running and the reason says why.
    virtual kestrel::Outcome Start(const std::string& searchTargets) = 0;
    // Ends everything it runs; no news arrives afterwards. Idempotent.
    virtual void Stop() = 0;

    // A new search: what an earlier one found is forgotten.
    virtual void StartSearch() = 0;
    virtual void StopSearch() = 0;
    // Asks the LAN who is there (the probe timer).
    virtual void Probe() = 0;
    // Collects what the search found (the poll timer), as far as `deadline` allows;
    // returns how many finds wait for WorkOff.
    virtual size_t Poll(Clock::time_point deadline) = 0;
    // Reports waiting finds until `deadline`; true when none wait.
    virtual bool WorkOff(Clock::time_point deadline) = 0;
    // Forgets finds not yet reported (the search stopped).
    virtual void DropPending() = 0;
    // Handles the news its threads queued since the last call.
    virtual void DeliverEvents() = 0;
};
