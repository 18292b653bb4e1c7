/*
 * Runs each login or upload pass as a job on one std::thread, with atomics shared between the
 * owner's thread and the job. Start refuses while busy_ is set or after abort_, joins the previous
 * thread, clears the stop, cancel and halt flags, and launches the job. Each job clears busy_
 * before posting its last callback through post_, so that callback may start the next job.
 * StopAfterCurrent, Cancel and Abort only set flags that the running request or RunReportPass
 * read.
 */
#include "cloud/PartnerWorker.h"

#include <system_error>
#include <utility>

PartnerWorker::PartnerWorker(Post post) : post_(std::move(post)) {}

PartnerWorker::~PartnerWorker()
{
    // Abort first, so the running request ends and the join below does not wait for a whole
    // report.
    Abort();
    if (thread_.joinable())
        thread_.join();
}

void PartnerWorker::Cancel()
{
    // cancel_ is stored before halt_, so a pass that sees halt_ set also sees cancel_ and gives
    // the cut report kCancelledReportText.
    cancel_.store(true);
    stop_.store(true);
    halt_.store(true);
}

void PartnerWorker::Abort()
{
    // abort_ is never cleared, so every later Start fails.
    abort_.store(true);
    stop_.store(true);
    halt_.store(true);
}

kestrel::Outcome PartnerWorker::Start(std::function<void()> job)
{
    if (abort_.load())
        return kestrel::Outcome::Fail("合作方请求已停止，不再接受新的请求");
    if (busy_.load())
        return kestrel::Outcome::Fail("上一个合作方请求仍在进行");
    // Joinable here means the last job already cleared busy_ and is only finishing its last post,
    // so the join is short.
    if (thread_.joinable())
        thread_.join();  // the previous job has posted its last callback and is ending
    // Flags are cleared before the thread exists, so a Cancel aimed at the last job does not stop
    // this one; busy_ is set first, so a second Start refuses.
    stop_.store(false);
    cancel_.store(false);
    halt_.store(false);
    busy_.store(true);
    try {
        thread_ = std::thread(std::move(job));
    } catch (const std::system_error& e) {
        busy_.store(false);
        return kestrel::Outcome::Fail(std::string("无法启动合作方请求的线程（") + e.what() + "）");
    }
    return kestrel::Outcome::Ok();
}

kestrel::Outcome PartnerWorker::StartLogin(PartnerSettings settings, std::string account, std::string password,
                                           std::function<void(const LoginOutcome&)> done)
{
    return Start([this, settings = std::move(settings), account = std::move(account),
                  password = std::move(password), done = std::move(done)] {
        // A login reads only halt_, so StopAfterCurrent has no effect on it.
        const LoginOutcome outcome = PartnerLogin(settings, account, password, TransferControl{nullptr, &halt_});
        busy_.store(false);
        post_([done, outcome] { done(outcome); });
    });
}

kestrel::Outcome PartnerWorker::StartUpload(PartnerSettings settings, std::vector<ReportItem> items,
                                            std::function<void(size_t index, const ReportOutcome&)> onRow,
                                            std::function<void(bool stopped)> done)
{
    return Start([this, settings = std::move(settings), items = std::move(items), onRow = std::move(onRow),
                  done = std::move(done)] {
        RunReportPass(settings, items, PassControl{&stop_, &halt_, &cancel_},
                      [&](size_t index, const ReportOutcome& outcome) {
                          post_([onRow, index, outcome] { onRow(index, outcome); });
                      });
        // stop_ is set by StopAfterCurrent, Cancel and Abort, so stopped is true for any of them;
        // a pass ended by endsPass gives false.
        const bool stopped = stop_.load();
        busy_.store(false);
        post_([done, stopped] { done(stopped); });
    });
}
