// kestrel-cli and the journal, run as a script runs them: history with the filters of the
// history window on the shared fixture, its CSV and JSON, and the reports and prints that
// kestrel-cli records (or, refused, does not record) in the journal of --home.
#include "CliProcess.h"
#include "journal/Journal.h"
#include "partnersim/PartnerSim.h"
#include "support/JournalFixture.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using namespace cli_test;

namespace {

// Each test gets its own folder from mkdtemp under the gtest temp dir, with an empty home inside
// it that the tests pass to kestrel-cli as --home; TearDown removes the whole folder, so no
// journal carries over from one test to the next.
class CliJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CliProgram() is empty when KESTREL_BINARY_DIR is unset, and then every later start would
        // have no program to run; a failed ASSERT in SetUp skips the test body.
        ASSERT_FALSE(CliProgram().empty()) << "KESTREL_BINARY_DIR names the build tree";
        std::string pattern = ::testing::TempDir() + "/cli-journal-XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in the buffer itself, so after success pattern
        // names the created folder; pattern.data() is writable because it is a non-const
        // std::string.
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        dir = pattern;
        home = dir + "/home";
        fs::create_directories(home);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload is used so that a failed removal is ignored instead of throwing
        // out of TearDown.
        fs::remove_all(dir, ec);
    }

    // Opens the journal of home as instance "test". Any notice from Open (for example about a
    // damaged file) fails the test. On failure it records why and returns nullptr, so callers test
    // the pointer before use.
    std::unique_ptr<journal::Journal> OpenHome() const
    {
        std::string notice;
        auto j = journal::Journal::Open(home, "test", &notice);
        EXPECT_TRUE(j) << j.reason();
        EXPECT_EQ(notice, "");
        // Moves the owned journal out of the result object instead of copying it.
        return j ? std::move(j).value() : nullptr;
    }

    std::vector<journal::Event> Recorded() const
    {
        std::vector<journal::Event> events;
        // With no journal.db in home there is nothing to read, so the list is empty and Open is
        // never called.
        if (!fs::exists(home + "/journal.db"))
            return events;
        auto j = OpenHome();
        if (j) {
            // An empty filter selects every event. The report test below reads the later event at
            // index 0, so the list comes back newest first.
            EXPECT_TRUE(j->Query({}, events).ok);
        }
        return events;
    }

    std::string dir, home;
};

// Records a failure that shows both the parser's errors and the text. On bad input the returned
// value is null, so the callers' isArray or size checks fail as well.
Json::Value ParseJson(const std::string& text)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors << "\n" << text;
    return root;
}

// The command-line form of a filter of the fixture's table.
std::vector<std::string> FilterArgs(const journal::Filter& f)
{
    // Builds the same arguments a script would type. For example, Filter{serial "SN-A", ok false}
    // gives {"--serial", "SN-A", "--outcome", "failed"}.
    std::vector<std::string> args;
    auto add = [&](const char* option, const std::string& value) {
        // An empty string means the field is unset, so the option is left out rather than passed
        // an empty value (an empty --home, for instance, is a usage error).
        if (!value.empty()) {
            args.push_back(option);
            args.push_back(value);
        }
    };
    add("--serial", f.serial);
    add("--iccid", f.iccid);
    if (f.kind)
        add("--kind", journal::KindName(*f.kind));
    if (f.ok)
        add("--outcome", *f.ok ? "ok" : "failed");
    add("--since", f.since);
    add("--until", f.until);
    // A limit of zero or less means no limit; the CLI itself refuses --limit 0.
    if (f.limit > 0)
        add("--limit", std::to_string(f.limit));
    return args;
}

