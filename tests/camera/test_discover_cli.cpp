// kestrel-cli discover against the simulated fleet: one CSV line per listed camera.

#include "support/Sanitizers.h"
#include "camsim/Fleet.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::kAddressSanitizer;

std::string ShownIccid(const std::string& iccid)
{
    if ((iccid.rfind("898603", 0) == 0 || iccid.rfind("898611", 0) == 0) && iccid.size() > 19)
        return iccid.substr(0, 19);
    return iccid;
}

// The fields of a CSV line as a spreadsheet shows them. The fleet's texts hold no commas or
// quotes; a long digit string comes as the text formula "=""digits""", shown as the digits.
std::vector<std::string> SplitCsv(const std::string& line)
{
    static const std::string kTextOpen = "\"=\"\"", kTextClose = "\"\"\"";
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
        if (field.size() >= kTextOpen.size() + kTextClose.size() && field.rfind(kTextOpen, 0) == 0 &&
            field.compare(field.size() - kTextClose.size(), kTextClose.size(), kTextClose) == 0)
            field = field.substr(kTextOpen.size(), field.size() - kTextOpen.size() - kTextClose.size());
        out.push_back(field);
    }
    if (!line.empty() && line.back() == ',')
        out.push_back("");
    return out;
}

// Options of a fleet of `count` devices on their own addresses from `firstAddress`, searched
// on an ephemeral port.
camsim::FleetOptions LocalFleet(int count, const char* firstAddress)
{
    camsim::FleetOptions o;
    o.count = count;
    o.discoveryPort = 0;
    o.firstCameraAddress = firstAddress;
    return o;
}

// Starts the fleet and prints its seed, so that a failing run can be repeated.
::testing::AssertionResult Started(camsim::Fleet& fleet)
{
    const std::string error = fleet.Start();
    if (!error.empty())
        return ::testing::AssertionFailure() << error;
    std::printf("fleet seed %llu\n", static_cast<unsigned long long>(fleet.Seed()));
    return ::testing::AssertionSuccess();
}

// Runs `command` through the shell, its standard output appended to `out`; pclose's status,
// or -1 when the shell could not be started.
int ReadCommand(const std::string& command, std::string& out)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    return pclose(p);
}

// Runs kestrel-cli discover with `args` against `fleet`; its exit status, its output in `out`.
int RunDiscover(const camsim::Fleet& fleet, const std::string& args, std::string& out)
{
    return ReadCommand(std::string(KESTREL_CLI) + " discover " + args + " --config /nonexistent/config.ini" +
                           " --targets " + fleet.SearchTarget() + " 2>/dev/null",
                       out);
}

// The command's JSON output as a value tree; a null value (and a failure) when it is not JSON.
Json::Value ParseJson(const std::string& text)
{
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors << text;
    return root;
}

// Runs kestrel-cli discover against the fleet for at most 3 s; the tool's standard output.
std::string Discover(const camsim::Fleet& fleet, const char* extra)
{
    std::string out;
    EXPECT_EQ(RunDiscover(fleet, std::string(extra) + " --seconds 3", out), 0) << out;
    return out;
}

TEST(DiscoverCli, ListsTheFleetAsCsv)
{
    camsim::FleetOptions o = LocalFleet(10, "127.1.50.1");
    o.nvrs = 2;
    o.decoders = 1;
    o.without4G = 1;
    camsim::Fleet fleet(o);
    ASSERT_TRUE(Started(fleet));

    std::string out;
    ASSERT_EQ(RunDiscover(fleet, "--csv --seconds 3", out), 0) << out;

    std::stringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "address,type,model,serial,cloud id,ICCID,state");
    std::map<std::string, std::vector<std::string>> bySerial;
    while (std::getline(lines, line)) {
        auto f = SplitCsv(line);
        ASSERT_EQ(f.size(), 7u) << line;
        EXPECT_EQ(bySerial.count(f[3]), 0u) << "duplicate " << line;
        bySerial[f[3]] = f;
    }
    for (const camsim::CameraSpec& c : fleet.Cameras()) {
        SCOPED_TRACE(c.serialNo);
        if (c.kind == camsim::DeviceKind::Decoder) {
            EXPECT_EQ(bySerial.count(c.serialNo), 0u);
            continue;
        }
        ASSERT_EQ(bySerial.count(c.serialNo), 1u);
        const auto& f = bySerial[c.serialNo];
        EXPECT_EQ(f[0], c.ipAddress);
        EXPECT_EQ(f[1], c.kind == camsim::DeviceKind::Nvr ? "NVR" : "IPC");
        EXPECT_EQ(f[4], c.p2pId);
        EXPECT_EQ(f[5], c.has4G ? ShownIccid(c.iccid) : "不支持SIM卡");
        EXPECT_EQ(f[6], "在线");
    }
}

