// Fleet generation and the scenario vocabulary of the camera simulator.
#include "camsim/Fleet.h"
#include "sdk/QxNetSdk.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

using camsim::CameraSpec;
using camsim::DeviceKind;
using camsim::FleetOptions;

namespace {

// Counts the cameras for which pred holds, each bool adding 0 or 1; the captureless generic
// lambdas below convert to this function pointer type.
int CountIf(const std::vector<CameraSpec>& v, bool (*pred)(const CameraSpec&))
{
    int n = 0;
    for (auto& c : v)
        n += pred(c);
    return n;
}

}  // namespace

TEST(CamsimGenerate, OptionsGiveTheAskedMixOfDevicesAndFaults)
{
    FleetOptions o;
    o.count = 60;
    o.nvrs = 6;
    o.decoders = 3;
    o.withoutEntryLogin = 5;
    o.without4G = 4;
    o.iccid19 = 20;
    o.emptyCloudIds = 2;
    o.cloudIdsWithoutAt = 3;
    o.duplicateSerials = 2;
    o.malformedXml = 2;
    o.oversizedAnswers = 2;
    o.wrongCredentials = 2;
    o.rawEvent23 = 3;
    o.seed = 1234;
    std::printf("seed %llu\n", static_cast<unsigned long long>(o.seed));
    std::string error;
    auto cams = camsim::GenerateCameras(o, &error);
    ASSERT_EQ(error, "");
    // count is the total, so the 6 NVRs and 3 decoders are among the 60 devices.
    ASSERT_EQ(cams.size(), 60u);

    int nvr = 0, dec = 0;
    for (auto& c : cams) {
        SCOPED_TRACE(c.serialNo);
        switch (c.kind) {
        // Kinds are told apart by type text: NVR types start with NVS-NVR-, decoder types contain
        // DEC and plain camera types never do.
        case DeviceKind::Nvr: ++nvr; EXPECT_EQ(c.deviceType.rfind("NVS-NVR-", 0), 0u); break;
        case DeviceKind::Decoder: ++dec; EXPECT_NE(c.deviceType.find("DEC"), std::string::npos); break;
        case DeviceKind::Ipc: EXPECT_EQ(c.deviceType.find("DEC"), std::string::npos); break;
        }
        EXPECT_LT(c.uuid.size(), 36u);
        // A 4G camera with a well-formed answer carries a Network4GStatus element quoting its own
        // ICCID.
        if (c.has4G && !c.malformedAnswer) {
            EXPECT_NE(c.answer.find("<Network4GStatus"), std::string::npos);
            EXPECT_NE(c.answer.find("ICCID=\"" + c.iccid + "\""), std::string::npos);
        }
        // ICCIDs start with 89 and have 19 or 20 characters, so both sides of the 19-character cut
        // occur.
        EXPECT_TRUE(c.iccid.size() == 19 || c.iccid.size() == 20) << c.iccid;
        EXPECT_EQ(c.iccid.rfind("89", 0), 0u);
        // Cameras without an entry user log in with the fleet defaults; those with one log in with
        // their entry's credentials unless marked for wrong credentials.
        if (c.entryUser.empty()) {
            EXPECT_EQ(c.loginUser, o.defaultUser);
            EXPECT_EQ(c.loginPassword, o.defaultPassword);
        } else if (!c.wrongCredentials) {
            EXPECT_EQ(c.loginUser, c.entryUser);
            EXPECT_EQ(c.loginPassword, c.entryPassword);
        }
        if (c.oversizedAnswer) {
            EXPECT_GT(c.answer.size(), 10239u);
        }
    }
    EXPECT_EQ(nvr, 6);
    EXPECT_EQ(dec, 3);
    EXPECT_EQ(CountIf(cams, [](auto& c) { return c.entryUser.empty(); }), 5 + (cams[58].entryUser.empty()) + (cams[59].entryUser.empty()));
    // These fault counts are checked only as lower bounds.
    EXPECT_EQ(CountIf(cams, [](auto& c) { return c.wrongCredentials; }) >= 2, true);
    EXPECT_GE(CountIf(cams, [](auto& c) { return !c.has4G; }), 4);
    // An empty p2pId counts as an empty cloud id, and a non-empty one without @ as a cloud id
    // without @.
    EXPECT_GE(CountIf(cams, [](auto& c) { return c.p2pId.empty(); }), 2);
    EXPECT_GE(CountIf(cams, [](auto& c) { return !c.p2pId.empty() && c.p2pId.find('@') == std::string::npos; }), 3);
    // The ICCIDs must mix at least four six-character prefixes including 898603 and 898611, and at
    // least one with those prefixes must have 20 digits so the shortening rule is exercised.
    std::set<std::string> prefixes;
    int twenty = 0;
    for (auto& c : cams) {
        prefixes.insert(c.iccid.substr(0, 6));
        twenty += c.iccid.size() == 20 && (c.iccid.rfind("898603", 0) == 0 || c.iccid.rfind("898611", 0) == 0);
    }
    EXPECT_TRUE(prefixes.count("898603") && prefixes.count("898611") && prefixes.size() >= 4);
    EXPECT_GT(twenty, 0) << "20-digit ICCIDs that the system shortens";

    std::set<std::string> serials;
    for (auto& c : cams)
        serials.insert(c.serialNo);
    // With duplicateSerials at 2, the 60 devices share only 58 distinct serials.
    EXPECT_EQ(serials.size(), 58u) << "two devices repeat a serial";

    // Generating again from the same options and seed must give the same answer texts, device by
    // device.
    auto again = camsim::GenerateCameras(o);
    for (size_t i = 0; i < cams.size(); ++i)
        EXPECT_EQ(again[i].answer, cams[i].answer) << "the seed decides everything";
}

