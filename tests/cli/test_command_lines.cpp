// The command lines of kestrel and every kestrel-cli command, as a script sees them: the
// exit status, and which stream says what. Every option a usage text names is also in the
// README.
#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Outcome = testsupport::Finished;
using testsupport::ReadFile;

// Runs program with args, standard input empty, both streams into files, and the environment
// without a display: a usage or a usage error must never need one.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args)
{
    testsupport::ProcessOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const testsupport::Child child =
        testsupport::StartProcess(program, args, ::testing::TempDir() + "/command-line-out",
                                  ::testing::TempDir() + "/command-line-err", options);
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
        {"kestrel", {"--help"}, 0, kOut, "Usage: kestrel [options]"},
        {"kestrel", {"--version"}, 0, kOut, "kestrel 2023.01.09\n"},
    };
    for (const auto& c : cases) {
        std::string trace = c.program;
        for (const std::string& a : c.args)
            trace += " " + a;
        SCOPED_TRACE(trace);
        const Outcome o = RunProgram(Program(c.program), c.args);
        const std::string err = WithoutToolkitNoise(o.err);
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

// kestrel's own usage errors come after its toolkit is up: they run offscreen.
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
