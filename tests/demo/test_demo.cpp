// The demo's world out of process: children that become ready or fail to, the real camsim
// and partnersim behind the demo's config.ini, and the kestrel program leaving no child
// behind however it ends.
#include "demo/ChildProcess.h"
#include "demo/DemoWorld.h"
#include "sdk/QxNetSdk.h"
#include "win/ProfileFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string BinaryDir()
{
    const char* bin = std::getenv("KESTREL_BINARY_DIR");
    return bin ? std::string(bin) + "/bin/" : std::string();
}

// Turns the event loop until done() holds, at most ms milliseconds.
bool TurnUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Whether pid has ended: reaped by us (we may be its reaper) or no longer there.
bool Gone(long long pid)
{
    int status = 0;
    if (::waitpid(pid_t(pid), &status, WNOHANG) == pid_t(pid))
        return true;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The pid the demo printed for a sibling program: "(camsim, pid 123".
long long PidIn(const std::string& printed, const std::string& program)
{
    const std::string mark = "(" + program + ", pid ";
    const size_t at = printed.find(mark);
    return at == std::string::npos ? 0 : std::atoll(printed.c_str() + at + mark.size());
}

bool GoneWithin(long long pid, int ms)
{
    return TurnUntil([pid] { return Gone(pid); }, ms);
}

TEST(ChildProcess, ReadinessFailuresAreNamedAndLeaveNoChild)
{
    struct {
        const char* script;   // run by /bin/sh -c; empty: a program that does not exist
        int timeoutMs;
        const char* reason;
    } cases[] = {
        {"", 5000, "cannot start"},
        {"echo port 1; exit 3", 10000, "ended before it was ready: exited with status 3"},
        {"kill -SEGV $$", 10000, "ended before it was ready: killed by signal 11"},
        {"echo port 1; exec sleep 60", 700, "did not say it was ready within 700 ms"},
        {"exec yes port 1", 10000, "printed more than 65536 bytes"},
        {"printf 'port 1'; exec sleep 60", 700, "did not say it was ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child("child");
        const bool missing = *c.script == '\0';
        const kestrel::Outcome started =
            child.Start(missing ? QStringLiteral("/nonexistent/kestrel-child") : "/bin/sh",
                        missing ? QStringList{} : QStringList{"-c", c.script}, {}, c.timeoutMs);
        EXPECT_FALSE(started.ok);
        EXPECT_NE(started.reason.find(c.reason), std::string::npos) << started.reason;
        EXPECT_FALSE(child.IsRunning());
        EXPECT_EQ(child.Pid(), 0);
    }
}

TEST(ChildProcess, AnnouncesForwardsAndReportsAnUnexpectedEnd)
{
    ChildProcess child("announcer");
    std::string ended;
    testing::internal::CaptureStdout();
    // It says what it has, is ready, prints a line of its own and then crashes.
    const kestrel::Outcome started = child.Start(
        "/bin/sh", {"-c", "echo port 4242; echo 'ca /a folder/ca.pem'; echo pid $$; echo ready; echo after; kill -SEGV $$"},
        {}, 10000);
    child.OnUnexpectedEnd([&ended](const std::string& how) { ended = how; });
    EXPECT_TRUE(TurnUntil([&] { return !ended.empty(); }, 10000));
    child.Stop();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started.ok) << started.reason;
    EXPECT_EQ(child.Announced("port"), "4242");
    EXPECT_EQ(child.Announced("ca"), "/a folder/ca.pem");
    EXPECT_EQ(child.Announced("ready"), "");
    EXPECT_EQ(AnnouncedPort(child), 4242);
    const std::string pid = child.Announced("pid");
    EXPECT_EQ(ended, "announcer (pid " + pid + ") ended unexpectedly: killed by signal 11");
    EXPECT_TRUE(Gone(std::atoll(pid.c_str())));
    EXPECT_EQ(printed, "after\n") << "what follows \"ready\" is passed on, the announcement is not";
}

TEST(ChildProcess, StopEndsAChildThatIgnoresSigterm)
{
    std::string ended;
    long long pid = 0;
    {
        ChildProcess child("stubborn");
        ASSERT_TRUE(child.Start("/bin/sh", {"-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, {}, 10000).ok);
        pid = child.Pid();
        child.OnUnexpectedEnd([&ended](const std::string& how) { ended = how; });
    }   // SIGTERM, the grace time, then SIGKILL
    EXPECT_TRUE(Gone(pid));
    EXPECT_EQ(ended, "") << "an asked-for end is no surprise";
}

// The demo's world with the real sibling programs, as `kestrel --demo` starts it.
class DemoWorldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_FALSE(BinaryDir().empty()) << "KESTREL_BINARY_DIR names the build tree";
        const char* source = std::getenv("KESTREL_SOURCE_DIR");
        ASSERT_TRUE(source);
        const kestrel::Outcome prepared = world.Prepare(home.filePath("demo").toStdString(), source);
        ASSERT_TRUE(prepared.ok) << prepared.reason;
        world.SetProgramFolder(BinaryDir());
    }

    std::string Config(const char* key)
    {
        return win::GetPrivateProfileString("Config", key, "", 1024, world.ConfigPath());
    }

    QTemporaryDir home;
    DemoWorld world;
};

TEST_F(DemoWorldTest, FleetAndServiceRunAsChildrenBehindTheDemoConfig)
{
    kestrel::Outcome started = StartDemoCameras(world);
    ASSERT_TRUE(started.ok) << started.reason;
    started = StartDemoPartner(world);
    ASSERT_TRUE(started.ok) << started.reason;

    const std::string target = Config("searchTargets");
    EXPECT_EQ(target.rfind("127.0.0.1:", 0), 0u) << target;
    EXPECT_EQ(Config("server").rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_EQ(Config("clientid").size(), 32u);
    EXPECT_EQ(Config("clientsecret").size(), 32u);
    EXPECT_NE(Config("clientid"), Config("clientsecret"));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(Config("cabundle"))));
    // A valid image for the upgrade demo: header, 4 MiB in all.
    EXPECT_EQ(QFileInfo(QString::fromStdString(world.HomeDir() + "firmware/IPC_V2.0.0_demo.bin")).size(), 4 << 20);

    // The fleet the demo asked camsim for, at the target: 40 devices, two of them decoders,
    // one repeating another's serial (the search table keeps one entry per serial).
    ASSERT_EQ(QX_NETSDK_IPC_Init(), 0);
    ASSERT_EQ(QX_NETSDK_IPC_SetSearchTargets(target.c_str()), 0);
    ASSERT_EQ(QX_NETSDK_IPC_StartSearchIPC(), 0);
    TurnUntil([] {
        QX_NETSDK_IPC_SendSearchMsg();
        return QX_NETSDK_IPC_GetSearchIPCCount() >= 39;
    }, 15000);
    EXPECT_EQ(QX_NETSDK_IPC_GetSearchIPCCount(), 39);
    int decoders = 0, demoAddresses = 0;
    for (long i = 0; i < QX_NETSDK_IPC_GetSearchIPCCount(); ++i) {
        _IPC_ENTRY_QX e{};
        ASSERT_EQ(QX_NETSDK_IPC_GetIPCInfo(i, &e), 0);
        decoders += std::strstr(e.deviceType, "DEC") != nullptr;
        demoAddresses += std::string(e.ipAddress).rfind("127.2.", 0) == 0;
    }
    QX_NETSDK_IPC_Cleanup();
    EXPECT_EQ(decoders, 2);
    EXPECT_EQ(demoAddresses, 39) << "the demo's cameras sit at 127.2.x.y";
}

TEST_F(DemoWorldTest, AChildThatDiesIsReportedAndStopEndsTheOther)
{
    testing::internal::CaptureStdout();
    kestrel::Outcome started = StartDemoCameras(world);
    if (started)
        started = StartDemoPartner(world);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started.ok) << started.reason;
    std::vector<std::string> ended;
    world.OnProgramEnded([&ended](const std::string& why) { ended.push_back(why); });

    const long long cameras = PidIn(printed, "camsim");
    const long long partner = PidIn(printed, "partnersim");
    ASSERT_GT(cameras, 0);
    ASSERT_GT(partner, 0);

    ASSERT_EQ(::kill(pid_t(cameras), SIGKILL), 0);
    ASSERT_TRUE(TurnUntil([&] { return !ended.empty(); }, 10000));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], "camsim (pid " + std::to_string(cameras) + ") ended unexpectedly: killed by signal 9");
    world.Stop();
    EXPECT_TRUE(Gone(partner));
    EXPECT_EQ(ended.size(), 1u) << "the stopped partner service is no surprise";
}