// Two NVRs and two decoders cannot fit in three devices, so generation returns no devices and sets
// an error.
TEST(CamsimGenerate, ContradictoryOptionsAreRefused)
{
    FleetOptions o;
    o.count = 3;
    o.nvrs = 2;
    o.decoders = 2;
    std::string error;
    EXPECT_TRUE(camsim::GenerateCameras(o, &error).empty());
    EXPECT_NE(error, "");
}

// The faults of firmware upgrades that lie, each on as many cameras as asked, read from a
// scenario like every other key.
TEST(CamsimScenario, UpgradeLieFaultsAreReadAndGivenToThatManyCameras)
{
    // The pid in the file name keeps concurrent test runs from sharing one scenario file.
    std::string path = ::testing::TempDir() + "camsim_upgrade_lies_" + std::to_string(::getpid()) + ".txt";
    {
        std::ofstream out(path);
        out << "count = 20\nearly-acceptances = 2\nunchanged-versions = 3\nstalled-uploads = 1\n"
               "stall-status-ms = 250\nupgrades-never-return = 2\nupload-online-events = 1\nseed = 7\n";
    }
    FleetOptions o;
    // LoadScenario returns an empty string on success; the file can go at once since the options
    // now hold its values.
    ASSERT_EQ(camsim::LoadScenario(path, o), "");
    std::remove(path.c_str());
    EXPECT_EQ(o.stallStatusMs, 250);
    std::string error;
    const auto cams = camsim::GenerateCameras(o, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(CountIf(cams, [](auto& c) { return c.upgradeAcceptedEarly; }), 2);
    EXPECT_EQ(CountIf(cams, [](auto& c) { return c.upgradeKeepsVersion; }), 3);
    EXPECT_EQ(CountIf(cams, [](auto& c) { return c.upgradeStalls; }), 1);
    EXPECT_EQ(CountIf(cams, [](auto& c) { return c.upgradeNeverReturns; }), 2);
    EXPECT_EQ(CountIf(cams, [](auto& c) { return c.upgradeSaysOnline; }), 1);
    FleetOptions x;
    // ApplyOption sets one key directly; a non-numeric value for a numeric key gives an error
    // containing bad value.
    EXPECT_NE(camsim::ApplyOption("stalled-uploads", "some", x).find("bad value"), std::string::npos);
}

TEST(CamsimScenario, KeysAreReadAndErrorsNameTheLine)
{
    std::string path = ::testing::TempDir() + "camsim_scenario.txt";
    {
        std::ofstream out(path);
        // The scenario mixes a comment line, spaces around =, none at all and a leading blank, and
        // every key must still be read.
        out << "# a small site\ncount = 12\n nvrs=2\ndecoders = 1\ndrop-min-ms = 100\ndrop-max-ms = 900\n"
               "default-password = s3cret\nfirst-camera-address = 127.0.40.1\nseed = 99\n";
    }
    FleetOptions o;
    EXPECT_EQ(camsim::LoadScenario(path, o), "");
    EXPECT_EQ(o.count, 12);
    EXPECT_EQ(o.nvrs, 2);
    EXPECT_EQ(o.decoders, 1);
    EXPECT_EQ(o.dropMaxMs, 900);
    EXPECT_EQ(o.defaultPassword, "s3cret");
    EXPECT_EQ(o.firstCameraAddress, "127.0.40.1");
    EXPECT_EQ(o.seed, 99u);

    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"count = many\n", ":1: bad value"},
        {"colour = red\n", ":1: unknown option"},
        {"\nfirst-camera-address = 192.168.1.10\n", ":2: first-camera-address must be a numeric loopback"},
        {"count 12\n", ":1: expected key = value"},
    };
    for (const Case& c : cases) {
        {
            std::ofstream out(path);
            out << c.text;
        }
        FleetOptions x;
        std::string error = camsim::LoadScenario(path, x);
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
    FleetOptions x;
    // A scenario file that cannot be opened is an error too.
    EXPECT_NE(camsim::LoadScenario(path + ".missing", x), "");
    std::remove(path.c_str());
}