// The fixture is written once through the library. Each of its filter cases then goes through
// kestrel-cli as options, and the order of the JSON events must match the case's expected keys
// exactly.
TEST_F(CliJournalTest, HistoryFindsWhatTheJournalsFiltersFind)
{
    {
        auto j = OpenHome();
        ASSERT_TRUE(j);
        std::string error;
        ASSERT_TRUE(journal_fixture::FillJournalFixture(*j, &error)) << error;
    }
    for (const auto& c : journal_fixture::JournalFilterCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"history", "--home", home, "--json"};
        for (const std::string& a : FilterArgs(c.filter))
            args.push_back(a);
        const Finished f = RunCli(dir, args);
        ASSERT_EQ(f.status, 0) << f.err;
        const Json::Value events = ParseJson(f.out);
        ASSERT_TRUE(events.isArray());
        std::vector<std::string> keys;
        for (const Json::Value& e : events) {
            // "2026-12-14 16:00:00" -> "12-14 16:00", as FixtureKey names the time.
            const std::string time = e["time"].asString();
            const std::string serial = e["serial"].asString();
            // A key is "kind serial MM-DD HH:MM". An event without a serial shows "-" so that the
            // key still has three parts.
            keys.push_back(e["kind"].asString() + " " + (serial.empty() ? "-" : serial) + " " + time.substr(5, 11));
        }
        EXPECT_EQ(keys, c.expected);
    }

    // Every field of an event reaches the JSON, numbers and the outcome as such.
    journal::Filter upgrades;
    upgrades.kind = journal::Kind::Upgrade;
    upgrades.serial = "SN-A";
    const Finished f = RunCli(dir, {"history", "--home", home, "--json", "--kind", "upgrade", "--serial", "SN-A"});
    const Json::Value events = ParseJson(f.out);
    ASSERT_EQ(events.size(), 1u);
    const Json::Value& e = events[0];
    EXPECT_EQ(e["ok"], Json::Value(true));
    // The size must arrive as a JSON number: a string "8388608" would not compare equal here.
    EXPECT_EQ(e["size"], Json::Value(8388608));
    EXPECT_EQ(e["file"].asString(), "IPC_V5.2.0.bin");
    EXPECT_EQ(e["versionBefore"].asString(), "V5.1.0");
    EXPECT_EQ(e["versionAfter"].asString(), "V5.2.0");
    // A SHA-256 digest written as hex is 64 characters; only the length is checked, not the value.
    EXPECT_EQ(e["sha256"].asString().size(), 64u);
    EXPECT_EQ(e["iccid"].asString(), "89860000000000000A1");
    EXPECT_EQ(e["cloudId"].asString(), "QXA@p2p");
    EXPECT_EQ(e["address"].asString(), "127.0.1.1");
    EXPECT_EQ(e["message"].asString(), "升级成功");
    EXPECT_EQ(e["instance"].asString(), "test");

    // The terminal table and the CSV hold the same events.
    const Finished table = RunCli(dir, {"history", "--home", home, "--serial", "SN-B"});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("Label-203"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("上传失败：unknown device"), std::string::npos) << table.out;
    const Finished csv = RunCli(dir, {"history", "--home", home, "--csv", "--serial", "SN-B"});
    EXPECT_EQ(csv.status, 0);
    // Header plus the four SN-B events gives five newlines. This holds only as long as no field
    // contains an embedded newline.
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 4) << csv.out;
    // rfind with position 0 is a starts-with test on the header line.
    EXPECT_EQ(csv.out.rfind("id,time,kind,serial,cloudId,address,iccid,ok,message", 0), 0u) << csv.out;
}

