// The command lines of kestrel and every kestrel-cli command, as a script sees them: the
// exit status, and which stream says what. Every option a usage text names is also in the
// README.
#include "support/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Outcome = testsupport::Finished;
using testsupport::ReadFile;

// The environment of every program run here: no display, nor a session (no
// XDG_RUNTIME_DIR, as under cron or ssh): a usage or a usage error must never need one.
testsupport::ProcessOptions WithoutDisplay()
{
    testsupport::ProcessOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
    return options;
}

// Starts program with args as RunProgram runs it, its streams into the files named. Returns
// the child's pid, or -1.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                   const std::string& errPath)
{
    const testsupport::Child child = testsupport::StartProcess(program, args, outPath, errPath, WithoutDisplay());
    EXPECT_EQ(child.error, 0) << program;
    return child.pid;
}

// Runs program with args, standard input empty, both streams into files.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    const testsupport::Child child =
        testsupport::StartProcess(program, args, ::testing::TempDir() + "/command-line-out",
                                  ::testing::TempDir() + "/command-line-err", WithoutDisplay());
    EXPECT_EQ(child.error, 0) << program;
    return testsupport::WaitProcess(child);
}

std::string Program(const char* name)
{
    const char* bin = std::getenv("KESTREL_BINARY_DIR");
    return bin ? std::string(bin) + "/bin/" + name : std::string();
}

// Lines a few known stderr chatterers print whatever the arguments; not diagnostics of ours.
std::string WithoutToolkitNoise(std::string err)
{
    const std::string noise = "QStandardPaths: XDG_RUNTIME_DIR not set";
    for (size_t at; (at = err.find(noise)) != std::string::npos;)
        err.erase(at, err.find('\n', at) == std::string::npos ? std::string::npos : err.find('\n', at) - at + 1);
    return err;
}

enum Stream { kOut, kErr };

