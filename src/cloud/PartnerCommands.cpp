#include "cloud/PartnerCommands.h"

#include "cloud/PartnerJson.h"

LoginOutcome PartnerLogin(const PartnerSettings& settings, const std::string& account, const std::string& password,
                          TransferControl control)
{
    LoginOutcome out;
    std::string response;
    if (CHttpClient(settings, control).Login(account, password, response) != 0) {
        out.text = "登录失败：" + response;
        return out;
    }
    const PartnerAnswer answer = JudgePartnerAnswer(response);
    if (!answer.success) {
        out.text = "登录失败：" + answer.message;
        return out;
    }
    if (HasControlCharacters(answer.accessToken)) {
        out.text = "登录失败：the partner service sent an access token with control characters";
        return out;
    }
    out.loggedIn = true;
    out.accessToken = answer.accessToken;
    out.text = "登录成功";
    return out;
}

std::string ReportId(std::string_view cloudId)
{
    return cloudId.find('@') != std::string_view::npos ? std::string(cloudId) : std::string();
}

ReportOutcome PartnerReport(const PartnerSettings& settings, std::string_view cloudId, const std::string& sn,
                            const std::string& uuid, const std::string& iccid, TransferControl control)
{
    ReportOutcome out;
    const std::string id = ReportId(cloudId);
    if (id.empty() && iccid.empty()) {
        out.endsPass = true;
        out.text = "上传失败，p2pid 和 iccid 同时为空";
        return out;
    }
    std::string response;
    if (CHttpClient(settings, control).ReportDevice(id, uuid, sn, iccid, response) != 0) {
        out.text = "网络错误";
        return out;
    }
    const PartnerAnswer answer = JudgePartnerAnswer(response);
    out.text = answer.success ? "提交成功" : "上传失败：" + answer.message;
    return out;
}
