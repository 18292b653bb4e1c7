// The transport and the partner requests against the partner service stand-in on loopback.
#include "support/HttpResults.h"
#include "support/PartnerClientSettings.h"
#include "cloud/CHttpClient.h"
#include "cloud/PartnerCommands.h"
#include "partnersim/PartnerSim.h"
#include "partnersim/RawCapture.h"
#include "partnersim/TestPki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

using partnersim::Fault;

class PartnerServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        partnersim::Options o;
        // The first account's name holds quotes and a backslash, to check how the login body is
        // escaped.
        o.accounts = {{"dealer \"one\"\\", "pa ss"}, {"shop", "secret"}};
        // How long, in milliseconds, the server holds a request when the Stall fault is injected.
        o.stallMs = 8000;
        std::string error;
        server = partnersim::Server::Start(o, error);
        ASSERT_TRUE(server) << error;
    }

    // Returns a fresh copy on each call, so a test can alter its own settings without changing
    // those of later calls.
    PartnerSettings Settings() const { return PartnerClientSettings(*server); }

    // Logs the account in and returns the token it was given.
    std::string LogIn(const std::string& name = "shop", const std::string& pass = "secret")
    {
        std::string response;
        // A new client per login, because one client serves only one request.
        response = Body(CHttpClient(Settings()).Login(name, pass));
        return JudgeToken(response);
    }

    static std::string JudgeToken(const std::string& response);

    std::unique_ptr<partnersim::Server> server;
};

} // namespace

#include "cloud/PartnerJson.h"

namespace {

std::string PartnerServiceTest::JudgeToken(const std::string& response)
{
    const PartnerAnswer a = JudgePartnerAnswer(response);
    // A refused login gives an empty token, which callers treat as having no token.
    return a.success ? a.accessToken : std::string();
}

TEST_F(PartnerServiceTest, LoginThenReportIsAcceptedAndKept)
{
    PartnerSettings s = Settings();
    s.accessToken = LogIn("dealer \"one\"\\", "pa ss");
    // The server issues 32-character tokens.
    ASSERT_EQ(s.accessToken.size(), 32u);

    std::string response;
    response = Body(CHttpClient(s).ReportDevice(DeviceReport{"p2p@cloud", "SN-1", "uuid-1", "89860000000000000001"}));
    EXPECT_TRUE(JudgePartnerAnswer(response).success) << response;
    const auto reports = server->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].account, "dealer \"one\"\\");
    EXPECT_EQ(reports[0].id, "p2p@cloud");
    EXPECT_EQ(reports[0].sn, "SN-1");
    EXPECT_EQ(reports[0].uuid, "uuid-1");
    EXPECT_EQ(reports[0].iccid, "89860000000000000001");

    // The body went out in the API's member order, quotes and backslashes escaped.
    const auto requests = server->Requests();
    // The server recorded exactly two requests, the login and then the report.
    ASSERT_EQ(requests.size(), 2u);
    // The expected body shows the quotes and the backslash of the account name escaped, with
    // members in the order accountName, password, clientId, clientSecret.
    EXPECT_EQ(requests[0].body, "{\"accountName\":\"dealer \\\"one\\\"\\\\\",\"password\":\"pa ss\",\"clientId\":\"" +
                                    server->ClientId() + "\",\"clientSecret\":\"" + server->ClientSecret() + "\"}");
    EXPECT_EQ(requests[1].body,
              R"({"id":"p2p@cloud","sn":"SN-1","uuid":"uuid-1","iccid":"89860000000000000001"})");
}