TEST(CommandLines, StatusAndStreams)
{
    struct {
        const char* program;
        std::vector<std::string> args;
        int status;
        Stream says;          // the one stream with text; the other stays empty
        std::string holds;    // a text that stream holds
    } cases[] = {
        {"kestrel-cli", {"--help"}, 0, kOut, "Usage: kestrel-cli COMMAND [options]"},
        {"kestrel-cli", {"-h"}, 0, kOut, "kestrel-cli COMMAND --help"},
        {"kestrel-cli", {"--version"}, 0, kOut, "kestrel-cli 2023.01.09\n"},
        {"kestrel-cli", {}, 2, kErr, "Usage: kestrel-cli COMMAND"},
        {"kestrel-cli", {"nope"}, 2, kErr, "unknown command 'nope'"},
        {"kestrel-cli", {"discover", "--help"}, 0, kOut, "Usage: kestrel-cli discover [options]"},
        {"kestrel-cli", {"discover", "--version"}, 0, kOut, "2023.01.09"},
        {"kestrel-cli", {"discover", "--bogus"}, 2, kErr, "'bogus'"},
        {"kestrel-cli", {"discover", "--seconds", "0"}, 2, kErr, "--seconds"},
        {"kestrel-cli", {"discover", "--seconds"}, 2, kErr, "--seconds"},
        {"kestrel-cli", {"discover", "stray"}, 2, kErr, "unexpected argument 'stray'"},
        {"kestrel-cli", {"discover", "--csv", "--json"}, 2, kErr, "--csv and --json cannot be combined"},
        {"kestrel-cli", {"report", "--help"}, 0, kOut, "Usage: kestrel-cli report [options]"},
        {"kestrel-cli", {"report", "--server", "https://127.0.0.1:1", "--pass", "-"}, 2, kErr, "--user is required"},
        {"kestrel-cli", {"report", "--server", "https://127.0.0.1:1", "--user", "u", "--pass", "-"}, 2, kErr,
         "no password on standard input"},
        {"kestrel-cli", {"report", "--server", "s", "--user", "u", "--pass", "p", "--timeout", "5x"}, 2, kErr,
         "--timeout"},
        {"kestrel-cli", {"qr", "--help"}, 0, kOut, "Usage: kestrel-cli qr [options] TEXT"},
        {"kestrel-cli", {"qr", "--", "--help"}, 0, kOut, "version 1\nmask "},
        {"kestrel-cli", {"qr", "-x"}, 2, kErr, "'x'"},
        {"kestrel-cli", {"qr", "--\x1b]0;owned\a"}, 2, kErr, "Unknown option"},
        {"kestrel-cli", {"qr", "a", "b"}, 2, kErr, "unexpected argument 'b'"},
        {"kestrel-cli", {"qr", "--png"}, 2, kErr, "--png"},
        {"kestrel-cli", {"label", "--help"}, 0, kOut, "Usage: kestrel-cli label [options]"},
        {"kestrel-cli", {"label", "--sn", "SN1"}, 2, kErr, "--png FILE or --print"},
        {"kestrel-cli", {"label", "--dpi", "10", "--print"}, 2, kErr, "--dpi"},
        {"kestrel-cli", {"history", "--help"}, 0, kOut, "Usage: kestrel-cli history [options]"},
        {"kestrel-cli", {"history", "--kind", "reports"}, 2, kErr, "--kind takes report, upgrade"},
        {"kestrel-cli", {"history", "--outcome", "yes"}, 2, kErr, "--outcome takes ok or failed"},
        {"kestrel-cli", {"history", "--since", "2026-02-30"}, 2, kErr, "--since takes a day as YYYY-MM-DD"},
        {"kestrel-cli", {"history", "--until", "14.12.2026"}, 2, kErr, "--until takes a day as YYYY-MM-DD"},
        {"kestrel-cli", {"history", "--limit", "0"}, 2, kErr, "--limit"},
        {"kestrel-cli", {"history", "--csv", "--json"}, 2, kErr, "--csv and --json cannot be combined"},
        {"kestrel-cli", {"history", "--home", ""}, 2, kErr, "--home takes a folder"},
        {"kestrel-cli", {"history", "stray"}, 2, kErr, "unexpected argument 'stray'"},
        {"camsim", {"--help"}, 0, kOut, "usage: camsim [--count N]"},
        {"camsim", {"--count", "3", "-h"}, 0, kOut, "--port P"},
        {"camsim", {"--bogus"}, 2, kErr, "usage: camsim"},
        {"kestrel", {"--help"}, 0, kOut, "Usage: kestrel [options]"},
        {"kestrel", {"--version"}, 0, kOut, "kestrel 2023.01.09\n"},
        // Usage errors are found before the toolkit looks for a display.
        {"kestrel", {"--bogus"}, 2, kErr, "kestrel: Unknown option 'bogus'"},
        {"kestrel", {"stray"}, 2, kErr, "unexpected argument 'stray'"},
        {"kestrel", {"--home"}, 2, kErr, "--home"},
        {"kestrel", {"--screenshot", ""}, 2, kErr, "--screenshot needs a value"},
        {"kestrel", {"-style", "Fusion", "--platform", "xcb", "--bogus"}, 2, kErr, "'bogus'"},
        {"kestrel", {"-reverse", "--help"}, 0, kOut, "Usage: kestrel [options]"},
    };
    for (const auto& c : cases) {
        std::string trace = c.program;
        for (const std::string& a : c.args)
            trace += " " + a;
        SCOPED_TRACE(trace);
        const Outcome o = RunProgram(Program(c.program), c.args);
        // kestrel-cli says nothing about the missing session; the window program may.
        const std::string err = std::string(c.program) == "kestrel" ? WithoutToolkitNoise(o.err) : o.err;
        EXPECT_EQ(o.status, c.status) << o.out << err;
        const std::string& said = c.says == kOut ? o.out : err;
        const std::string& quiet = c.says == kOut ? err : o.out;
        EXPECT_NE(said.find(c.holds), std::string::npos) << said;
        EXPECT_EQ(quiet, "");
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << "no escape sequence reaches the terminal";
        if (c.status == 2) {
            EXPECT_NE(err.find("--help"), std::string::npos) << "a usage error points at the usage";
        }
    }
}

// kestrel's usage errors with the toolkit's own options given as well: the toolkit takes
// them, the program names only what is its own to refuse.
TEST(CommandLines, KestrelUsageErrors)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"stray"}, {"--home"}, {"--screenshot", ""}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> withPlatform = {"-platform", "offscreen"};
        withPlatform.insert(withPlatform.end(), args.begin(), args.end());
        const Outcome o = RunProgram(Program("kestrel"), withPlatform);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("kestrel: "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("kestrel --help"), std::string::npos) << o.err;
    }
}

