// kestrel-cli report, run as a dealer's script would run it, against the stand-in.
#include "partnersim/PartnerSim.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Result of one kestrel-cli run: `status` is overwritten by Report from the finished process, and
// `out` holds standard output and standard error together.
struct CliRun {
    int status = -1;
    std::string out;
};

class CliReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* bin = std::getenv("KESTREL_BINARY_DIR");
        // A fatal assertion in SetUp stops the test body from running, so every test here needs
        // this variable pointing at a build tree that holds bin/kestrel-cli.
        ASSERT_TRUE(bin) << "KESTREL_BINARY_DIR names the build tree";
        cli = std::string(bin) + "/bin/kestrel-cli";
        partnersim::Options o;
        // The password holds a space, so the CLI must read the whole standard-input line rather
        // than a single word.
        o.accounts = {{"shop", "s3cret pass"}};
        std::string error;
        server = partnersim::Server::Start(o, error);
        ASSERT_TRUE(server) << error;
    }

    // Runs the command with the password on standard input; both streams in out.
    CliRun Report(const std::string& password, const std::vector<std::string>& extra)
    {
        const std::string dir = ::testing::TempDir();
        const std::string in = dir + "/cli-pass.txt";
        // Each call overwrites the same password and output files in TempDir, so runs within one
        // test must stay sequential.
        std::ofstream(in) << password << "\n";
        testsupport::ProcessOptions options;
        options.inPath = in;
        // Client credentials reach the CLI only through the environment, and the offscreen
        // platform lets it run with no display.
        options.setEnv = {"KESTREL_CLIENT_ID=" + server->ClientId(),
                          "KESTREL_CLIENT_SECRET=" + server->ClientSecret(), "QT_QPA_PLATFORM=offscreen"};
        // Merging standard error into `out` lets the checks below find refusal and diagnostic
        // lines wherever the CLI prints them.
        options.errToOut = true;
        // "--pass -" makes the CLI take the password from standard input, which is the file
        // written above.
        std::vector<std::string> args{"report", "--server", server->BaseUrl(), "--cabundle", server->CaFile(),
                                      "--user", "shop", "--pass", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        const testsupport::Child child = testsupport::StartProcess(cli, args, dir + "/cli-out.txt", "", options);
        // A nonzero error means the process did not start; the binary's path is printed to show
        // which one was tried.
        EXPECT_EQ(child.error, 0) << cli;
        const testsupport::Finished f = testsupport::WaitProcess(child);
        return CliRun{f.status, f.out};
    }

    std::string cli;
    std::unique_ptr<partnersim::Server> server;
};

TEST_F(CliReportTest, ReportsOneCamera)
{
    const CliRun r = Report("s3cret pass", {"--id", "QX1@p2p", "--sn", "SN1", "--uuid", "U1", "--iccid", "8986"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("登录成功\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("提交成功\n"), std::string::npos) << r.out;
    ASSERT_EQ(server->IssuedTokens().size(), 1u);
    // Exactly one token was issued, and the CLI's combined output must not contain it anywhere.
    EXPECT_EQ(r.out.find(server->IssuedTokens()[0]), std::string::npos) << r.out;
    ASSERT_EQ(server->Reports().size(), 1u);
    EXPECT_EQ(server->Reports()[0].uuid, "U1");
}

TEST_F(CliReportTest, RefusalsGiveStatusOne)
{
    CliRun r = Report("wrong", {"--id", "QX1@p2p", "--sn", "SN1", "--uuid", "U1", "--iccid", "8986"});
    // A wrong password is a refusal by the service, which gives exit status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("登录失败：invalid account or password\n"), std::string::npos) << r.out;

    // With an --id that lacks '@' and an empty --iccid, the CLI refuses before reporting, so the
    // server keeps no report.
    r = Report("s3cret pass", {"--id", "QX1", "--sn", "SN1", "--uuid", "U1", "--iccid", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("上传失败，p2pid 和 iccid 同时为空\n"), std::string::npos) << r.out;
    EXPECT_TRUE(server->Reports().empty());

    r = Report("s3cret pass", {"--id", "QX1@p2p", "--bogus", "x"});
    // An unknown option is a usage error, status 2, kept apart from the service's refusals at
    // status 1.
    EXPECT_EQ(r.status, 2) << r.out;
}

TEST_F(CliReportTest, HostileAnswersAreRefusalsNotCrashes)
{
    // Nested past the JSON reader's stack limit: judged not successful.
    server->InjectFault(partnersim::Fault::DeepNesting);
    CliRun r = Report("s3cret pass", {"--id", "QX1@p2p", "--sn", "SN1", "--uuid", "U1", "--iccid", "8986"});
    EXPECT_EQ(r.status, 1) << r.out;
    // The overly nested answer yields no readable message, so the refusal line ends straight after
    // the colon.
    EXPECT_NE(r.out.find("登录失败：\n"), std::string::npos) << r.out;

    server->InjectFault(partnersim::Fault::CrlfToken);
    r = Report("s3cret pass", {"--id", "QX1@p2p", "--sn", "SN1", "--uuid", "U1", "--iccid", "8986"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("登录失败：the partner service sent an access token with control characters\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(server->Reports().empty());

    // A message meant to retitle, clear and recolour the terminal arrives as visible text.
    server->InjectFault(partnersim::Fault::TerminalEscapes);
    r = Report("s3cret pass", {"--id", "QX1@p2p", "--sn", "SN1", "--uuid", "U1", "--iccid", "8986"});
    EXPECT_EQ(r.status, 1) << r.out;
    // Neither the raw ESC byte nor the two-byte UTF-8 form of the C1 control appears; each is
    // printed as an escape sequence instead.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("登录失败：\\x1B]0;owned\\x07\\x1B[2J\\x1B[31mrefused\\x0D\\u009B0m\n"), std::string::npos)
        << r.out;
}

} // namespace
