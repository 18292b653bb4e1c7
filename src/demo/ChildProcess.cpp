/*
 * Starts helper programs as child processes through QProcess. ChildProcess::Start launches a child
 * and reads its standard output line by line, keeping each "key value" line in announced, until
 * the line "ready". After that line, the child's output is copied to this program's standard
 * output, and an end the owner did not ask for goes once to the handler set with OnUnexpectedEnd.
 * Stop is also run by Start and the destructor; it sends SIGTERM, kills the child after a grace
 * period, and sets stopping so that end is not reported. RunToEnd runs a program with its output
 * discarded and fails unless it exits with status 0 in time.
 */
#include "demo/ChildProcess.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr qint64 kMaxAnnouncement = 64 * 1024;   // bytes a child may print before "ready"
// Stop allows 5 s after SIGTERM, then waits up to 2 s more after the kill.
constexpr int kStopGraceMs = 5000;
constexpr int kKillWaitMs = 2000;

// A child that goes with its parent and is out of reach of the terminal's Ctrl+C.
std::unique_ptr<QProcess> NewChild(const QString& program, const QStringList& args, const QProcessEnvironment& extraEnv)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets this process's environment, with extraEnv's entries replacing any of the same
    // name.
    env.insert(extraEnv);
    process->setProcessEnvironment(env);
    // Standard error goes straight to this program's; only standard output is read.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Read before the fork: in the child, getpid would give the child's own id.
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process->setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)   // the parent ended before the line above took effect
            ::_exit(127);
    });
    return process;
}

// "20 s", "700 ms".
std::string Duration(int ms)
{
    // 20000 gives "20 s", 700 gives "700 ms", and 1500 gives "1500 ms".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string Ending(const QProcess& process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return "killed by signal " + std::to_string(process.exitCode());
    return "exited with status " + std::to_string(process.exitCode());
}

// Waits for the child to end; kills it when it has not after graceMs.
void EndChild(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A graceMs of 0, as RunToEnd uses, skips SIGTERM and kills at once.
    if (graceMs > 0) {
        process.terminate();
        if (process.waitForFinished(graceMs))
            return;
    }
    process.kill();
    process.waitForFinished(kKillWaitMs);
}

}  // namespace

ChildProcess::ChildProcess(std::string name) : name(std::move(name)) {}

ChildProcess::~ChildProcess()
{
    Stop();
}

kestrel::Outcome ChildProcess::Start(const QString& program, const QStringList& args, const QProcessEnvironment& extraEnv,
                                int timeoutMs)
{
    // Ends any earlier child and clears its state, so announcements of an earlier run do not
    // linger.
    Stop();
    stopping = false;
    ready = false;
    announced.clear();
    process = NewChild(program, args, extraEnv);
    // One deadline covers both the start and the wait for "ready".
    const QDeadlineTimer deadline(timeoutMs);
    process->start(QIODevice::ReadOnly);
    if (!process->waitForStarted(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
        const std::string why = "cannot start " + program.toStdString() + ": " + process->errorString().toStdString();
        process.reset();
        return kestrel::Outcome::Fail(why);
    }
    pid = process->processId();

    // Stops the child before failing, e.g. "name (pid 4242) ended before it was ready: exited with
    // status 1".
    auto fail = [this](const std::string& why) {
        Stop();
        return kestrel::Outcome::Fail(name + " (pid " + std::to_string(pid) + ") " + why);
    };
    qint64 consumed = 0;
    for (;;) {
        while (process->canReadLine()) {
            const QByteArray line = process->readLine(kMaxAnnouncement).trimmed();
            // Adds one for the newline that trimmed() removed, so consumed tracks the bytes taken
            // from the child.
            consumed += line.size() + 1;
            if (line == "ready") {
                ready = true;
                QObject::connect(process.get(), &QProcess::readyReadStandardOutput, [this] { ForwardOutput(); });
                QObject::connect(process.get(), &QProcess::finished, [this] {
                    ForwardOutput();
                    // stopping is set by Stop, so an end that Stop asked for is never reported.
                    if (stopping || !unexpectedEnd)
                        return;
                    // The handler is moved out and cleared before the call, so it runs at most
                    // once.
                    auto handler = std::move(unexpectedEnd);
                    unexpectedEnd = nullptr;
                    handler(name + " (pid " + std::to_string(pid) + ") ended unexpectedly: " + HowItEnded());
                });
                // Forwards any output that arrived after "ready" in the same read.
                ForwardOutput();
                return kestrel::Outcome::Ok();
            }
            // "port 8080" stores announced["port"] = "8080"; a line without a space is skipped.
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                announced[line.left(space).toStdString()] = line.mid(space + 1).trimmed().toStdString();
        }
        // Counts unread bytes too, so a child printing without newlines is caught.
        if (consumed + process->bytesAvailable() > kMaxAnnouncement)
            return fail("printed more than " + std::to_string(kMaxAnnouncement) + " bytes without saying it was ready");
        if (process->state() == QProcess::NotRunning)
            return fail("ended before it was ready: " + HowItEnded());
        if (deadline.hasExpired())
            return fail("did not say it was ready within " + Duration(timeoutMs));
        process->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
}

std::string ChildProcess::Announced(const std::string& key) const
{
    const auto it = announced.find(key);
    return it == announced.end() ? std::string() : it->second;
}

long long ChildProcess::Pid() const
{
    // Gives 0 once the child has ended, even though pid keeps the old value.
    return IsRunning() ? pid : 0;
}

bool ChildProcess::IsRunning() const
{
    return process && process->state() != QProcess::NotRunning;
}

void ChildProcess::OnUnexpectedEnd(std::function<void(const std::string& why)> handler)
{
    unexpectedEnd = std::move(handler);
}

void ChildProcess::Stop()
{
    if (!process)
        return;
    stopping = true;
    EndChild(*process, kStopGraceMs);
    // Passes on output the child printed before it ended.
    ForwardOutput();
}

void ChildProcess::ForwardOutput()
{
    if (!process || !ready)   // before "ready" the output is the announcement, or garbage
        return;
    const QByteArray out = process->readAllStandardOutput();
    if (out.isEmpty())
        return;
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

std::string ChildProcess::HowItEnded() const
{
    return process ? Ending(*process) : std::string("not started");
}

kestrel::Outcome RunToEnd(const QString& program, const QStringList& args, int timeoutMs)
{
    const std::unique_ptr<QProcess> process = NewChild(program, args, {});
    // Standard output is discarded; standard error still reaches this program's, because NewChild
    // forwards it.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    const std::string what = program.toStdString();
    if (!process->waitForStarted(timeoutMs))
        return kestrel::Outcome::Fail("cannot start " + what + ": " + process->errorString().toStdString());
    if (!process->waitForFinished(timeoutMs)) {
        EndChild(*process, 0);
        return kestrel::Outcome::Fail(what + " did not end within " + Duration(timeoutMs));
    }
    // A crash, or any non-zero exit status, counts as a failure.
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        return kestrel::Outcome::Fail(what + " " + Ending(*process));
    return kestrel::Outcome::Ok();
}