// The list is settled long before the upper bound: the command ends then, and lists every
// camera with its answer; --json gives the same rows as objects.
TEST(DiscoverCli, EndsOnceSettledAndSpeaksJson)
{
    camsim::FleetOptions o = LocalFleet(6, "127.1.52.1");
    o.nvrs = 1;
    o.without4G = 1;
    o.wrongCredentials = 1;
    camsim::Fleet fleet(o);
    ASSERT_TRUE(Started(fleet));

    const auto start = std::chrono::steady_clock::now();
    std::string out;
    ASSERT_EQ(RunDiscover(fleet, "--json --seconds 60", out), 0) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    const Json::Value root = ParseJson(out);
    ASSERT_TRUE(root.isArray());
    std::map<std::string, Json::Value> bySerial;
    for (const Json::Value& camera : root)
        bySerial[camera["serial"].asString()] = camera;
    for (const camsim::CameraSpec& c : fleet.Cameras()) {
        SCOPED_TRACE(c.serialNo);
        if (c.kind == camsim::DeviceKind::Decoder) {
            EXPECT_EQ(bySerial.count(c.serialNo), 0u);
            continue;
        }
        ASSERT_EQ(bySerial.count(c.serialNo), 1u);
        const Json::Value& j = bySerial[c.serialNo];
        EXPECT_EQ(j["address"].asString(), c.ipAddress);
        EXPECT_EQ(j["type"].asString(), c.kind == camsim::DeviceKind::Nvr ? "NVR" : "IPC");
        EXPECT_EQ(j["cloudId"].asString(), c.p2pId);
        if (c.wrongCredentials) {
            EXPECT_EQ(j["iccid"].asString(), "");
            EXPECT_EQ(j["state"].asString(), "离线");
        } else {
            EXPECT_EQ(j["iccid"].asString(), c.has4G ? ShownIccid(c.iccid) : "不支持SIM卡");
            EXPECT_EQ(j["state"].asString(), "在线");
        }
    }

    // Without cameras the list is settled after two empty polls; --csv and --json exclude
    // each other.
    camsim::FleetOptions eo = LocalFleet(0, "127.1.53.1");
    camsim::Fleet empty(eo);
    ASSERT_TRUE(Started(empty));
    std::string none;
    const auto emptyStart = std::chrono::steady_clock::now();
    ASSERT_EQ(RunDiscover(empty, "--json --seconds 60", none), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - emptyStart, std::chrono::seconds(30));
    EXPECT_EQ(none, "[]\n");
    std::string refused;
    EXPECT_NE(RunDiscover(fleet, "--json --csv", refused), 0);
}

// CSV records with quoted fields (doubled quotes inside), one per line.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
        } else {
            field += c;
        }
    }
    if (!rows.back().empty() || !field.empty())
        rows.back().push_back(field);
    else
        rows.pop_back();
    return rows;
}

// A camera whose texts are hostile: terminal escapes, a spreadsheet formula, invalid UTF-8.
TEST(DiscoverCli, CameraTextsReachNeitherTerminalNorSpreadsheetRaw)
{
    camsim::FleetOptions o = LocalFleet(2, "127.1.51.1");
    std::vector<camsim::CameraSpec> cams = camsim::GenerateCameras(o);
    ASSERT_EQ(cams.size(), 2u);
    camsim::CameraSpec& c = cams[0];
    c.kind = camsim::DeviceKind::Ipc;
    c.serialNo = "SN\x1B]0;owned\x07\xC2\x9B" "1";   // ESC, BEL and U+009B (CSI)
    c.p2pId = "A@\xC3\x28";
    c.deviceType = "NVS-IPCAM-=HYPERLINK(\"http://127.0.0.1/\",\"x\")";
    c.answer = "<Network4GStatus ICCID=\"@SUM(1)\xC3\" />";
    camsim::Fleet fleet(o, cams);
    ASSERT_TRUE(Started(fleet));

    const std::string table = Discover(fleet, "");
    for (char ch : table)
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << "control byte " << int(ch);
    EXPECT_EQ(table.find("\xC2\x9B"), std::string::npos);   // no 8-bit CSI either
    EXPECT_NE(table.find("SN\\x1B]0;owned\\x07\\u009B1"), std::string::npos) << table;
    EXPECT_NE(table.find("A@\xEF\xBF\xBD("), std::string::npos) << table;

    const auto rows = ParseCsv(Discover(fleet, "--csv"));
    const std::vector<std::string>* hostile = nullptr;
    for (const auto& r : rows)
        if (r.size() == 7 && r[0] == fleet.Cameras()[0].ipAddress)
            hostile = &r;
    ASSERT_NE(hostile, nullptr);
    EXPECT_EQ((*hostile)[2], "'=HYPERLINK(\"http://127.0.0.1/\",\"x\")");
    EXPECT_EQ((*hostile)[3], "SN\\x1B]0;owned\\x07\\u009B1");
    EXPECT_EQ((*hostile)[4], "A@\xEF\xBF\xBD(");   // repaired once, the same text everywhere
    EXPECT_EQ((*hostile)[5], "'@SUM(1)\xEF\xBF\xBD");
    EXPECT_EQ((*hostile)[6], "在线");

    // JSON carries the same texts as the table, its quotes and backslashes escaped.
    const std::string json = Discover(fleet, "--json");
    const Json::Value root = ParseJson(json);
    for (char ch : json)
        EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << "control byte " << int(ch);
    const Json::Value* camera = nullptr;
    for (const Json::Value& j : root)
        if (j["address"].asString() == fleet.Cameras()[0].ipAddress)
            camera = &j;
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ((*camera)["serial"].asString(), "SN\\x1B]0;owned\\x07\\u009B1");
    EXPECT_EQ((*camera)["model"].asString(), "=HYPERLINK(\"http://127.0.0.1/\",\"x\")");
    EXPECT_EQ((*camera)["iccid"].asString(), "@SUM(1)\xEF\xBF\xBD");
}

