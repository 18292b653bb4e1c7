// The stand-in must check what the real service checks, or client faults would go unseen.
#include "support/PartnerClientSettings.h"
#include "partnersim/PartnerSim.h"

#include "cloud/CHttpClient.h"
#include "support/HttpResults.h"
#include "cloud/PartnerJson.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

class PartnerSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        partnersim::Options o;
        o.accounts = {{"shop", "secret"}};
        o.reportLog = ::testing::TempDir() + "/partnersim-reports.jsonl";
        std::remove(o.reportLog.c_str());
        log = o.reportLog;
        std::string error;
        server = partnersim::Server::Start(o, error);
        ASSERT_TRUE(server) << error;
        settings = PartnerClientSettings(*server);
    }

    PartnerAnswer Post(const std::string& path, const std::string& body, const PartnerSettings& s)
    {
        std::string response;
        // Only the device report carries the token, as the program sends it.
        const SendToken token = path == "/api/partner/device/report" ? SendToken::Yes : SendToken::No;
        response = Body(CHttpClient(s).Post(s.server + path, body, token));
        return JudgePartnerAnswer(response);
    }

    std::string LogIn()
    {
        std::string response;
        response = Body(CHttpClient(settings).Login("shop", "secret"));
        return JudgePartnerAnswer(response).accessToken;
    }

    std::unique_ptr<partnersim::Server> server;
    PartnerSettings settings;
    std::string log;
};

TEST_F(PartnerSimTest, LoginChecksClientAndAccount)
{
    const std::string id = server->ClientId(), secret = server->ClientSecret();
    auto body = [](const std::string& a, const std::string& p, const std::string& i, const std::string& s) {
        return ComposeJsonObject({{"accountName", a}, {"password", p}, {"clientId", i}, {"clientSecret", s}});
    };
    struct Case {
        std::string body;
        bool success;
        std::string message;
    } cases[] = {
        {body("shop", "secret", id, secret), true, "ok"},
        {body("shop", "Secret", id, secret), false, "invalid account or password"},
        {body("Shop", "secret", id, secret), false, "invalid account or password"},
        {body("shop", "secret", id, "x"), false, "invalid client"},
        {body("shop", "secret", "x", secret), false, "invalid client"},
        {R"({"accountName":"shop","password":"secret","clientId":")" + id + "\"}", false, "malformed body"},
        {R"({"accountName":1,"password":"secret","clientId":")" + id + R"(","clientSecret":")" + secret + "\"}",
         false, "malformed body"},
        {"not json", false, "malformed body"},
        {"[]", false, "malformed body"},
    };
    for (const Case& c : cases) {
        const PartnerAnswer a = Post("/api/partner/account/login", c.body, settings);
        EXPECT_EQ(a.success, c.success) << c.body;
        EXPECT_EQ(a.message, c.message) << c.body;
        EXPECT_EQ(a.accessToken.empty(), !c.success) << c.body;
    }
    EXPECT_EQ(server->IssuedTokens().size(), 1u);

    // The header must name the same client as the body.
    PartnerSettings other = settings;
    other.clientId = "ffffffffffffffffffffffffffffffff";
    EXPECT_EQ(Post("/api/partner/account/login", body("shop", "secret", id, secret), other).message, "invalid client");
}

TEST_F(PartnerSimTest, ReportsNeedAnIssuedTokenAndAWellFormedBody)
{
    PartnerSettings s = settings;
    s.accessToken = LogIn();
    ASSERT_FALSE(s.accessToken.empty());
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {R"({"id":"a@b","sn":"1","uuid":"u","iccid":"i"})", "ok"},
        {R"({"id":"","sn":"2","uuid":"u","iccid":"8986"})", "ok"},
        {R"({"id":"","sn":"3","uuid":"u","iccid":""})", "id and iccid are both empty"},
        {R"({"id":"a@b","sn":"4","uuid":"u"})", "malformed body"},
        {R"({"id":"a@b","sn":5,"uuid":"u","iccid":"i"})", "malformed body"},
        {R"({"id":"a@b","sn":"6","uuid":"u","iccid":"i"} x)", "malformed body"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Post("/api/partner/device/report", c.body, s).message, c.message) << c.body;

    PartnerSettings noToken = s;
    noToken.accessToken[0] = noToken.accessToken[0] == '0' ? '1' : '0';  // a token never issued
    EXPECT_EQ(Post("/api/partner/device/report", cases[0].body, noToken).message, "invalid or missing token");

    const auto reports = server->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].iccid, "8986");

    // Every accepted report is a JSON line in the log, in arrival order.
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> raw;
    while (std::getline(in, line))
        raw.push_back(line);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_NE(raw[0].find("\"sn\":\"1\""), std::string::npos) << raw[0];
    EXPECT_NE(raw[1].find("\"sn\":\"2\""), std::string::npos) << raw[1];
    EXPECT_NE(raw[1].find("\"account\":\"shop\""), std::string::npos) << raw[1];
}

