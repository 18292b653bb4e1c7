#pragma once
// kestrel-cli as a child process, as a script runs it: no shell in between, standard input
// from a file (or empty), both output streams into files so neither can fill up, offscreen.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace cli_test {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string CliProgram()
{
    const char* bin = std::getenv("KESTREL_BINARY_DIR");
    return bin ? std::string(bin) + "/bin/kestrel-cli" : std::string();
}

struct Child {
    pid_t pid = -1;
    std::string outPath, errPath;
};

// Starts kestrel-cli (or a copy of it: program) with args; env entries ("NAME=value") replace
// or add to this process's.
inline Child StartCli(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
                      const std::string& inPath = "/dev/null", const std::vector<std::string>& env = {},
                      const std::string& program = CliProgram())
{
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = env;
    envText.push_back("QT_QPA_PLATFORM=offscreen");
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = entry.rfind("QT_QPA_PLATFORM=", 0) == 0;
        for (const std::string& mine : env)
            replaced = replaced || entry.rfind(mine.substr(0, mine.find('=') + 1), 0) == 0;
        if (!replaced)
            envText.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Child c;
    c.outPath = outPath;
    c.errPath = errPath;
    const int rc = posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        c.pid = -1;
    return c;
}

struct Finished {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string out, err;
};

inline Finished Wait(const Child& c)
{
    Finished f;
    int status = 0;
    if (c.pid > 0 && ::waitpid(c.pid, &status, 0) == c.pid && WIFEXITED(status))
        f.status = WEXITSTATUS(status);
    f.out = ReadFile(c.outPath);
    f.err = ReadFile(c.errPath);
    return f;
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