TEST_F(PartnerServiceTest, RefusalsCarryTheServiceMessage)
{
    std::string response;
    response = Body(CHttpClient(Settings()).Login("shop", "wrong"));
    PartnerAnswer a = JudgePartnerAnswer(response);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.message, "invalid account or password");

    PartnerSettings s = Settings();
    // A token the server never issued is refused, and no report is kept.
    s.accessToken = "not-a-token";
    response.clear();
    response = Body(CHttpClient(s).ReportDevice(DeviceReport{"a@b", "s", "u", "i"}));
    EXPECT_FALSE(JudgePartnerAnswer(response).success);
    EXPECT_TRUE(server->Reports().empty());

    // The client id in "Authorization:" is checked too.
    s.accessToken = LogIn();
    // The token is valid, but the client id sent in the Authorization header is not, so the
    // refusal message is "invalid client".
    s.clientId = std::string(32, '0');
    response.clear();
    response = Body(CHttpClient(s).ReportDevice(DeviceReport{"a@b", "s", "u", "i"}));
    EXPECT_EQ(JudgePartnerAnswer(response).message, "invalid client");
    EXPECT_TRUE(server->Reports().empty());
}

TEST_F(PartnerServiceTest, AClientServesOneRequest)
{
    CHttpClient client(Settings());
    EXPECT_TRUE(client.Login("shop", "secret").ok());
    // The second request has no handle: nothing is sent, and only the result says so.
    testing::internal::CaptureStderr();
    const HttpResult again = client.Login("shop", "secret");
    // The refused second request writes nothing to standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.reason(), kNothingSentText);
    // Only the first login reached the server, so only one token was issued.
    EXPECT_EQ(server->IssuedTokens().size(), 1u);
}

// A pass lends one handle to the clients of its reports: each request starts from a reset
// handle, so what one set (an abort flag, a trusted root, a short bound, a token header) does
// not reach the next, while the connection is kept.
TEST_F(PartnerServiceTest, ALentHandleCarriesNothingFromOneRequestToTheNext)
{
    PartnerSettings s = Settings();
    s.accessToken = LogIn();
    CurlShare share;
    CurlEasy easy;
    ASSERT_TRUE(easy.valid());
    std::atomic<bool> abort{false};
    // The initialisers give a share, an optional abort flag and the lent handle, in that order;
    // `kept` carries no abort flag.
    const TransferControl withAbort{&share, &abort, &easy};
    const TransferControl kept{&share, nullptr, &easy};
    const DeviceReport camera{"QX1@p2p", "SN1", "U1", "8986"};
    const size_t first = server->Requests().size();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();

    EXPECT_TRUE(CHttpClient(s, withAbort).ReportDevice(camera).ok());
    abort = true;  // seen by no later request: they were not given the flag
    EXPECT_TRUE(CHttpClient(s, kept).ReportDevice(camera).ok());

    server->InjectFault(Fault::Stall);
    PartnerSettings quick = s;
    quick.totalTimeoutMs = 700;
    // Only this request uses the 700 ms bound, which ends it long before the server's 8000 ms
    // stall.
    EXPECT_EQ(CHttpClient(quick, kept).ReportDevice(camera).reason(), "Timeout was reached");
    server->InjectFault(Fault::EndlessBody);
    // The endless body is cut at the size cap on the same lent handle.
    EXPECT_EQ(CHttpClient(s, kept).ReportDevice(camera).reason(),
              "The partner service's answer is longer than 4 MiB; it was cut off");

    const HttpResult login = CHttpClient(s, kept).Login("shop", "secret");  // the full bound again
    ASSERT_TRUE(login.ok()) << login.reason();
    EXPECT_TRUE(JudgePartnerAnswer(login->body).success);

    // Without the stand-in's root the system's store is asked, which does not know it.
    PartnerSettings systemRoots = s;
    systemRoots.caBundle.clear();
    // The CA bundle that earlier requests set on the handle is not kept, so verification now fails
    // against the system roots.
    EXPECT_FALSE(CHttpClient(systemRoots, kept).ReportDevice(camera).ok());

    // A client with a lent handle still serves one request, and leaves the handle to its owner.
    CHttpClient once(s, kept);
    EXPECT_TRUE(once.ReportDevice(camera).ok());
    const HttpResult again = once.ReportDevice(camera);
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.reason(), kNothingSentText);
    // The handle is still usable after the client has served its request and refused the second
    // one.
    EXPECT_TRUE(easy.valid());
    // The captured output is thrown away, since the captures only keep libcurl's diagnostics out
    // of the test log.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    const auto requests = server->Requests();
    // At least five of the requests above reached the server.
    ASSERT_GE(requests.size(), first + 5);
    int loginsWithToken = 0;
    for (size_t i = first; i < requests.size(); ++i)
        if (requests[i].path == "/api/partner/account/login" && requests[i].headers.count("VelToken"))
            ++loginsWithToken;
    // No login carried VelToken, although earlier report requests on the same handle sent it.
    EXPECT_EQ(loginsWithToken, 0);
    // The same client port on the first two requests shows the TCP connection was reused.
    EXPECT_EQ(requests[first].remotePort, requests[first + 1].remotePort);  // the connection was kept
}

