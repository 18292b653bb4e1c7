#pragma once

#include "cloud/PartnerJobs.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The partner module's PartnerJobs: one worker thread at a time. Tests and the command line
// use it directly; the window reaches it through OpenPartnerJobs.
class PartnerWorker final : public PartnerJobs {
public:
    explicit PartnerWorker(Post post);
    ~PartnerWorker() override;
    PartnerWorker(const PartnerWorker&) = delete;
    PartnerWorker& operator=(const PartnerWorker&) = delete;

    bool Busy() const override { return busy_.load(); }
    kestrel::Outcome StartLogin(PartnerSettings settings, std::string account, std::string password,
                                std::function<void(const LoginOutcome&)> done) override;
    kestrel::Outcome StartUpload(PartnerSettings settings, std::vector<ReportItem> items,
                                 std::function<void(size_t index, const ReportOutcome&)> onRow,
                                 std::function<void(bool stopped)> done) override;
    void StopAfterCurrent() override { stop_.store(true); }
    void Cancel() override;
    void Abort() override;

private:
    kestrel::Outcome Start(std::function<void()> job);

    Post post_;
    std::thread thread_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stop_{false};     // no further camera
    std::atomic<bool> halt_{false};     // the running request ends (Cancel and Abort)
    std::atomic<bool> cancel_{false};   // the halt was a cancel: the cut report says so
    std::atomic<bool> abort_{false};    // for good: nothing more is started
};
