#pragma once

#include "cloud/CHttpClient.h"

#include <string>
#include <string_view>

// The partner login and the report of one camera, as the operator sees their outcomes.
// Each runs on the caller's thread and blocks until its request ends.

// What the operator reads of an accepted login.
inline constexpr const char* kLoginSucceededText = "登录成功";

// An accepted login: data.accessToken (may be empty); refused or failed: "登录失败：" and
// the reason.
using LoginOutcome = kestrel::Result<std::string>;

// One login request with a fresh client. An accepted login whose token holds control
// characters counts as failed: the token would go into a header line.
LoginOutcome PartnerLogin(const PartnerSettings& settings, const std::string& account, const std::string& password,
                          TransferControl control = {});

// The id a camera is reported under: its cloud id when that holds an "@", else empty.
std::string ReportId(std::string_view cloudId);

struct ReportOutcome {
    bool endsPass = false;  // the camera has neither id nor ICCID: nothing after it is reported
    bool answered = false;  // the partner service answered: text holds its verdict
    bool accepted = false;  // ... and its verdict was `success` ("提交成功")
    std::string text;       // the row text
};

// Reports one camera with a fresh client. camera.id is the cloud id as stored: it is sent
// through ReportId.
ReportOutcome PartnerReport(const PartnerSettings& settings, const DeviceReport& camera, TransferControl control = {});

class PartnerAnswerReader;
// The same with the answer read by the caller's reader, kept for the reports of a pass.
ReportOutcome PartnerReport(const PartnerSettings& settings, const DeviceReport& camera, TransferControl control,
                            PartnerAnswerReader& reader);
