// What the operator sees for each outcome of a login or a camera report.
#include "support/PartnerClientSettings.h"
#include "cloud/PartnerCommands.h"
#include "partnersim/PartnerSim.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using partnersim::Fault;

class PartnerCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        partnersim::Options o;
        o.accounts = {{"shop", "secret"}};
        std::string error;
        server = partnersim::Server::Start(o, error);
        ASSERT_TRUE(server) << error;
        settings = PartnerClientSettings(*server);
        testing::internal::CaptureStdout();  // the transport's diagnostic lines
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (HasFailure())  // failure reports went into the capture as well
            std::fprintf(stderr, "%s%s", out.c_str(), err.c_str());
    }

    std::unique_ptr<partnersim::Server> server;
    PartnerSettings settings;
};

TEST_F(PartnerCommandsTest, LoginOutcomes)
{
    LoginOutcome ok = PartnerLogin(settings, "shop", "secret");
    ASSERT_TRUE(ok.ok()) << ok.reason();
    EXPECT_EQ(ok.value(), server->IssuedTokens().at(0));

    LoginOutcome refused = PartnerLogin(settings, "shop", "nope");
    EXPECT_FALSE(refused.ok());
    // A refusal keeps the login-failure prefix and appends the service's own message text
    // unchanged.
    EXPECT_EQ(refused.reason(), "登录失败：invalid account or password");

    server->InjectFault(Fault::Html502);
    // An HTML 502 page carries no message to take, so only the prefix remains.
    EXPECT_EQ(PartnerLogin(settings, "shop", "secret").reason(), "登录失败：");
    server->InjectFault(Fault::ChineseMessage);
    EXPECT_EQ(PartnerLogin(settings, "shop", "secret").reason(), "登录失败：设备已被其他账号绑定，请联系客服");
    server->InjectFault(Fault::BadCertificate);
    // A certificate failure puts the transport's error text after the same prefix.
    EXPECT_EQ(PartnerLogin(settings, "shop", "secret").reason(),
              "登录失败：SSL peer certificate or SSH remote key was not OK");
}

TEST_F(PartnerCommandsTest, ReportOutcomes)
{
    const LoginOutcome login = PartnerLogin(settings, "shop", "secret");
    // A failed login leaves the token empty, and the assertion then stops the test before any
    // report is made without a token.
    settings.accessToken = login ? login.value() : std::string();
    ASSERT_FALSE(settings.accessToken.empty());

    EXPECT_EQ(PartnerReport(settings, {"QX1@p2p", "SN1", "U1", "8986"}).text, "提交成功");
    // A cloud id without "@" goes out empty; the ICCID alone is enough.
    EXPECT_EQ(PartnerReport(settings, {"QX2", "SN2", "U2", "8987"}).text, "提交成功");
    const ReportOutcome none = PartnerReport(settings, {"QX3", "SN3", "U3", ""});
    // A camera with neither id ends the pass, unlike a failure returned by the service.
    EXPECT_TRUE(none.endsPass);
    EXPECT_EQ(none.text, "上传失败，p2pid 和 iccid 同时为空");

    server->InjectFault(Fault::Http500Json);
    EXPECT_EQ(PartnerReport(settings, {"QX4@p2p", "SN4", "U4", ""}).text, "上传失败：internal server error");
    server->InjectFault(Fault::EmptyBody);
    EXPECT_EQ(PartnerReport(settings, {"QX5@p2p", "SN5", "U5", ""}).text, "上传失败：");
    server->InjectFault(Fault::BadCertificate);
    const ReportOutcome net = PartnerReport(settings, {"QX6@p2p", "SN6", "U6", ""});
    // A network error does not end the pass, so later cameras are still tried.
    EXPECT_FALSE(net.endsPass);
    EXPECT_EQ(net.text, "网络错误");

    const auto reports = server->Reports();
    // Of the six calls, only the first two are recorded as reports. The rest were refused before
    // sending or met an injected fault.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].id, "QX1@p2p");
    // The second report went out with an empty id but kept its ICCID.
    EXPECT_EQ(reports[1].id, "");
    EXPECT_EQ(reports[1].iccid, "8987");
}

// A string containing "@" is kept whole, even "@" alone. Any other string, empty included, gives
// an empty id.
TEST(ReportId, KeepsOnlyCloudIdsWithAnAt)
{
    EXPECT_EQ(ReportId("QX1@p2p"), "QX1@p2p");
    EXPECT_EQ(ReportId("@"), "@");
    EXPECT_EQ(ReportId("QX1"), "");
    EXPECT_EQ(ReportId(""), "");
}

} // namespace
