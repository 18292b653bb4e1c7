// The preview's window-free rules: what it says about a stream, and which camera
// addresses may name a snapshot folder.
#include "camera/PreviewRules.h"
#include "sdk/QxNetSdk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the preview says about a stream's news: the reason in Chinese, then the SDK's
// words, which never bring control characters or anything but ASCII into the window.
TEST(PreviewRules, StreamNewsIsSaidInChineseWithTheSdkWordsAfterIt)
{
    struct Case {
        long state, reason;
        std::string words, want;
    };
    const Case cases[] = {
        {QX_REAL_PLAY_FAILED, QX_REAL_PLAY_LOGIN_REFUSED, "the camera refused the user name or password",
         "无法打开视频: 摄像机拒绝登录,用户名或密码错误 (the camera refused the user name or password)"},
        {QX_REAL_PLAY_FAILED, QX_REAL_PLAY_NO_ANSWER, "", "无法打开视频: 摄像机没有应答"},
        {QX_REAL_PLAY_FAILED, QX_REAL_PLAY_UNREACHABLE, "no\nline", "无法打开视频: 无法连接摄像机 (no line)"},
        {QX_REAL_PLAY_ENDED, QX_REAL_PLAY_CLOSED, "closed", "视频已中断: 摄像机关闭了视频流 (closed)"},
        {QX_REAL_PLAY_ENDED, QX_REAL_PLAY_SILENT, "x\xe4\xb8\xad", "视频已中断: 摄像机停止发送视频 (x   )"},
        {QX_REAL_PLAY_FAILED, 999, "", "无法打开视频: 未知原因"},
        {QX_REAL_PLAY_OPENED, QX_REAL_PLAY_OK, "", ""},
        {0, QX_REAL_PLAY_CLOSED, "words", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewStateText(c.state, c.reason, c.words), c.want) << c.state << " " << c.reason;
    const std::string longWords(1000, 'w');
    EXPECT_EQ(PreviewStateText(QX_REAL_PLAY_ENDED, QX_REAL_PLAY_CLOSED, longWords),
              "视频已中断: 摄像机关闭了视频流 (" + std::string(200, 'w') + ")");
}

TEST(PreviewRules, OnlyNumericAddressesNameASnapshotFolder)
{
    for (const char* good : {"192.168.1.64", "127.0.64.3", "::1", "fe80::1", "2001:db8::8a2e:370:7334"})
        EXPECT_TRUE(IsSnapshotFolderName(good)) << good;
    for (const char* bad : {"", "..", "../../x", "192.168.1.64/..", "a/b", "camera-1", "192.168.1.64 ",
                            "192.168.1", "fe80::1%eth0", "..\\x", "1.2.3.4\n"})
        EXPECT_FALSE(IsSnapshotFolderName(bad)) << bad;
}

}  // namespace
