#include "cloud/PartnerWorker.h"

#include <system_error>
#include <utility>

PartnerWorker::PartnerWorker(Post post) : post_(std::move(post)) {}

PartnerWorker::~PartnerWorker()
{
    Abort();
    if (thread_.joinable())
        thread_.join();
}

void PartnerWorker::Abort()
{
    abort_.store(true);
    stop_.store(true);
}

bool PartnerWorker::Start(std::function<void()> job)
{
    if (busy_.load() || abort_.load())
        return false;
    if (thread_.joinable())
        thread_.join();  // the previous job has posted its last callback and is ending
    stop_.store(false);
    busy_.store(true);
    try {
        thread_ = std::thread(std::move(job));
    } catch (const std::system_error&) {
        busy_.store(false);
        return false;
    }
    return true;
}

bool PartnerWorker::StartLogin(PartnerSettings settings, std::string account, std::string password,
                               std::function<void(const LoginOutcome&)> done)
{
    return Start([this, settings = std::move(settings), account = std::move(account),
                  password = std::move(password), done = std::move(done)] {
        const LoginOutcome outcome = PartnerLogin(settings, account, password, TransferControl{nullptr, &abort_});
        busy_.store(false);
        post_([done, outcome] { done(outcome); });
    });
}

bool PartnerWorker::StartUpload(PartnerSettings settings, std::vector<ReportItem> items,
                                std::function<void(size_t index, const ReportOutcome&)> onRow,
                                std::function<void(bool stopped)> done)
{
    return Start([this, settings = std::move(settings), items = std::move(items), onRow = std::move(onRow),
                  done = std::move(done)] {
        RunReportPass(settings, items, PassControl{&stop_, &abort_},
                      [&](size_t index, const ReportOutcome& outcome) {
                          post_([onRow, index, outcome] { onRow(index, outcome); });
                      });
        const bool stopped = stop_.load();
        busy_.store(false);
        post_([done, stopped] { done(stopped); });
    });
}