TEST(CamsimFleet, StartsOnEphemeralPortsWithDistinctLoopbackAddresses)
{
    FleetOptions o;
    o.count = 300;
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.0.20.1";
    camsim::Fleet fleet(o);
    std::printf("seed %llu\n", static_cast<unsigned long long>(fleet.Seed()));
    ASSERT_EQ(fleet.Start(), "");
    EXPECT_GT(fleet.DiscoveryPort(), 0);
    EXPECT_EQ(fleet.SearchTarget(), "127.0.0.1:" + std::to_string(fleet.DiscoveryPort()));
    std::set<std::string> addresses;
    for (auto& c : fleet.Cameras()) {
        EXPECT_GT(c.port, 0);
        EXPECT_EQ(c.ipAddress.rfind("127.0.", 0), 0u);
        // Last octets 0 and 255 are never handed out.
        EXPECT_EQ(c.ipAddress.substr(c.ipAddress.rfind('.') + 1) == "0", false);
        EXPECT_EQ(c.ipAddress.substr(c.ipAddress.rfind('.') + 1) == "255", false);
        addresses.insert(c.ipAddress);
    }
    EXPECT_EQ(addresses.size(), 300u);
    EXPECT_EQ(fleet.Cameras()[254].ipAddress, "127.0.21.1") << "x.y.20.255 and x.y.21.0 are skipped";

    // A second fleet asking for the discovery port the first still holds must fail to start with
    // an error.
    o.discoveryPort = fleet.DiscoveryPort();
    camsim::Fleet samePort(o);
    EXPECT_NE(samePort.Start(), "") << "a taken discovery port is an error, not a crash";
    // Stopping twice must be harmless.
    fleet.Stop();
    fleet.Stop();
}

// The camsim tool out of process: its printed search target answers the SDK's search.
TEST(CamsimTool, RunsAFleetThatTheSdkFinds)
{
    // The tool sits in bin/ of the build tree; the tests in tests/.
    const char* bin = std::getenv("KESTREL_BINARY_DIR");
    // KESTREL_BINARY_DIR names the build tree; without it the tool is looked for relative to this
    // test binary's directory, read from /proc/self/exe.
    std::string exe = bin ? std::string(bin) + "/bin/camsim" : std::string();
    if (exe.empty()) {
        char self[4096] = {};
        // readlink adds no terminator; reading at most size-1 bytes into the zeroed buffer keeps
        // one.
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        std::string dir(self, size_t(n));
        exe = dir.substr(0, dir.rfind('/')) + "/../bin/camsim";
    }
    // The child's standard output is sent into the pipe so the parent can read the tool's first
    // line; exit code 127 marks a failed exec.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(exe.c_str(), "camsim", "--count", "20", "--port", "0", "--first-camera-address", "127.0.20.100",
                "--seed", "5", "--for", "60", "--quiet", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // Only the first line is read; if it names no search target the test fails instead of
    // searching.
    FILE* out = ::fdopen(fds[0], "r");
    char line[256] = {};
    bool gotLine = std::fgets(line, sizeof line, out) != nullptr;
    std::string first = line;
    std::printf("%s", first.c_str());
    size_t at = first.find("search target ");
    if (gotLine && at != std::string::npos) {
        // 14 is the length of "search target ", so the rest of the line is the target once its
        // line ending is stripped.
        std::string target = first.substr(at + 14);
        target.erase(target.find_last_not_of("\r\n") + 1);
        EXPECT_NE(first.find("22 devices"), std::string::npos) << "20 cameras and two decoder devices";

        ASSERT_EQ(QX_NETSDK_IPC_Init(), 0);
        EXPECT_EQ(QX_NETSDK_IPC_SetSearchTargets(target.c_str()), 0);
        EXPECT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The search is re-sent every 200 ms until all 22 devices answer or 10 s pass.
        while (QX_NETSDK_IPC_GetSearchIPCCount() < 22 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            QX_NETSDK_IPC_SendSearchMsg();
        }
        EXPECT_EQ(QX_NETSDK_IPC_GetSearchIPCCount(), 22);
        int nvr = 0, dec = 0;
        // Entries with DEC in deviceType count as decoders, and those naming NVR without DEC as
        // NVRs; the tool's fleet must show 2 of each.
        for (long i = 0; i < QX_NETSDK_IPC_GetSearchIPCCount(); ++i) {
            _IPC_ENTRY_QX e{};
            EXPECT_EQ(QX_NETSDK_IPC_GetIPCInfo(i, &e), 0);
            nvr += std::strstr(e.deviceType, "NVR") && !std::strstr(e.deviceType, "DEC");
            dec += std::strstr(e.deviceType, "DEC") != nullptr;
        }
        EXPECT_EQ(nvr, 2);
        EXPECT_EQ(dec, 2);
        QX_NETSDK_IPC_Cleanup();
    } else {
        ADD_FAILURE() << "camsim printed no search target: " << first;
    }
    // The tool was started by this test; end it by its pid.
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(out);
    // The tool must exit normally with status 0 after SIGTERM rather than die from the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
