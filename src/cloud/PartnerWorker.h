#pragma once

#include "cloud/ReportPass.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Runs the partner requests of a login or an upload pass on one worker thread, one request
// after the other, so the owner's thread stays free. Every callback reaches the owner through
// `post`, which must hand the call over to the owner's thread (a queued call) and may be
// called from the worker thread. All members are called on the owner's thread.
class PartnerWorker {
public:
    using Post = std::function<void(std::function<void()>)>;

    explicit PartnerWorker(Post post);
    // Aborts the running request and waits for the worker; that takes about a second at most.
    ~PartnerWorker();
    PartnerWorker(const PartnerWorker&) = delete;
    PartnerWorker& operator=(const PartnerWorker&) = delete;

    // True from a start until the worker hands over its last callback (which may still be
    // on its way to the owner's thread).
    bool Busy() const { return busy_.load(); }

    // Each returns false, and starts nothing, while a job runs or when no thread can be made.
    bool StartLogin(PartnerSettings settings, std::string account, std::string password,
                    std::function<void(const LoginOutcome&)> done);
    // onRow(index, outcome) for each camera reported (see RunReportPass), then done(stopped):
    // stopped is true when StopAfterCurrent or Abort ended the pass early.
    bool StartUpload(PartnerSettings settings, std::vector<ReportItem> items,
                     std::function<void(size_t index, const ReportOutcome&)> onRow,
                     std::function<void(bool stopped)> done);

    // The upload pass starts no further camera; the running request ends normally.
    void StopAfterCurrent() { stop_.store(true); }
    // The running request ends at once and nothing more is started, now or later.
    void Abort();

private:
    bool Start(std::function<void()> job);

    Post post_;
    std::thread thread_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> abort_{false};
};
