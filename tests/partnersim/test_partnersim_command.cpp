// The partnersim command as a person or the demo script runs it: it announces its port and
// the CA file, serves until told to stop, and writes the client's keys when asked.
#include "cloud/CHttpClient.h"
#include "support/HttpResults.h"
#include "cloud/PartnerJson.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

TEST(PartnersimCommand, AnnouncesPortAndCaThenServesUntilStopped)
{
    const char* bin = std::getenv("KESTREL_BINARY_DIR");
    ASSERT_TRUE(bin) << "KESTREL_BINARY_DIR names the build tree";
    const std::string exe = std::string(bin) + "/bin/partnersim";
    const std::string dir = ::testing::TempDir() + "/partnersim-command";
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(std::filesystem::create_directories(dir)) << dir;
    const std::string config = dir + "/config.ini";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("PARTNERSIM_PASSWORD", "pw 1", 1);
        ::execl(exe.c_str(), exe.c_str(), "--account", "shop", "--dir", dir.c_str(), "--config-out", config.c_str(),
                "--reports", (dir + "/reports.jsonl").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    ASSERT_TRUE(lines);
    std::map<std::string, std::string> announced;
    char buf[512];
    while (announced.size() < 3 && std::fgets(buf, sizeof buf, lines)) {
        std::string line(buf);
        line.pop_back();
        const size_t space = line.find(' ');
        if (space != std::string::npos && (line.rfind("port ", 0) == 0 || line.rfind("ca ", 0) == 0 ||
                                           line.rfind("clientid ", 0) == 0))
            announced[line.substr(0, space)] = line.substr(space + 1);
    }
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced["ca"], dir + "/ca.pem");

    // The written keys are what a client needs, and only its owner may read them.
    std::map<std::string, std::string> keys;
    std::ifstream in(config);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_EQ(keys["server"], "https://127.0.0.1:" + announced["port"]);
    EXPECT_EQ(keys["clientid"], announced["clientid"]);
    EXPECT_EQ(keys["cabundle"], announced["ca"]);
    EXPECT_EQ(keys["clientsecret"].size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    PartnerSettings s;
    s.server = keys["server"];
    s.clientId = keys["clientid"];
    s.clientSecret = keys["clientsecret"];
    s.caBundle = keys["cabundle"];
    std::string response;
    testing::internal::CaptureStdout();
    const HttpResult login = CHttpClient(s).Login("shop", "pw 1");
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(login.ok()) << login.reason();
    response = login->body;
    s.accessToken = JudgePartnerAnswer(response).accessToken;
    ASSERT_FALSE(s.accessToken.empty()) << response;
    testing::internal::CaptureStdout();
    response = Body(CHttpClient(s).ReportDevice(DeviceReport{"QX1@p2p", "SN1", "U1", "8986"}));
    testing::internal::GetCapturedStdout();

    ::kill(pid, SIGTERM);
    std::string rest;
    while (std::fgets(buf, sizeof buf, lines))
        rest += buf;
    std::fclose(lines);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(rest.find("report {"), std::string::npos) << rest;
    EXPECT_NE(rest.find("partnersim: 1 reports accepted"), std::string::npos) << rest;
    EXPECT_EQ(rest.find(s.accessToken), std::string::npos) << rest;
}

} // namespace
