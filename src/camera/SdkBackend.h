#pragma once

// The maker's SDK as a camera back end: its start-up and shutdown, its search, and the
// callback inbox. The SDK's threads only queue what they receive here; DeliverEvents hands
// it to the device table on the session's thread. The SDK is process-wide: one SdkBackend
// is up at a time.

#include "camera/CameraBackend.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class DeviceTable;

// One piece of news from the SDK: a status event or an answer, with what the table reads of
// it. Raw events (23) carry nothing: nothing reads them.
struct SdkEvent {
    bool answer = false;   // false: a status event
    long handle = 0;
    long code = 0;         // the event, or the answer's command
    std::string text;      // the event's reason or the answer's text, at most kMaxText bytes
};

class SdkBackend : public CameraBackend {
public:
    // Texts longer than this are cut: the longest answer a camera is taken at its word for.
    static constexpr size_t kMaxText = 10239;

    explicit SdkBackend(DeviceTable& table);
    ~SdkBackend() override;
    SdkBackend(const SdkBackend&) = delete;
    SdkBackend& operator=(const SdkBackend&) = delete;

    // Called on an SDK thread whenever news is queued and the inbox was empty (at most once
    // until DeliverEvents runs): the owner wakes its thread. Set before Start.
    void SetWakeup(std::function<void()> wake) { wakeup = std::move(wake); }

    kestrel::Outcome Start(const std::string& searchTargets) override;
    void Stop() override;
    void StartSearch() override;
    void StopSearch() override;
    void Probe() override;
    size_t Poll(Clock::time_point deadline) override;
    bool WorkOff(Clock::time_point deadline) override;
    void DropPending() override;
    void DeliverEvents() override;

    bool Running() const { return running; }

    // What the SDK's callbacks do; thread-safe. Also how a test hands in news of its own.
    void QueueStatus(long handle, long event, const char* data);
    void QueueAnswer(long handle, long command, const char* data);
    // The news queued and not yet delivered.
    size_t Queued() const;

private:
    static long StatusCallback(long handle, long event, const char* data, void* user);
    static long AnswerCallback(long handle, long reserved, long command, const char* data, void* user);
    void Push(SdkEvent event);

    DeviceTable& table;
    bool running = false;
    std::function<void()> wakeup;
    mutable std::mutex lock;
    std::deque<SdkEvent> inbox;
};