// A camera that never reads and a target flooding the search with fresh serials: the
// command still ends on time and lists the honest cameras with their ICCIDs.
TEST(DiscoverCli, EndsOnTimeBesideHostilePeers)
{
    camsim::FleetOptions o = LocalFleet(4, "127.1.51.1");
    o.neverReads = 1;
    o.floodSerials = 3000;
    camsim::Fleet fleet(o);
    ASSERT_TRUE(Started(fleet));

    const int seconds = 4;
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    ASSERT_EQ(RunDiscover(fleet, "--csv --seconds " + std::to_string(seconds), out), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Generous for a loaded machine and sanitizers; a starved I/O thread took 10-30 s.
    EXPECT_LT(took, std::chrono::seconds(seconds + 8));

    for (const camsim::CameraSpec& c : fleet.Cameras()) {
        if (c.neverReads)
            continue;
        SCOPED_TRACE(c.serialNo);
        const std::string line = c.ipAddress + ",";
        size_t at = out.find("\n" + line);
        ASSERT_NE(at, std::string::npos);
        std::string row = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        auto f = SplitCsv(row);
        ASSERT_EQ(f.size(), 7u) << row;
        EXPECT_EQ(f[5], c.has4G ? ShownIccid(c.iccid) : "不支持SIM卡");
    }
}

// A folder of its own for this run's files, removed at the end.
struct TempFolder {
    TempFolder()
    {
        char pattern[] = "/tmp/kestrel-discover-XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    ~TempFolder()
    {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

// Runs `command` through the shell; its exit status, its standard error in `err` (standard
// output in `out`).
int RunShell(const std::string& command, const std::string& folder, std::string& out, std::string& err)
{
    const std::string errFile = folder + "/stderr.txt";
    // Standard error is opened before the command runs, so a lowered limit cannot stop it.
    const int status = ReadCommand("{ " + command + "; } 2>" + errFile, out);
    if (status == -1)
        return -1;
    std::ifstream in(errFile);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --config FILE: its searchTargets lead the search when --targets is not given; a search
// that cannot start (too few descriptors, malformed targets) is said on standard error
// with status 2, never an empty list with status 0.
TEST(DiscoverCli, TheConfigFileLeadsTheSearchAndAFailedStartIsSaid)
{
    camsim::FleetOptions o = LocalFleet(3, "127.1.53.1");
    o.withoutEntryLogin = 3;
    o.defaultUser = "site";
    o.defaultPassword = "pw-7";
    camsim::Fleet fleet(o);
    ASSERT_TRUE(Started(fleet));
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());

    const struct {
        const char* name;
        const char* limit;     // shell prefix
        std::string targets;   // searchTargets in the file
        int status;
        const char* said;      // on standard error
    } cases[] = {
        {"the file's targets", "", fleet.SearchTarget(), 0, ""},
        {"malformed targets", "", "camera.example:80", 2, "bad search targets \"camera.example:80\""},
        {"six descriptors", "ulimit -n 6 && ", fleet.SearchTarget(), 2, "Too many open files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address and undefined-behaviour sanitizers check memory through a pipe of their
        // own: a program left without descriptors fails their checks, not ours.
        if (*c.limit != '\0' && kAddressSanitizer)
            continue;
        const std::string config = folder.path + "/config.ini";
        {
            std::ofstream file(config, std::ios::trunc);
            file << "[Config]\nsearchTargets=" << c.targets << "\ndeviceUser=site\ndevicePass=pw-7\n";
        }
        std::string out, err;
        const int status = RunShell(std::string(c.limit) + "exec " + KESTREL_CLI + " discover --csv --seconds 3 --config " +
                                        config,
                                    folder.path, out, err);
        EXPECT_EQ(status, c.status) << out << err;
        if (c.status != 0) {
            EXPECT_NE(err.find(c.said), std::string::npos) << err;
            EXPECT_EQ(out, "");
            continue;
        }
        for (const camsim::CameraSpec& cam : fleet.Cameras()) {
            SCOPED_TRACE(cam.serialNo);
            const size_t at = out.find("\n" + cam.ipAddress + ",");
            ASSERT_NE(at, std::string::npos) << out;
            const auto f = SplitCsv(out.substr(at + 1, out.find('\n', at + 1) - at - 1));
            ASSERT_EQ(f.size(), 7u);
            EXPECT_EQ(f[5], cam.has4G ? ShownIccid(cam.iccid) : "不支持SIM卡");
            EXPECT_EQ(f[6], "在线");
        }
    }
}

} // namespace