TEST_F(DemoWorldTest, AMissingSiblingIsNamed)
{
    world.SetProgramFolder(home.filePath("nowhere").toStdString());
    const kestrel::Outcome cameras = StartDemoCameras(world);
    EXPECT_FALSE(cameras.ok);
    EXPECT_NE(cameras.reason.find("camsim is not beside the program"), std::string::npos) << cameras.reason;
    const kestrel::Outcome partner = StartDemoPartner(world);
    EXPECT_FALSE(partner.ok);
    EXPECT_NE(partner.reason.find("partnersim is not beside the program"), std::string::npos) << partner.reason;
}

// Links put in place of the demo's files and folders, pointing at another user's: the demo
// writes through none of them and reads none of that user's settings.
TEST(DemoWorld, NeverWritesThroughALinkInItsFolder)
{
    ASSERT_FALSE(BinaryDir().empty());
    const char* source = std::getenv("KESTREL_SOURCE_DIR");
    ASSERT_TRUE(source);
    enum class Planted { Settings, PartnerFolder, SkinFolder, SkinFile };
    const struct {
        Planted planted;
        const char* what;
        const char* refusal;   // names the link; empty: the demo replaces the link with its own file
    } cases[] = {
        {Planted::Settings, "config.ini", "config.ini is a symbolic link"},
        {Planted::PartnerFolder, "partner/", "partner/ is a symbolic link"},
        {Planted::SkinFolder, "skin/", "skin/ is a symbolic link"},
        {Planted::SkinFile, "skin/MainWnd.xml", ""},
    };
    const std::map<std::string, std::string> theirs = {
        {"config.ini", "[Config]\nserver=https://127.0.0.9\n"},
        {"ca.pem", "their CA\n"},
        {"MainWnd.xml", "<Window>theirs</Window>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home, other;
        const std::string demo = home.filePath("demo").toStdString();
        const std::string victim = other.path().toStdString();
        for (const auto& [name, text] : theirs)
            std::ofstream(victim + "/" + name) << text;
        ASSERT_EQ(::mkdir(demo.c_str(), 0755), 0);
        switch (c.planted) {
        case Planted::Settings:
            ASSERT_EQ(::symlink((victim + "/config.ini").c_str(), (demo + "/config.ini").c_str()), 0);
            break;
        case Planted::PartnerFolder:
            ASSERT_EQ(::symlink(victim.c_str(), (demo + "/partner").c_str()), 0);
            break;
        case Planted::SkinFolder:
            ASSERT_EQ(::symlink(victim.c_str(), (demo + "/skin").c_str()), 0);
            break;
        case Planted::SkinFile:
            ASSERT_EQ(::mkdir((demo + "/skin").c_str(), 0755), 0);
            ASSERT_EQ(::symlink((victim + "/MainWnd.xml").c_str(), (demo + "/skin/MainWnd.xml").c_str()), 0);
            break;
        }

        DemoWorld world;
        world.SetProgramFolder(BinaryDir());
        testing::internal::CaptureStdout();
        kestrel::Outcome started = world.Prepare(demo, source);
        if (started)
            started = StartDemoPartner(world);
        const bool ok = started.ok;
        const std::string& error = started.reason;
        world.Stop();
        testing::internal::GetCapturedStdout();

        std::map<std::string, std::string> now;
        for (const auto& entry : std::filesystem::directory_iterator(victim)) {
            std::ifstream in(entry.path());
            now[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_EQ(now, theirs) << "the other user's files are as they were, and no file was added";
        if (*c.refusal) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        } else {
            EXPECT_TRUE(ok) << error;
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(demo + "/skin/MainWnd.xml")));
        }
    }
}