// Waits (polling, up to about two minutes for a slow sanitized start) until file holds text.
bool WaitForText(const std::string& file, const std::string& text, pid_t running)
{
    for (int i = 0; i < 1200; ++i) {
        if (ReadFile(file).find(text) != std::string::npos)
            return true;
        if (waitpid(running, nullptr, WNOHANG) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Waits for pid to end, killing it after about a minute; its wait status, or -1.
int WaitOrKill(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 600; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The flock the program holds on its instance folder, tried without waiting.
bool FolderLockFree(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// SIGTERM and SIGINT end kestrel while a message box is open, through the normal shutdown:
// the instance folder is free afterwards.
TEST(CommandLines, KestrelEndsOnASignalWhileABoxIsOpen)
{
    struct {
        const char* name;
        int signo;
        bool secondProgram;   // the folder is held: the box refusing a second program
    } cases[] = {
        {"SIGTERM, a box over the frame", SIGTERM, false},
        {"SIGINT, a box over the frame", SIGINT, false},
        {"SIGTERM, a second program refused", SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string home = ::testing::TempDir() + "/kestrel-signal-XXXXXX";
        ASSERT_NE(::mkdtemp(home.data()), nullptr);
        // An unreadable label layout: the frame shows a box about it as soon as it is up.
        ASSERT_EQ(::mkdir((home + "/Data").c_str(), 0700), 0);
        std::ofstream(home + "/Data/QxTipsConfig.xml") << "not a layout";
        int held = -1;
        if (c.secondProgram) {
            held = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        const std::string outPath = home + ".out", errPath = home + ".err";
        const pid_t pid = StartProgram(Program("kestrel"),
                                       {"-platform", "offscreen", "--home", home, "--screenshot", home + "/shot.png"},
                                       outPath, errPath);
        ASSERT_GT(pid, 0);
        // The screenshot is taken seconds after the frame shows, under the box; the refusal
        // is said on standard error just before its box.
        const bool up = c.secondProgram ? WaitForText(errPath, "kestrel: ", pid)
                                        : WaitForText(outPath, "screenshot saved", pid);
        EXPECT_TRUE(up) << ReadFile(outPath) << ReadFile(errPath);
        ::kill(pid, c.signo);
        const int status = WaitOrKill(pid);
        EXPECT_TRUE(status != -1 && WIFEXITED(status)) << "the program ends by itself, status " << status;
        if (status != -1 && WIFEXITED(status) && !c.secondProgram) {
            EXPECT_EQ(WEXITSTATUS(status), 128 + c.signo);
        }
        if (held >= 0)
            ::close(held);
        EXPECT_TRUE(FolderLockFree(home));
        std::filesystem::remove_all(home);
        std::filesystem::remove(outPath);
        std::filesystem::remove(errPath);
    }
}

// A PNG that cannot be written: the reason on standard error, status 1, nothing on
// standard output.
TEST(CommandLines, QrPngThatCannotBeWrittenSaysWhy)
{
    std::string dir = ::testing::TempDir() + "/kestrel-qr-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    std::ofstream(dir + "/file") << "x";
    ASSERT_EQ(::mkdir((dir + "/readonly").c_str(), 0500), 0);
    struct {
        std::string png;
        std::string reason;
        bool unlessRoot;   // root writes into any folder
    } cases[] = {
        {dir + "/missing/qr.png", "No such file or directory", false},
        {dir + "/file/qr.png", "Not a directory", false},
        {dir + "/readonly/qr.png", "Permission denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.png);
        if (c.unlessRoot && ::geteuid() == 0)
            continue;
        const Outcome o = RunProgram(Program("kestrel-cli"), {"qr", "--png", c.png, "KS2301000002"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find("kestrel-cli qr: cannot write " + c.png + ": " + c.reason), std::string::npos) << o.err;
    }
    const Outcome written = RunProgram(Program("kestrel-cli"), {"qr", "--png", dir + "/qr.png", "KS2301000002"});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out.rfind("version ", 0), 0u) << written.out;
    EXPECT_EQ(written.err, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/qr.png"));
    ::chmod((dir + "/readonly").c_str(), 0700);
    std::filesystem::remove_all(dir);
}

// discover against a simulated fleet: the CSV on standard output, nothing on standard error
// (not even the toolkit's), and every ICCID in the form spreadsheets keep as text.
TEST(CommandLines, DiscoverCsvKeepsIccidsAsText)
{
    std::string dir = ::testing::TempDir() + "/kestrel-discover-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string fleetOut = dir + "/camsim.out", fleetErr = dir + "/camsim.err";
    const pid_t fleet = StartProgram(Program("camsim"),
                                     {"--count", "6", "--port", "0", "--control-port", "0", "--quiet", "--for", "300"},
                                     fleetOut, fleetErr);
    ASSERT_GT(fleet, 0);
    const bool ready = WaitForText(fleetOut, "ready\n", fleet);
    std::string port;
    std::istringstream lines(ReadFile(fleetOut));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("port ", 0) == 0)
            port = line.substr(5);
    if (ready && !port.empty()) {
        const Outcome o = RunProgram(Program("kestrel-cli"), {"discover", "--targets", "127.0.0.1:" + port, "--csv",
                                                              "--seconds", "60", "--config", dir + "/none.ini"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        std::istringstream rows(o.out);
        std::string row;
        ASSERT_TRUE(std::getline(rows, row));
        EXPECT_EQ(row, "address,type,model,serial,cloud id,ICCID,state");
        int withIccid = 0;
        while (std::getline(rows, row)) {
            // The sixth field: no field before it holds a comma or a quote.
            size_t at = 0;
            for (int i = 0; i < 5; ++i)
                at = row.find(',', at) + 1;
            const std::string iccid = row.substr(at, row.find(',', at) - at);
            if (iccid.empty() || iccid[0] != '"')
                continue;   // a camera without a SIM answer
            ++withIccid;
            EXPECT_EQ(iccid.rfind("\"=\"\"8986", 0), 0u) << row;
            EXPECT_EQ(iccid.substr(iccid.size() - 3), "\"\"\"") << row;
            const std::string digits = iccid.substr(4, iccid.size() - 7);
            EXPECT_TRUE(digits.size() == 19 || digits.size() == 20) << row;
            EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << row;
        }
        EXPECT_GT(withIccid, 0) << o.out;
    }
    EXPECT_TRUE(ready && !port.empty()) << ReadFile(fleetOut) << ReadFile(fleetErr);
    ::kill(fleet, SIGTERM);
    WaitOrKill(fleet);
    std::filesystem::remove_all(dir);
}

// Every option in a usage text is in the README, and the other way round for the ones the
// README's command synopses name.
TEST(CommandLines, EveryOptionIsInTheUsageAndTheReadme)
{
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    ASSERT_TRUE(source);
    const std::string readme = ReadFile(std::string(source) + "/README.md");
    ASSERT_FALSE(readme.empty());
    struct {
        const char* program;
        std::vector<std::string> command;
        std::vector<std::string> options;
    } usages[] = {
        {"kestrel", {}, {"--home", "--demo", "--screenshot", "--help", "--version"}},
        {"kestrel-cli", {"discover"}, {"--targets", "--seconds", "--csv", "--json", "--config"}},
        {"kestrel-cli",
         {"report"},
         {"--server", "--cabundle", "--user", "--pass", "--id", "--sn", "--uuid", "--iccid", "--clientid", "--timeout",
          "--home"}},
        {"kestrel-cli", {"qr"}, {"--png", "--scale"}},
        {"kestrel-cli",
         {"label"},
         {"--cloud-id", "--sn", "--iccid", "--layout", "--appurl", "--dpi", "--png", "--print", "--home"}},
        {"kestrel-cli",
         {"history"},
         {"--home", "--serial", "--iccid", "--kind", "--outcome", "--since", "--until", "--limit", "--csv", "--json"}},
    };
    for (const auto& u : usages) {
        std::vector<std::string> args = u.command;
        args.push_back("--help");
        const Outcome o = RunProgram(Program(u.program), args);
        ASSERT_EQ(o.status, 0);
        for (const std::string& option : u.options) {
            SCOPED_TRACE(std::string(u.program) + " " + (u.command.empty() ? "" : u.command[0]) + " " + option);
            EXPECT_NE(o.out.find(option), std::string::npos) << o.out;
            EXPECT_NE(readme.find(option), std::string::npos) << "README.md";
        }
        // Nothing in the usage that the table above (and so the README) lacks.
        std::istringstream lines(o.out);
        for (std::string line; std::getline(lines, line);) {
            // Option lines start "  --name" or "  -h, --name"; wrapped descriptions sit deeper.
            if (line.rfind("  -h, ", 0) == 0)
                line = "  " + line.substr(6);
            if (line.rfind("  --", 0) != 0)
                continue;
            const std::string option = line.substr(2, line.find_first_of(" <", 2) - 2);
            bool listed = option == "--help" || option == "--version";
            for (const std::string& known : u.options)
                listed = listed || known == option;
            EXPECT_TRUE(listed) << option << " is missing from this test's table (and maybe the README)";
        }
    }
}

}  // namespace
