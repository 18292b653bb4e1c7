/*
 * Runs the partner login and the device report, each through a fresh CHttpClient that serves its
 * one request. The transport result and the judged answer become an outcome with a fixed text.
 * Login fails on a transport error, on an unsuccessful answer, or on a token that holds control
 * characters.
 */
#include "cloud/PartnerCommands.h"

#include "cloud/PartnerJson.h"

LoginOutcome PartnerLogin(const PartnerSettings& settings, const std::string& account, const std::string& password,
                          TransferControl control)
{
    const HttpResult result = CHttpClient(settings, control).Login(account, password);
    if (!result)
        return LoginOutcome::Fail("登录失败：" + result.reason());
    const PartnerAnswer answer = JudgePartnerAnswer(result->body);
    if (!answer.success)
        return LoginOutcome::Fail("登录失败：" + answer.message);
    if (HasControlCharacters(answer.accessToken))
        return LoginOutcome::Fail("登录失败：the partner service sent an access token with control characters");
    return answer.accessToken;
}

std::string ReportId(std::string_view cloudId)
{
    // The cloud id is kept only when it holds '@': "abc@x" is sent as it is, while "abc" is sent
    // empty.
    return cloudId.find('@') != std::string_view::npos ? std::string(cloudId) : std::string();
}

ReportOutcome PartnerReport(const PartnerSettings& settings, const DeviceReport& camera, TransferControl control)
{
    PartnerAnswerReader reader;
    return PartnerReport(settings, camera, control, reader);
}

ReportOutcome PartnerReport(const PartnerSettings& settings, const DeviceReport& camera, TransferControl control,
                            PartnerAnswerReader& reader)
{
    ReportOutcome out;
    DeviceReport sent = camera;
    sent.id = ReportId(camera.id);
    // Nothing is sent when neither an id nor an iccid remains; endsPass marks this case, and
    // report.cpp records no journal event for it.
    if (sent.id.empty() && sent.iccid.empty()) {
        out.endsPass = true;
        out.text = "上传失败，p2pid 和 iccid 同时为空";
        return out;
    }
    const HttpResult result = CHttpClient(settings, control).ReportDevice(sent);
    if (!result) {
        // A transport failure leaves answered and accepted false.
        out.text = "网络错误";
        return out;
    }
    const PartnerAnswer answer = reader.Judge(result->body);
    out.answered = true;
    out.accepted = answer.success;
    out.text = answer.success ? "提交成功" : "上传失败：" + answer.message;
    return out;
}