TEST_F(PartnerServiceTest, HttpErrorsAndOddBodiesStillComplete)
{
    struct Case {
        Fault fault;
        long status;
        // Substring expected in the body.
        const char* expectInBody;  // nullptr: body must be empty
    } cases[] = {
        {Fault::Http500Json, 500, "\"success\":false"},
        {Fault::Html502, 502, "502 Bad Gateway"},
        {Fault::EmptyBody, 200, nullptr},
        {Fault::ChineseMessage, 200, "设备已被其他账号绑定，请联系客服"},
    };
    for (const Case& c : cases) {
        server->InjectFault(c.fault);
        const HttpResult result = CHttpClient(Settings()).Login("shop", "secret");
        // HTTP error statuses still yield a result with a status and a body; 0 stands for a
        // transfer that produced no result.
        EXPECT_EQ(result ? result->status : 0, c.status);
        const std::string response = Body(result);
        if (c.expectInBody)
            EXPECT_NE(response.find(c.expectInBody), std::string::npos) << response;
        else
            EXPECT_EQ(response, "");
    }
    // Even without "success", a string message is read out.
    EXPECT_EQ(JudgePartnerAnswer("{\"message\":\"设备已被其他账号绑定，请联系客服\"}").message,
              "设备已被其他账号绑定，请联系客服");
}