TEST_F(PartnerSimTest, FaultsApplyToTheRequestedNumberOfRequests)
{
    server->InjectFault(partnersim::Fault::Http500Json, 2);
    EXPECT_EQ(LogIn(), "");
    EXPECT_EQ(LogIn(), "");
    EXPECT_NE(LogIn(), "");
    server->InjectFault(partnersim::Fault::EmptyBody, -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(LogIn(), "");
    server->ClearFaults();
    EXPECT_NE(LogIn(), "");
}

TEST_F(PartnerSimTest, HostileAnswersHaveTheirAdvertisedShape)
{
    using partnersim::Fault;
    const std::pair<const char*, Fault> names[] = {
        {"deep", Fault::DeepNesting},      {"endless", Fault::EndlessBody},
        {"longmessage", Fault::LongMessage}, {"crlftoken", Fault::CrlfToken},
        {"escapedname", Fault::EscapedTokenName}, {"escapes", Fault::TerminalEscapes}};
    for (const auto& [name, fault] : names)
        EXPECT_EQ(partnersim::ParseFault(name), fault) << name;

    std::string response;
    server->InjectFault(Fault::DeepNesting);
    response = Body(CHttpClient(settings).Login("shop", "secret"));
    EXPECT_NE(response.find(std::string(1001, '[') + std::string(1001, ']')), std::string::npos);

    server->InjectFault(Fault::EscapedTokenName);
    response = Body(CHttpClient(settings).Login("shop", "secret"));
    EXPECT_NE(response.find("\"access\\u0054oken\":\"" + server->IssuedTokens().back() + "\""), std::string::npos)
        << response;

    server->InjectFault(Fault::CrlfToken);
    response = Body(CHttpClient(settings).Login("shop", "secret"));
    EXPECT_NE(response.find(server->IssuedTokens().back() + "\\r\\nX-Smuggled: yes\""), std::string::npos) << response;

    server->InjectFault(Fault::LongMessage);
    response = Body(CHttpClient(settings).Login("shop", "secret"));
    EXPECT_EQ(JudgePartnerAnswer(response).message.size(), 3u * 100000);
}

TEST(PartnerSim, ServesLoopbackOnly)
{
    for (const char* host : {"0.0.0.0", "192.168.1.10", "::", "localhost"}) {
        partnersim::Options o;
        o.host = host;
        std::string error;
        EXPECT_FALSE(partnersim::Server::Start(o, error)) << host;
        EXPECT_NE(error.find("loopback"), std::string::npos) << host;
    }
    EXPECT_TRUE(partnersim::IsLoopbackAddress("127.3.4.5"));
    EXPECT_TRUE(partnersim::IsLoopbackAddress("::1"));
}

// A server stopped the moment it has started (a program told to stop right after it said it
// was ready) ends: Stop never waits for a listen loop that had not yet begun.
TEST(PartnerSim, StopRightAfterStartEnds)
{
    for (int i = 0; i < 20; ++i) {
        partnersim::Options o;
        std::string error;
        auto server = partnersim::Server::Start(o, error);
        ASSERT_TRUE(server) << error;
        server->Stop();
    }
}

TEST(PartnerSim, ServesOnIpv6Loopback)
{
    partnersim::Options o;
    o.host = "::1";
    o.accounts = {{"a", "b"}};
    std::string error;
    auto server = partnersim::Server::Start(o, error);
    if (!server)
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    const PartnerSettings s = PartnerClientSettings(*server);
    std::string response;
    response = Body(CHttpClient(s).Login("a", "b"));
    EXPECT_TRUE(JudgePartnerAnswer(response).success);
}

} // namespace
