/*
 * Turns the SDK's real-play state and reason codes into Chinese preview text. It also checks that
 * a camera address is a numeric IP address before it names a snapshot folder.
 */
#include "camera/PreviewRules.h"

#include "sdk/QxNetSdk.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

const char* ReasonText(long reason)
{
    switch (reason) {
    case QX_REAL_PLAY_BAD_REQUEST: return "摄像机地址或端口无效";
    case QX_REAL_PLAY_UNREACHABLE: return "无法连接摄像机";
    case QX_REAL_PLAY_NO_ANSWER: return "摄像机没有应答";
    case QX_REAL_PLAY_LOGIN_REFUSED: return "摄像机拒绝登录,用户名或密码错误";
    case QX_REAL_PLAY_BUSY: return "摄像机观看人数已满";
    case QX_REAL_PLAY_WRONG_DEVICE: return "该地址上的设备不是搜索到的摄像机";
    case QX_REAL_PLAY_BAD_ANSWER: return "摄像机的数据无法识别";
    case QX_REAL_PLAY_CLOSED: return "摄像机关闭了视频流";
    case QX_REAL_PLAY_SILENT: return "摄像机停止发送视频";
    case QX_REAL_PLAY_NO_RESOURCES: return "系统资源不足";
    default: return "未知原因";
    }
}

}  // namespace

std::string PreviewStateText(long state, long reason, const std::string& sdkWords)
{
    std::string text;
    // Only the failed and ended states produce text. Every other state yields an empty string.
    if (state == QX_REAL_PLAY_FAILED)
        text = "无法打开视频: ";
    else if (state == QX_REAL_PLAY_ENDED)
        text = "视频已中断: ";
    else
        return {};
    text += ReasonText(reason);
    // The SDK's words are cut to 200 bytes, and bytes outside printable ASCII become spaces. For
    // example, "timeout\r\n" becomes "timeout  ".
    std::string words = sdkWords.substr(0, 200);
    for (char& c : words)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = ' ';
    if (!words.empty())
        text += " (" + words + ")";
    return text;
}

bool IsSnapshotFolderName(const std::string& address)
{
    // Empty or overlong texts are refused before parsing. inet_pton returns 1 only when the whole
    // text is a numeric address of that family, so a path or host name fails both tests.
    if (address.empty() || address.size() >= INET6_ADDRSTRLEN)
        return false;
    in_addr v4;
    in6_addr v6;
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}
