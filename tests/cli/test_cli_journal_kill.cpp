// kill -9 during a pass of reports loses nothing shown as done. One kestrel-cli report per
// camera against the partner service stand-in; about a third of them are killed at a random
// moment of their run (the seed is printed; KESTREL_TEST_SEED repeats a pass). Afterwards:
// - the journal opens clean (no damaged file set aside);
// - every report a child printed as done ("提交成功") is in the journal, accepted;
// - every report in the journal was received by the partner service, with the same camera;
// - every report the service received but the journal lacks belongs to a killed child (it
//   died between the service's answer and its commit, and so never showed it as done);
// - readers (kestrel-cli history) started while reports are written all succeed.
#include "CliProcess.h"
#include "journal/Journal.h"
#include "partnersim/PartnerSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace cli_test;

namespace {

constexpr int kReports = 500;

std::string Serial(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "SN%04d", n);
    return text;
}

TEST(CliJournalKill, KilledReportsLoseNothingShownAsDone)
{
    ASSERT_FALSE(CliProgram().empty()) << "KESTREL_BINARY_DIR names the build tree";
    std::string pattern = ::testing::TempDir() + "/cli-kill-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const std::string dir = pattern, home = dir + "/home";
    fs::create_directories(home);

    partnersim::Options o;
    o.accounts = {{"dealer7", "s3cret pass"}};
    std::string error;
    const auto server = partnersim::Server::Start(o, error);
    ASSERT_TRUE(server) << error;
    const std::string passFile = dir + "/pass";
    std::ofstream(passFile) << "s3cret pass\n";
    const std::vector<std::string> env = {"KESTREL_CLIENT_ID=" + server->ClientId(),
                                          "KESTREL_CLIENT_SECRET=" + server->ClientSecret()};

    uint32_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("KESTREL_TEST_SEED"))
        seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    std::cout << "seed " << seed << " (KESTREL_TEST_SEED=" << seed << " repeats this pass)" << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::set<std::string> shownDone, killed;
    std::vector<double> runMs;  // durations of runs that ended by themselves
    int readers = 0, readerFaults = 0;
    for (int n = 0; n < kReports; ++n) {
        const std::string sn = Serial(n);
        const std::vector<std::string> args = {
            "report", "--server", server->BaseUrl(), "--cabundle", server->CaFile(), "--user", "dealer7", "--pass", "-",
            "--home", home,      "--id",     "QX" + std::to_string(n) + "@p2p", "--sn", sn, "--uuid", "U" + std::to_string(n),
            "--iccid", "8986" + std::to_string(1000000 + n)};
        const auto start = std::chrono::steady_clock::now();
        const Child child = StartCli(args, dir + "/out", dir + "/err", passFile, env);
        ASSERT_GT(child.pid, 0);

        // Now and then a reader runs beside the writer.
        Child reader;
        if (n % 25 == 7)
            reader = StartCli({"history", "--home", home, "--json", "--limit", "5"}, dir + "/rout", dir + "/rerr");

        const bool kill = std::uniform_int_distribution<int>(0, 2)(random) == 0;
        if (kill) {
            // Anywhere in a typical run, from its start to a little past its usual end.
            double typical = 400;
            if (!runMs.empty()) {
                std::vector<double> sorted = runMs;
                std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
                typical = sorted[sorted.size() / 2];
            }
            const auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(typical * 1200))(random));
            std::this_thread::sleep_until(start + delay);
            ::kill(child.pid, SIGKILL);  // our own child, not yet waited for: its pid is still ours
        }
        const Finished f = Wait(child);
        if (f.status == -1) {
            killed.insert(sn);
        } else {
            EXPECT_EQ(f.status, 0) << sn << ": " << f.out << f.err;
            runMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        // What the child printed before it ended or was killed is what it showed.
        if (f.out.find("提交成功\n") != std::string::npos)
            shownDone.insert(sn);

        if (reader.pid > 0) {
            ++readers;
            const Finished r = Wait(reader);
            if (r.status != 0 || r.out.rfind("[", 0) != 0 || r.out.find("]\n") == std::string::npos) {
                ++readerFaults;
                ADD_FAILURE() << "reader beside " << sn << ": status " << r.status << "\n" << r.out << r.err;
            }
        }
    }

    std::string notice;
    auto j = journal::Journal::Open(home, "test", &notice);
    ASSERT_TRUE(j) << j.reason();
    EXPECT_EQ(notice, "") << "the journal was found damaged";
    std::vector<journal::Event> events;
    ASSERT_TRUE((*j)->Query({}, events).ok);

    std::map<std::string, partnersim::Report> received;
    for (const partnersim::Report& r : server->Reports())
        EXPECT_TRUE(received.emplace(r.sn, r).second) << "reported twice: " << r.sn;
    std::map<std::string, journal::Event> journaled;
    for (const journal::Event& e : events) {
        EXPECT_TRUE(journaled.emplace(e.camera.serial, e).second) << "journaled twice: " << e.camera.serial;
        const auto r = received.find(e.camera.serial);
        if (r == received.end()) {
            ADD_FAILURE() << e.camera.serial << " is in the journal but the service never received it";
            continue;
        }
        EXPECT_TRUE(e.ok) << e.camera.serial << " " << e.message;
        EXPECT_EQ(e.camera.cloudId, r->second.id);
        EXPECT_EQ(e.camera.iccid, r->second.iccid);
        EXPECT_EQ(e.account, "dealer7");
    }
    for (const std::string& sn : shownDone)
        EXPECT_TRUE(journaled.count(sn)) << sn << " was shown as done but is not in the journal";
    int lostWithTheirChild = 0;
    for (const auto& [sn, report] : received) {
        if (journaled.count(sn))
            continue;
        EXPECT_TRUE(killed.count(sn)) << sn << " was received and its child ended, yet it is not in the journal";
        EXPECT_FALSE(shownDone.count(sn));
        ++lostWithTheirChild;
    }
    std::cout << kReports << " reports: " << killed.size() << " children killed, " << received.size()
              << " received by the service, " << journaled.size() << " in the journal, " << shownDone.size()
              << " shown as done, " << lostWithTheirChild << " received but killed before their commit, "
              << readers << " readers beside them (" << readerFaults << " failed)" << std::endl;
    EXPECT_GT(killed.size(), 0u);
    EXPECT_GE(shownDone.size(), kReports - killed.size());

    j->reset();  // the journal closes before its folder goes
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
