#include "cloud/ReportPass.h"

#include "cloud/PartnerJson.h"

namespace {

bool IsSet(const std::atomic<bool>* flag) { return flag && flag->load(); }

} // namespace

size_t RunReportPass(const PartnerSettings& settings, const std::vector<ReportItem>& items, PassControl control,
                     const std::function<void(size_t index, const ReportOutcome& outcome)>& onOutcome)
{
    // The kept handle holds the pass's connection and TLS session itself. Only without one (out
    // of memory) does each report get its own handle, and then the share keeps the connection
    // between them; the share outlives every handle that uses it.
    CurlShare share;
    CurlEasy easy;
    PartnerAnswerReader reader;
    TransferControl transfer{nullptr, control.abort, nullptr};
    if (easy.valid())
        transfer.easy = &easy;
    else if (share.valid())
        transfer.share = &share;
    size_t delivered = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (IsSet(control.stop) || IsSet(control.abort))
            break;
        const ReportItem& item = items[i];
        const ReportOutcome outcome = PartnerReport(settings, item.camera, transfer, reader);
        if (IsSet(control.abort)) {
            // An answer that came as the dealer cancelled is shown as it is; a report cut
            // short says it was cancelled.
            if (IsSet(control.cancel)) {
                onOutcome(i, outcome.answered ? outcome : ReportOutcome{false, false, false, kCancelledReportText});
                ++delivered;
            }
            break;
        }
        onOutcome(i, outcome);
        ++delivered;
        if (outcome.endsPass)
            break;
    }
    return delivered;
}