// One event whose fields begin with =, @, + or - and whose message carries terminal escape
// sequences and an invalid UTF-8 byte. It checks how each output form neutralises them.
TEST_F(CliJournalTest, HistoryOutputKeepsOutsideTextInert)
{
    {
        auto j = OpenHome();
        ASSERT_TRUE(j);
        journal::Event e;
        e.time = journal_fixture::December(3, 10, 0);
        e.kind = journal::Kind::Report;
        e.camera = {"=HYPERLINK(\"http://127.0.0.1/\",\"x\")", "@SUM(A1)", "127.0.0.1", "+8986"};
        e.ok = false;
        // The message holds an ESC-] title sequence closed by BEL, followed by an ESC-[2J screen
        // clear.
        e.message = "上传失败：\x1b]0;owned\x07\x1b[2J";
        e.account = "-dealer";
        e.partnerMessage = std::string("bad\xff utf8");
        ASSERT_TRUE(j->Record(e).ok);
    }
    const Finished csv = RunCli(dir, {"history", "--home", home, "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // Drops the header line, so the checks below look only at the event's row.
    const std::string row = csv.out.substr(csv.out.find('\n') + 1);
    // The field is quoted, its inner quotes are doubled, and a leading apostrophe keeps a
    // spreadsheet from reading it as a formula.
    EXPECT_NE(row.find(",\"'=HYPERLINK(\"\"http://127.0.0.1/\"\",\"\"x\"\")\","), std::string::npos) << row;
    EXPECT_NE(row.find(",\"'@SUM(A1)\","), std::string::npos) << row;
    EXPECT_NE(row.find(",\"'+8986\","), std::string::npos) << row;
    EXPECT_NE(row.find(",\"'-dealer\","), std::string::npos) << row;
    // The control bytes appear as visible text such as \x1B, not as raw bytes.
    EXPECT_NE(row.find("\\x1B]0;owned\\x07"), std::string::npos) << row;
    // No raw ESC or BEL may appear in any of the three forms: CSV, table or JSON.
    for (const Finished& f : {csv, RunCli(dir, {"history", "--home", home}), RunCli(dir, {"history", "--home", home, "--json"})}) {
        EXPECT_EQ(f.out.find('\x1b'), std::string::npos) << f.out;
        EXPECT_EQ(f.out.find('\x07'), std::string::npos) << f.out;
    }
    const Json::Value events = ParseJson(RunCli(dir, {"history", "--home", home, "--json"}).out);
    ASSERT_EQ(events.size(), 1u);
    // JSON is not a spreadsheet, so the serial comes back exactly as it was recorded, with no
    // apostrophe.
    EXPECT_EQ(events[0]["serial"].asString(), "=HYPERLINK(\"http://127.0.0.1/\",\"x\")");
}

TEST_F(CliJournalTest, HistoryOfAFolderWithoutAJournalIsEmptyAndCreatesNothing)
{
    // Reading history must not create a journal: status 0, an empty array, and no journal.db left
    // behind.
    Finished f = RunCli(dir, {"history", "--home", home, "--json"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "[]\n");
    EXPECT_FALSE(fs::exists(home + "/journal.db"));
    // A --home that does not exist is an error (status 1), and the reason, which names the folder,
    // goes only to standard error.
    f = RunCli(dir, {"history", "--home", home + "/missing"});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_NE(f.err.find("missing"), std::string::npos) << f.err;
}

TEST_F(CliJournalTest, ADamagedJournalIsKeptAsideAndSaidOnStandardError)
{
    // A file at the journal's path that is not a database.
    std::ofstream(home + "/journal.db", std::ios::binary) << "garbage, not a journal";
    const Finished f = RunCli(dir, {"history", "--home", home, "--json"});
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "[]\n");
    EXPECT_NE(f.err.find("已损坏"), std::string::npos) << f.err;
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(home))
        if (entry.path().filename().string().rfind("journal.db.damaged-", 0) == 0) {
            ++aside;
            EXPECT_EQ(ReadFile(entry.path().string()), "garbage, not a journal");
        }
    EXPECT_EQ(aside, 1);
}

// Adds a running partner simulator with one account, dealer7, and one serial, SN-UNKNOWN, that it
// refuses. The password reaches kestrel-cli through a file used as standard input, because of
// --pass -.
class CliReportJournalTest : public CliJournalTest {
protected:
    void SetUp() override
    {
        CliJournalTest::SetUp();
        partnersim::Options o;
        o.accounts = {{"dealer7", "s3cret pass"}};
        o.unknownSerials = {"SN-UNKNOWN"};
        std::string error;
        server = partnersim::Server::Start(o, error);
        ASSERT_TRUE(server) << error;
        passFile = dir + "/pass";
        std::ofstream(passFile) << "s3cret pass\n";
    }

    Finished Report(const std::vector<std::string>& camera, const std::string& password = "s3cret pass")
    {
        // The file is rewritten on every call, so a wrong password given to one call does not
        // carry over to the next.
        std::ofstream(passFile) << password << "\n";
        std::vector<std::string> args = {"report",       "--server", server->BaseUrl(), "--cabundle", server->CaFile(),
                                         "--user",       "dealer7",  "--pass",          "-",          "--home",
                                         home};
        args.insert(args.end(), camera.begin(), camera.end());
        // The client id and secret are passed only through the environment, never as arguments.
        return RunCli(dir, args, passFile,
                      {"KESTREL_CLIENT_ID=" + server->ClientId(), "KESTREL_CLIENT_SECRET=" + server->ClientSecret()});
    }

    std::string passFile;
    std::unique_ptr<partnersim::Server> server;
};

TEST_F(CliReportJournalTest, ReportsSentAreRecordedAndRefusedCommandsAreNot)
{
    // Refused before anything was reported: a wrong password, no id and no ICCID, a usage error.
    Finished f = Report({"--id", "QX1@p2p", "--sn", "SN1", "--uuid", "U1", "--iccid", "8986"}, "wrong");
    EXPECT_EQ(f.status, 1);
    f = Report({"--id", "QX1", "--sn", "SN1", "--uuid", "U1", "--iccid", ""});
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.out.find("上传失败，p2pid 和 iccid 同时为空"), std::string::npos) << f.out;
    // --timeout 0 is a usage error, status 2, found before anything is sent.
    f = Report({"--id", "QX1@p2p", "--timeout", "0"});
    EXPECT_EQ(f.status, 2);
    // None of the three refused runs reached the service, and none left an event in the journal.
    EXPECT_TRUE(server->Reports().empty());
    EXPECT_TRUE(Recorded().empty());

    // Accepted, and refused by the partner: both recorded, with what the partner said.
    f = Report({"--id", "QX1@p2p", "--sn", "SN1", "--uuid", "U1", "--iccid", "89860000000000000001"});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    // Standard output carries the outcomes alone; the client's diagnostics go to standard error.
    EXPECT_EQ(f.out.find("response"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("提交成功\n"), std::string::npos) << f.out;
    EXPECT_NE(f.err.find("response code 200"), std::string::npos) << f.err;
    f = Report({"--id", "QX2@p2p", "--sn", "SN-UNKNOWN", "--uuid", "U2", "--iccid", "89860000000000000002"});
    EXPECT_EQ(f.status, 1) << f.out << f.err;
    // The simulator counts only the accepted report, yet both runs must appear in the journal.
    ASSERT_EQ(server->Reports().size(), 1u);

    const std::vector<journal::Event> events = Recorded();
    ASSERT_EQ(events.size(), 2u);
    const journal::Event& refused = events[0];
    const journal::Event& accepted = events[1];
    EXPECT_EQ(accepted.kind, journal::Kind::Report);
    EXPECT_TRUE(accepted.ok);
    EXPECT_EQ(accepted.message, "提交成功");
    EXPECT_EQ(accepted.account, "dealer7");
    EXPECT_EQ(accepted.camera.serial, "SN1");
    EXPECT_EQ(accepted.camera.cloudId, "QX1@p2p");
    EXPECT_EQ(accepted.camera.iccid, "89860000000000000001");
    EXPECT_EQ(accepted.instance, "kestrel-cli");
    EXPECT_GT(accepted.time, 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.camera.serial, "SN-UNKNOWN");
    EXPECT_EQ(refused.message.rfind("上传失败：", 0), 0u) << refused.message;
    EXPECT_FALSE(refused.partnerMessage.empty());
    // The recorded message is exactly the failure prefix followed by what the partner said.
    EXPECT_EQ("上传失败：" + refused.partnerMessage, refused.message);

    // No secret reached the journal's files: not the password, the token or the client secret.
    std::string bytes;
    // Concatenates every file in home, not only journal.db, so a secret in any side file is caught
    // too.
    for (const auto& entry : fs::directory_iterator(home))
        bytes += ReadFile(entry.path().string());
    // Without an issued token, searching for the last token would have nothing to look for.
    ASSERT_FALSE(server->IssuedTokens().empty());
    for (const std::string& secret : {std::string("s3cret pass"), server->IssuedTokens().back(), server->ClientSecret()})
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
}

// Without --home, report and history use the folder kestrel itself uses: for an installed
// program (no skin/ beside it) the user's data folder, created at the first report.
TEST_F(CliReportJournalTest, WithoutHomeReportAndHistoryShareTheInstalledProgramsFolder)
{
    // A copy outside the build tree, with no skin/ beside it, runs as an installed program.
    // XDG_DATA_HOME then places its data folder under dir/data, which is where the check below
    // looks for the journal.
    const std::string bin = dir + "/installed/bin";
    fs::create_directories(bin);
    fs::copy_file(CliProgram(), bin + "/kestrel-cli");
    const std::string program = bin + "/kestrel-cli";
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir + "/data", "KESTREL_CLIENT_ID=" + server->ClientId(),
                                          "KESTREL_CLIENT_SECRET=" + server->ClientSecret()};
    auto run = [&](const std::vector<std::string>& args, const std::string& in) {
        return Wait(StartCli(args, dir + "/i-out", dir + "/i-err", in, env, program));
    };
    Finished f = run({"report", "--server", server->BaseUrl(), "--cabundle", server->CaFile(), "--user", "dealer7",
                      "--pass", "-", "--id", "QX1@p2p", "--sn", "SN-DEFAULT", "--uuid", "U1", "--iccid", "8986"},
                     passFile);
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(fs::exists(dir + "/data/kestrel/journal.db"));
    // history, run without --home, reads the same default folder that report wrote to.
    f = run({"history", "--json"}, "/dev/null");
    EXPECT_EQ(f.status, 0) << f.err;
    const Json::Value events = ParseJson(f.out);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["serial"].asString(), "SN-DEFAULT");
}

