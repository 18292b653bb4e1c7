// The partner module's one entry point: a new worker over the partner service's client.
#include "cloud/PartnerWorker.h"

#include <new>
#include <utility>

extern "C" __attribute__((visibility("default"))) PartnerJobs* kestrel_partner_jobs(PartnerJobs::Post post)
{
    return new (std::nothrow) PartnerWorker(std::move(post));
}