TEST_F(PartnerServiceTest, InvalidUtf8IsReplacedAndStillCompletes)
{
    server->InjectFault(Fault::InvalidUtf8);
    std::string response;
    response = Body(CHttpClient(Settings()).Login("shop", "secret"));
    // Invalid UTF-8 in the answer comes back as U+FFFD replacement characters, and the rest of the
    // text is kept.
    EXPECT_EQ(JudgePartnerAnswer(response).message, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD");
}

TEST_F(PartnerServiceTest, UntrustedCertificateFailsTheTransfer)
{
    server->InjectFault(Fault::BadCertificate);
    std::string response;
    testing::internal::CaptureStderr();
    response = Error(CHttpClient(Settings()).Login("shop", "secret"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response, "SSL peer certificate or SSH remote key was not OK");
    // The failure is also printed to standard error, with the curl_easy_perform() prefix.
    EXPECT_EQ(err, "curl_easy_perform() failed: " + response + "\n");

    // Without a bundle only the system's roots count, and they do not know the test CA.
    PartnerSettings s = Settings();
    s.caBundle.clear();
    testing::internal::CaptureStderr();
    response = Error(CHttpClient(s).Login("shop", "secret"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(response, "SSL peer certificate or SSH remote key was not OK");
    // No token was issued, so neither login reached the server.
    EXPECT_TRUE(server->IssuedTokens().empty());
}

TEST_F(PartnerServiceTest, StallEndsAtTheTransferBound)
{
    server->InjectFault(Fault::Stall);
    PartnerSettings s = Settings();
    s.totalTimeoutMs = 700;
    std::string response;
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    response = Error(CHttpClient(s).Login("shop", "secret"));
    testing::internal::GetCapturedStderr();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(response, "Timeout was reached");
    // The elapsed time shows the client's own bound ended the transfer, not the server's 8000 ms
    // stall.
    EXPECT_LT(elapsed, std::chrono::milliseconds(8000));  // well short of the server's stall
}

TEST_F(PartnerServiceTest, DiagnosticsNeverShowTheToken)
{
    std::string response;
    testing::internal::CaptureStdout();
    response = Body(CHttpClient(Settings()).Login("shop", "secret"));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string token = JudgeToken(response);
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(out.find(token), std::string::npos) << out;
    // Verbose diagnostics go to standard output, including the response-code line with its
    // trailing space.
    EXPECT_NE(out.find("response code 200 \n"), std::string::npos) << out;
    // The token appears masked in the printed body.
    EXPECT_NE(out.find("\"accessToken\":\"***\""), std::string::npos) << out;
}

TEST(HttpClientTransport, ClosedPortFailsWithLibcurlText)
{
    // A port that was free a moment ago and has no listener now.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Binding to port 0 lets the kernel pick a free port, and getsockname reads back which one it
    // chose.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);

    PartnerSettings s;
    // An https URL for the now-closed port, so the connection attempt is refused.
    s.server = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    std::string response;
    testing::internal::CaptureStderr();
    response = Error(CHttpClient(s).Login("a", "b"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response, "Couldn't connect to server");
    EXPECT_EQ(err, "curl_easy_perform() failed: Couldn't connect to server\n");

    // An empty server setting fails in the transport as well.
    s.server.clear();
    testing::internal::CaptureStderr();
    response = Error(CHttpClient(s).Login("a", "b"));
    // The exact text is not checked here, only that the failure reached the transport.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("curl_easy_perform() failed: "), std::string::npos);
}

// What the client puts on the wire, byte for byte, as a server receives it.
class WireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // Creates a test CA and a server certificate signed by it.
        ASSERT_TRUE(partnersim::MakeTestPki(pki, error)) << error;
        // Answers every request with {"success":true} and records each request's head and body as
        // received.
        capture = partnersim::RawCapture::Start(pki.server.certificate, pki.server.privateKey,
                                                R"({"success":true})", error);
        ASSERT_TRUE(capture) << error;
        // The CA certificate is written to a file so that caBundle can point the client at it.
        caFile = ::testing::TempDir() + "/wire-ca.pem";
        FILE* f = std::fopen(caFile.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(pki.ca.certificate.data(), 1, pki.ca.certificate.size(), f);
        std::fclose(f);
        settings.server = capture->BaseUrl();
        settings.clientId = "0123456789abcdef0123456789abcdef";
        settings.clientSecret = "fedcba9876543210fedcba9876543210";
        settings.caBundle = caFile;
        settings.accessToken = "tok-123";
    }

    // The header lines after the request line.
    static std::vector<std::string> HeaderLines(const std::string& head)
    {
        std::vector<std::string> lines;
        // Starts at the end of the request line. Each pass takes the text up to the next CRLF, and
        // a missing CRLF takes the rest of the head.
        size_t start = head.find("\r\n");
        while (start != std::string::npos) {
            start += 2;
            const size_t end = head.find("\r\n", start);
            lines.push_back(head.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end;
        }
        return lines;
    }

    static std::vector<std::string> Ours(const std::vector<std::string>& lines)
    {
        // libcurl adds Host and Content-Length itself; everything else is ours.
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind("Host:", 0) != 0 && l.rfind("Content-Length:", 0) != 0)
                out.push_back(l);
        return out;
    }

    partnersim::TestPki pki;
    std::unique_ptr<partnersim::RawCapture> capture;
    std::string caFile;
    PartnerSettings settings;
};

TEST_F(WireTest, HeaderLinesAndBodiesExactlyAsSent)
{
    std::string response;
    // Two separate clients, one request each; the login's body is overwritten by the report's.
    response = Body(CHttpClient(settings).Login("a\"b", "p\\w"));
    response = Body(CHttpClient(settings).ReportDevice(DeviceReport{"id@x", "sn", "uu", "ic"}));
    EXPECT_EQ(response, R"({"success":true})");
    const auto raw = capture->Requests();
    ASSERT_EQ(raw.size(), 2u);

    // Header lines both requests share, in the order and spacing they were sent.
    const std::vector<std::string> common = {
        "Accept: */*,application/json",
        "Accept-Charset:UTF8",
        "Accept-Language: zh-cn;q=0.8,en;q=0.6,ja;q=0.4",
        "Content-Type:application/json",
        "Authorization:0123456789abcdef0123456789abcdef",
    };
    EXPECT_EQ(raw[0].head.substr(0, raw[0].head.find("\r\n")), "POST /api/partner/account/login HTTP/1.1");
    EXPECT_EQ(Ours(HeaderLines(raw[0].head)), common) << raw[0].head;
    EXPECT_EQ(raw[0].body, R"({"accountName":"a\"b","password":"p\\w","clientId":"0123456789abcdef0123456789abcdef","clientSecret":"fedcba9876543210fedcba9876543210"})");

    std::vector<std::string> report = common;
    // Only the report adds the token header, after the shared lines.
    report.push_back("VelToken:tok-123");
    EXPECT_EQ(raw[1].head.substr(0, raw[1].head.find("\r\n")), "POST /api/partner/device/report HTTP/1.1");
    EXPECT_EQ(Ours(HeaderLines(raw[1].head)), report) << raw[1].head;
    EXPECT_EQ(raw[1].body, R"({"id":"id@x","sn":"sn","uuid":"uu","iccid":"ic"})");
    // 48 is the byte length of the report body above.
    EXPECT_NE(raw[1].head.find("\r\nContent-Length: 48"), std::string::npos);
}

TEST_F(WireTest, TokenHeaderIsTheCallersChoiceWhateverThePath)
{
    for (const char* path : {"/api/partner/account/login", "/api/partner/device/report",
                             "/api/partner/account/login?next=/api/partner/device/report"}) {
        // The token header follows the SendToken argument only, even on the login path or on a
        // query that names the report path.
        for (const SendToken token : {SendToken::No, SendToken::Yes}) {
            // Body's result is not used; only the header the capture recorded is checked.
            Body(CHttpClient(settings).Post(settings.server + path, "{}", token));
            const auto raw = capture->Requests();
            const auto lines = HeaderLines(raw.back().head);
            const bool has = std::find(lines.begin(), lines.end(), "VelToken:tok-123") != lines.end();
            EXPECT_EQ(has, token == SendToken::Yes) << path;
        }
    }
}

} // namespace

namespace {

// Answers no client should be able to turn into a crash, a hang, a leak or a split request.
TEST_F(PartnerServiceTest, HostileAnswersEndAsFailuresWithinTheBound)
{
    // Nested past the JSON reader's stack limit after "success":true: not a success.
    server->InjectFault(Fault::DeepNesting);
    std::string response;
    response = Body(CHttpClient(Settings()).Login("shop", "secret"));
    // The whole deep body arrived, more than 1001 opening and closing brackets, yet judging it
    // fails.
    EXPECT_GT(response.size(), 2u * 1001);
    EXPECT_FALSE(JudgePartnerAnswer(response).success);

    // A body that never ends is cut at the cap, long before the transfer bound.
    server->InjectFault(Fault::EndlessBody);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    response = Error(CHttpClient(Settings()).Login("shop", "secret"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(response, "The partner service's answer is longer than 4 MiB; it was cut off");
    EXPECT_EQ(err, "curl_easy_perform() failed: " + response + "\n");
    // Finishing before the configured total timeout shows that the size cap ended the transfer,
    // not the timeout.
    EXPECT_LT(elapsed, std::chrono::milliseconds(Settings().totalTimeoutMs));

    // A token holding CR LF would add a header line of the service's choosing to every report.
    server->InjectFault(Fault::CrlfToken);
    // PartnerLogin judges the answer itself and returns a reason with the login-failure prefix.
    const LoginOutcome login = PartnerLogin(Settings(), "shop", "secret");
    EXPECT_FALSE(login.ok());
    // The token holding control characters is rejected, so no report is ever made with it.
    EXPECT_EQ(login.reason(), "登录失败：the partner service sent an access token with control characters");
    EXPECT_TRUE(server->Reports().empty());
}

TEST_F(PartnerServiceTest, DiagnosticsMaskTheTokenHoweverItsNameIsSpelt)
{
    // With the token's member name spelled using escapes, the login still reads the token, and
    // masking must still hide it.
    for (const Fault fault : {Fault::None, Fault::EscapedTokenName}) {
        server->InjectFault(fault);
        testing::internal::CaptureStdout();
        const LoginOutcome login = PartnerLogin(Settings(), "shop", "secret");
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(login.ok()) << login.reason();
        // The token returned is the one the server issued last.
        ASSERT_EQ(login.value(), server->IssuedTokens().back());
        EXPECT_EQ(out.find(login.value()), std::string::npos) << out;
        EXPECT_NE(out.find(":\"***\""), std::string::npos) << out;
    }
}

// A listener that accepts nothing: a client that connects leaves a connection in its queue.
class Listener {
public:
    Listener()
    {
        // Non-blocking, so Connected returns at once when no connection is waiting.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Listening without accepting lets the kernel complete up to the backlog of handshakes. If
        // any step fails, port_ stays 0, which the test checks.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int Port() const { return port_; }
    bool Connected() const
    {
        // Takes one completed connection from the queue, if any, and closes it.
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0)
            return false;
        ::close(c);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(HttpClientTransport, OnlyHttpsLeavesTheProgram)
{
    Listener listener;
    ASSERT_GT(listener.Port(), 0);
    const std::string hostPort = "127.0.0.1:" + std::to_string(listener.Port());
    // Plain http in either case, another scheme, no scheme, a scheme-relative address and an empty
    // string are all refused before any connection.
    for (const std::string& server : {"http://" + hostPort, "HTTP://" + hostPort, "ftp://" + hostPort, hostPort,
                                     "//" + hostPort, std::string()}) {
        PartnerSettings s;
        s.server = server;
        s.connectTimeoutMs = 1000;
        std::string response;
        testing::internal::CaptureStderr();
        response = Error(CHttpClient(s).Login("a", "password"));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(response, "Only https addresses are allowed for the partner service; nothing was sent") << server;
        // No queued connection shows nothing left the program.
        EXPECT_FALSE(listener.Connected()) << server;
    }
    // The scheme is compared without regard to case; such an address does connect.
    PartnerSettings s;
    s.server = "HTTPS://" + hostPort;
    s.connectTimeoutMs = 1000;
    s.totalTimeoutMs = 1000;
    std::string response;
    testing::internal::CaptureStderr();
    // The listener never answers, so this attempt fails within the one-second bounds; only the
    // connection matters here.
    response = Error(CHttpClient(s).Login("a", "password"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(listener.Connected());
}

TEST_F(WireTest, HeaderValuesWithControlCharactersAreNeverSent)
{
    // CR LF that would add a header line, a bare LF, an embedded NUL kept by the explicit length
    // of 5, and DEL.
    for (const std::string& token : {std::string("tok\r\nX-Smuggled: yes"), std::string("tok\n"),
                                     std::string("tok\0x", 5), std::string("tok\x7f")}) {
        settings.accessToken = token;
        std::string response;
        testing::internal::CaptureStderr();
        response = Error(CHttpClient(settings).ReportDevice(DeviceReport{"id@x", "sn", "uu", "ic"}));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(response, "A header value holds control characters; nothing was sent");
    }
    // None of the four requests reached the capture server.
    EXPECT_TRUE(capture->Requests().empty());
}

} // namespace
