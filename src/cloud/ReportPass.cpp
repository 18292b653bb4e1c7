#include "cloud/ReportPass.h"

#include "cloud/PartnerJson.h"

namespace {

bool IsSet(const std::atomic<bool>* flag) { return flag && flag->load(); }

} // namespace

size_t RunReportPass(const PartnerSettings& settings, const std::vector<ReportItem>& items, PassControl control,
                     const std::function<void(size_t index, const ReportOutcome& outcome)>& onOutcome)
{
    // The share outlives the handle that uses it. Without a kept handle (out of memory) each
    // report has its own, connecting afresh unless the share keeps the connection.
    CurlShare share;
    CurlEasy easy;
    PartnerAnswerReader reader;
    const TransferControl transfer{share.valid() ? &share : nullptr, control.abort, easy.valid() ? &easy : nullptr};
    size_t delivered = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (IsSet(control.stop) || IsSet(control.abort))
            break;
        const ReportItem& item = items[i];
        const ReportOutcome outcome = PartnerReport(settings, item.camera, transfer, reader);
        if (IsSet(control.abort))
            break;
        onOutcome(i, outcome);
        ++delivered;
        if (outcome.endsPass)
            break;
    }
    return delivered;
}
