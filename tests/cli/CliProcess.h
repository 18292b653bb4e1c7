#pragma once
// kestrel-cli as a child process, as a script runs it (support/Process.h), offscreen.

#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace cli_test {

using testsupport::Child;
using testsupport::Finished;
using testsupport::ReadFile;

inline std::string CliProgram()
{
    const char* bin = std::getenv("KESTREL_BINARY_DIR");
    return bin ? std::string(bin) + "/bin/kestrel-cli" : std::string();
}

// Starts kestrel-cli (or a copy of it: program) with args; env entries ("NAME=value") replace
// or add to this process's.
inline Child StartCli(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
                      const std::string& inPath = "/dev/null", const std::vector<std::string>& env = {},
                      const std::string& program = CliProgram())
{
    testsupport::ProcessOptions options;
    options.inPath = inPath;
    options.setEnv = env;
    options.setEnv.push_back("QT_QPA_PLATFORM=offscreen");
    return testsupport::StartProcess(program, args, outPath, errPath, options);
}

inline Finished Wait(const Child& c)
{
    return testsupport::WaitProcess(c);
}

// Runs kestrel-cli to its end, its streams in files of dir.
inline Finished RunCli(const std::string& dir, const std::vector<std::string>& args, const std::string& inPath = "/dev/null",
                       const std::vector<std::string>& env = {})
{
    const Child c = StartCli(args, dir + "/cli-out", dir + "/cli-err", inPath, env);
    EXPECT_GT(c.pid, 0) << "cannot start " << CliProgram();
    return Wait(c);
}

}  // namespace cli_test
