// The program's side of the partner module: opened on first use, from the program's module
// folder only, and never closed.
#include "cloud/PartnerJobs.h"

#include "module/OwnModule.h"

#include <mutex>

namespace {

struct Loaded {
    std::once_flag once;
    decltype(&kestrel_partner_jobs) entry = nullptr;
    std::string error;  // why the module could not be opened
};

Loaded& State()
{
    static Loaded state;
    return state;
}

void Open(Loaded& state)
{
    kestrel::Result<void*> module = modules::OpenOwnModule(PARTNER_MODULE_FILE);
    kestrel::Result<void*> entry = module ? modules::ModuleSymbol(*module, "kestrel_partner_jobs") : module;
    if (!entry) {
        state.error = std::string(PARTNER_MODULE_FAILED_TEXT) + "（" + entry.reason() + "）";
        return;
    }
    state.entry = reinterpret_cast<decltype(&kestrel_partner_jobs)>(*entry);
}

}  // namespace

kestrel::Result<std::unique_ptr<PartnerJobs>> OpenPartnerJobs(PartnerJobs::Post post)
{
    Loaded& state = State();
    std::call_once(state.once, [&state] { Open(state); });
    if (!state.entry)
        return kestrel::Outcome::Fail(state.error);
    std::unique_ptr<PartnerJobs> jobs(state.entry(std::move(post)));
    if (!jobs)
        return kestrel::Outcome::Fail(std::string(PARTNER_MODULE_FAILED_TEXT) + "（out of memory）");
    return jobs;
}
