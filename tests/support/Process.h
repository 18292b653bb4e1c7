#pragma once
// A program run by a test as a script runs it: no shell in between, standard input from a file
// (/dev/null unless given), standard output and error into files so that neither pipe can fill
// up and stall the child, and this process's environment with the given changes. The tests'
// one way to start a program and wait for it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProcessOptions {
    std::string inPath = "/dev/null";
    std::vector<std::string> setEnv;    // "NAME=value": replaces NAME or adds it
    std::vector<std::string> unsetEnv;  // names the child does not get
    bool errToOut = false;              // standard error into the output file, as 2>&1 does
    std::string workDir;                // the child's working folder; empty: this process's
};

struct Child {
    pid_t pid = -1;  // -1 when the program could not be started
    int error = 0;   // posix_spawn's error then
    std::string outPath, errPath;
};

struct Finished {
    int status = -1;  // exit status; -1 when killed by a signal or never started
    std::string out, err;
};

// The environment of this process with options' changes, as "NAME=value" entries.
inline std::vector<std::string> ChildEnvironment(const ProcessOptions& options)
{
    auto named = [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    std::vector<std::string> env = options.setEnv;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const std::string& set : options.setEnv)
            drop = drop || named(entry, set.substr(0, set.find('=')));
        for (const std::string& unset : options.unsetEnv)
            drop = drop || named(entry, unset);
        if (!drop)
            env.push_back(entry);
    }
    return env;
}

// Starts program with args; its output goes to outPath and errPath (created or truncated;
// errPath is not used with errToOut).
inline Child StartProcess(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                          const std::string& errPath, const ProcessOptions& options = {})
{
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = ChildEnvironment(options);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!options.workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    if (options.errToOut)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Child c;
    c.outPath = outPath;
    c.errPath = options.errToOut ? std::string() : errPath;
    c.error = posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (c.error != 0)
        c.pid = -1;
    return c;
}

// Waits for the child to end and reads what it wrote.
inline Finished WaitProcess(const Child& c)
{
    Finished f;
    int status = 0;
    if (c.pid > 0 && ::waitpid(c.pid, &status, 0) == c.pid && WIFEXITED(status))
        f.status = WEXITSTATUS(status);
    f.out = ReadFile(c.outPath);
    if (!c.errPath.empty())
        f.err = ReadFile(c.errPath);
    return f;
}

// Runs program to its end, its streams in files named after stem ("stem-out", "stem-err").
inline Finished RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& stem,
                           const ProcessOptions& options = {})
{
    return WaitProcess(StartProcess(program, args, stem + "-out", stem + "-err", options));
}

}  // namespace testsupport
