#pragma once
// What the window asks of the partner service's client: a login or an upload pass run off its
// thread. The client (libcurl, its TLS and the JSON reader) lives in a module of its own,
// kestrel-partner.so, opened the first time a dealer logs in or uploads (OpenPartnerJobs): a
// session that never talks to the partner service never loads those libraries. The module
// gives one C entry point, kestrel_partner_jobs(post), returning a new PartnerWorker.

#include "cloud/ReportPass.h"
#include "outcome/Outcome.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* PARTNER_MODULE_FILE = "kestrel-partner.so";
// What the dealer reads when the module cannot be opened, before the loader's words in
// parentheses.
inline constexpr const char* PARTNER_MODULE_FAILED_TEXT = "无法加载合作方服务模块";

// Runs the partner requests of a login or an upload pass on a thread of its own, one request
// after the other. Every callback reaches the owner through `post`, which must hand the call
// over to the owner's thread (a queued call) and may be called from the worker's thread. All
// members are called on the owner's thread. Deleting it aborts the running request and waits
// for the thread; that takes about a second at most.
class PartnerJobs {
public:
    using Post = std::function<void(std::function<void()>)>;

    virtual ~PartnerJobs() = default;

    // True from a start until the worker hands over its last callback (which may still be
    // on its way to the owner's thread).
    virtual bool Busy() const = 0;

    // Each fails, and starts nothing, while a job runs, after Abort, or when no thread can be
    // made; the reason says which.
    virtual kestrel::Outcome StartLogin(PartnerSettings settings, std::string account, std::string password,
                                        std::function<void(const LoginOutcome&)> done) = 0;
    // onRow(index, outcome) for each camera reported (see RunReportPass), then done(stopped):
    // stopped is true when StopAfterCurrent, Cancel or Abort ended the pass early.
    virtual kestrel::Outcome StartUpload(PartnerSettings settings, std::vector<ReportItem> items,
                                         std::function<void(size_t index, const ReportOutcome&)> onRow,
                                         std::function<void(bool stopped)> done) = 0;

    // The upload pass starts no further camera; the running request ends normally.
    virtual void StopAfterCurrent() = 0;
    // The running request ends at once (within about a second) and the pass starts no further
    // camera. The camera whose report was cut short gets kCancelledReportText as its outcome;
    // cameras not reached get none. The worker takes the next job afterwards.
    virtual void Cancel() = 0;
    // The running request ends at once and nothing more is started, now or later; a report cut
    // short has no outcome.
    virtual void Abort() = 0;
};

extern "C" PartnerJobs* kestrel_partner_jobs(PartnerJobs::Post post);

// A new worker from the partner module, the module opened unless that was tried already. Fails
// with PARTNER_MODULE_FAILED_TEXT and, in parentheses, why, when it cannot be opened.
kestrel::Result<std::unique_ptr<PartnerJobs>> OpenPartnerJobs(PartnerJobs::Post post);
