#include "cloud/ReportPass.h"

namespace {

bool IsSet(const std::atomic<bool>* flag) { return flag && flag->load(); }

} // namespace

size_t RunReportPass(const PartnerSettings& settings, const std::vector<ReportItem>& items, PassControl control,
                     const std::function<void(size_t index, const ReportOutcome& outcome)>& onOutcome)
{
    CurlShare share;  // without one (out of memory), each report connects afresh
    const TransferControl transfer{share.valid() ? &share : nullptr, control.abort};
    size_t delivered = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (IsSet(control.stop) || IsSet(control.abort))
            break;
        const ReportItem& item = items[i];
        const ReportOutcome outcome = PartnerReport(settings, item.camera, transfer);
        if (IsSet(control.abort))
            break;
        onOutcome(i, outcome);
        ++delivered;
        if (outcome.endsPass)
            break;
    }
    return delivered;
}
