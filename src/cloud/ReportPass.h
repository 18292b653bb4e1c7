#pragma once

#include "cloud/PartnerCommands.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One camera of an upload pass: its row in the device list and the texts it is reported with,
// copied from its record when the pass starts.
struct ReportItem {
    int row = -1;
    DeviceReport camera;  // id: the cloud id as stored; the "@" rule is applied when it is reported
};

struct PassControl {
    const std::atomic<bool>* stop = nullptr;    // once set, no further camera is started
    const std::atomic<bool>* abort = nullptr;   // once set, the running request ends as well
    const std::atomic<bool>* cancel = nullptr;  // set with abort: the dealer cancelled, and the
                                                // report cut short says so (kCancelledReportText)
};

// The row text of a report that was cut short because the dealer cancelled the pass.
inline constexpr const char* kCancelledReportText = "已取消上传";

// Reports the cameras one after the other, never in parallel, in the given order. The
// reports of one pass go over one kept handle (reset before each report, so nothing one
// request set reaches the next) and share its connection and TLS session, so a pass of
// hundreds of cameras does not pay a handshake or a handle's set-up for each. onOutcome(index, outcome) follows each report that ran to its end; the pass
// ends after an outcome with endsPass, or before the next camera once stop or abort is set
// (a report ended by abort has no outcome, unless cancel is set as well: then its outcome is
// kCancelledReportText, and the pass ends). Returns how many outcomes were delivered.
size_t RunReportPass(const PartnerSettings& settings, const std::vector<ReportItem>& items, PassControl control,
                     const std::function<void(size_t index, const ReportOutcome& outcome)>& onOutcome);
