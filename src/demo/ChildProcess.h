#pragma once
// A sibling program run as a child for as long as its owner lives: started, waited for
// until it says it is ready, watched while it runs, and stopped by its own pid.
//
// The readiness protocol: the child prints "KEY VALUE" lines, then a line "ready". Lines
// before "ready" are kept for Announced(); everything after it goes on to our standard
// output. The child's standard error is ours.
//
// No orphans: the child runs in a process group of its own (a terminal's Ctrl+C reaches
// only the parent, which then stops it in order) and the kernel sends it SIGTERM when the
// parent ends in any way, a crash or SIGKILL included.

#include "outcome/Outcome.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QProcess;

class ChildProcess {
public:
    // name: how messages call the child ("camsim").
    explicit ChildProcess(std::string name);
    // Stop().
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with args; extraEnv adds variables to our environment for it (secrets
    // go there, never into args). Blocks until the child prints "ready", at most timeoutMs.
    // Fails with a readable reason when it does not become ready: the program cannot be
    // started, ends or prints more than 64 KiB before it is ready, or stays silent too long.
    // The child is stopped when it did not become ready.
    kestrel::Outcome Start(const QString& program, const QStringList& args, const QProcessEnvironment& extraEnv,
                      int timeoutMs);

    // The value the child announced for key before "ready"; empty when it announced none.
    std::string Announced(const std::string& key) const;
    // The child's pid while it runs; 0 otherwise.
    long long Pid() const;
    bool IsRunning() const;

    // Runs once, on this object's thread, when the child ends without Stop() having been
    // called (a crash, a signal from outside, an exit of its own). why names the child,
    // its pid and how it ended.
    void OnUnexpectedEnd(std::function<void(const std::string& why)> handler);

    // Sends SIGTERM to the child, gives it 5 s to end, then SIGKILL; passes on what it
    // printed last. Idempotent.
    void Stop();

private:
    void ForwardOutput();
    std::string HowItEnded() const;

    std::string name;
    std::unique_ptr<QProcess> process;
    long long pid = 0;
    bool stopping = false;
    bool ready = false;
    std::map<std::string, std::string> announced;
    std::function<void(const std::string&)> unexpectedEnd;
};

// Runs program with args to its end, at most timeoutMs (then it is killed). Its standard
// output is dropped, its standard error is ours. Fails with a readable reason unless it
// exited with status 0.
kestrel::Outcome RunToEnd(const QString& program, const QStringList& args, int timeoutMs);