TEST_F(CliReportJournalTest, WithoutAJournalNothingIsReported)
{
    // --home names no folder: the report is refused before it is sent.
    home = dir + "/missing";
    const Finished f = Report({"--id", "QX1@p2p", "--sn", "SN1", "--uuid", "U1", "--iccid", "8986"});
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find("missing"), std::string::npos) << f.err;
    EXPECT_TRUE(server->Reports().empty());
    // No token was issued either, so the refusal happens before the service is contacted at all.
    EXPECT_TRUE(server->IssuedTokens().empty());
}

TEST_F(CliJournalTest, ALabelThatIsNotPrintedIsNotRecorded)
{
    // An image is no print; a print without a printer (the print system unreachable) never
    // started; a print whose texts are refused (no SIM number) never started either.
    const std::vector<std::string> env = {"CUPS_SERVER=" + dir + "/no-such-socket"};
    const std::vector<std::string> camera = {"--sn", "SN1", "--cloud-id", "QX1@p2p", "--iccid", "89860000000000000001"};
    std::vector<std::string> args = {"label", "--home", home, "--png", dir + "/l.png"};
    args.insert(args.end(), camera.begin(), camera.end());
    // Writing a PNG counts as success but is not a print, so nothing is recorded.
    Finished f = RunCli(dir, args, "/dev/null", env);
    EXPECT_EQ(f.status, 0) << f.err;
    args = {"label", "--home", home, "--print"};
    args.insert(args.end(), camera.begin(), camera.end());
    f = RunCli(dir, args, "/dev/null", env);
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find("no default printer"), std::string::npos) << f.err;
    // Without --iccid the label texts are refused before any print starts.
    f = RunCli(dir, {"label", "--home", home, "--sn", "SN1", "--cloud-id", "QX1@p2p", "--print"}, "/dev/null", env);
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.err.find("设备流量卡号为空"), std::string::npos) << f.err;
    // None of the three label runs may leave an event in the journal.
    EXPECT_TRUE(Recorded().empty());
}

}  // namespace