// The program itself on a folder other users can write to: it says why and starts nothing.
TEST(DemoProgram, RefusesAFolderOtherUsersCanWrite)
{
    ASSERT_FALSE(BinaryDir().empty());
    QTemporaryDir base;
    const QString shared = base.filePath("shared");
    ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(QString::fromStdString(BinaryDir() + "kestrel"), {"--demo", "--home", shared});
    // Its message box then waits for a person, so it is stopped once it has spoken.
    std::string said;
    TurnUntil([&] {
        program.waitForReadyRead(50);
        said += program.readAll().toStdString();
        return said.find("not safe to use") != std::string::npos || program.state() == QProcess::NotRunning;
    }, 20000);
    program.kill();
    program.waitForFinished();
    EXPECT_NE(said.find(shared.toStdString() + "/ can be written by other users (mode 1777)"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("camsim, pid"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_empty(shared.toStdString())) << "nothing is written there";
}

// The program itself: whether it is told to stop or killed outright, its simulators end.
TEST(DemoProgram, LeavesNoChildBehind)
{
    ASSERT_FALSE(BinaryDir().empty());
    // Orphans are handed to this test, so it can see them end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        QTemporaryDir home;
        const std::string out = home.filePath("out.txt").toStdString();
        const std::string program = BinaryDir() + "kestrel";
        const QByteArray folder = home.filePath("demo").toUtf8();
        const pid_t kestrel = ::fork();
        ASSERT_GE(kestrel, 0);
        if (kestrel == 0) {
            // Both streams to the file: nothing left behind could hold the test's own open.
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
                ::_exit(126);
            ::execl(program.c_str(), "kestrel", "--demo", "--home", folder.constData(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Both children have announced themselves once the partner service's line is out.
        long long cameras = 0, partner = 0;
        TurnUntil([&] {
            QFile file(QString::fromStdString(out));
            const std::string printed = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
            cameras = PidIn(printed, "camsim");
            partner = PidIn(printed, "partnersim");
            return cameras > 0 && partner > 0;
        }, 30000);
        ASSERT_GT(cameras, 0);
        ASSERT_GT(partner, 0);

        ASSERT_EQ(::kill(kestrel, signal), 0);
        int status = 0;
        ASSERT_TRUE(TurnUntil([&] { return ::waitpid(kestrel, &status, WNOHANG) == kestrel; }, 20000));
        if (signal == SIGINT) {
            // It ends by itself, with the status a shell gives a program ended by the signal.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
        }
        for (const long long child : {cameras, partner}) {
            EXPECT_TRUE(GoneWithin(child, 10000)) << child;
            if (!Gone(child)) {   // started by this test: end it by its pid
                ::kill(pid_t(child), SIGKILL);
                GoneWithin(child, 10000);
            }
        }
    }
}

}  // namespace
