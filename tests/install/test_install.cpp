// The installed program, as a dealer gets it: `cmake --install` into a fresh prefix, and the
// .deb unpacked into a throw-away folder. Each copy starts offscreen with a fresh HOME, seeds
// its instance folder in ~/.local/share/kestrel from its installed skin and shows its window.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kBinaryDir = QString::fromLocal8Bit(qgetenv("KESTREL_BINARY_DIR"));

// Runs a command to its end; returns its exit status, -1 when it did not run or end in time.
int RunCommand(const QString& program, const QStringList& args, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Reads from the process until what it wrote contains `text`; false when it ends first or
// the bound passes.
bool WaitForOutput(QProcess& process, const QString& text, QString& seen, int boundMs = 120000)
{
    const QDeadlineTimer deadline(boundMs);
    while (!seen.contains(text)) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        process.waitForReadyRead(200);
        seen += QString::fromLocal8Bit(process.readAll());
    }
    return true;
}

// Stops a program the way the session does (SIGTERM closes the frame) and waits for it.
void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
}

// Starts `program` with a fresh HOME and checks that it finds its skin and shows its window;
// then that a second start on the same instance folder says so and shows no window.
void StartsAndShowsItsWindow(const QString& program)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("XDG_DATA_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");

    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(home.path());
    first.setProcessChannelMode(QProcess::MergedChannels);
    const QString shot = home.filePath("shot.png");
    first.start(program, {"--screenshot", shot});
    QString said;
    ASSERT_TRUE(WaitForOutput(first, "screenshot saved", said)) << said.toStdString();

    const QString instance = home.filePath(".local/share/kestrel");
    EXPECT_TRUE(QFile::exists(instance + "/skin/MainWnd.xml")) << "seeded from the installed skin";
    EXPECT_TRUE(QFile::exists(instance + "/Data/QxTipsConfig.xml"));
    // The window, not a blank grey one: the skin's texts, edits and buttons give it many colours.
    const QImage picture(shot);
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 800);
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 50) << "a blank window";

    // A second start on the same folder says so (its message box waits for a person, so it is
    // stopped once it has spoken) and never gets to its window.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(program, {"--screenshot", home.filePath("second.png")});
    QString secondSaid;
    EXPECT_TRUE(WaitForOutput(second, "is already using the instance folder", secondSaid)) << secondSaid.toStdString();
    second.kill();
    second.waitForFinished();
    EXPECT_FALSE(QFile::exists(home.filePath("second.png")));

    Stop(first);
}

}  // namespace

TEST(Install, CmakeInstallIntoAFreshPrefix)
{
    ASSERT_FALSE(kBinaryDir.isEmpty());
    QTemporaryDir prefix;
    QString log;
    ASSERT_EQ(RunCommand(KESTREL_CMAKE_COMMAND, {"--install", kBinaryDir, "--prefix", prefix.path()}, &log), 0)
        << log.toStdString();
    for (const char* file : {"bin/kestrel", "bin/kestrel-cli", "share/kestrel/skin/MainWnd.xml",
                             "share/kestrel/skin/image/snapshot.png", "share/applications/kestrel.desktop",
                             "share/icons/hicolor/scalable/apps/kestrel.svg"})
        EXPECT_TRUE(QFile::exists(prefix.filePath(file))) << file;
    // The player, printing and partner modules, where the program looks for them.
    for (const char* module : {"kestrel-player.so", "kestrel-print.so", "kestrel-partner.so"})
        EXPECT_TRUE(QFile::exists(prefix.filePath(KESTREL_MODULE_INSTALL_DIR "/") + module)) << module;
    QFile desktop(prefix.filePath("share/applications/kestrel.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(desktop.readAll());
    EXPECT_TRUE(entry.contains("\nExec=kestrel\n") && entry.contains("\nIcon=kestrel\n")) << entry.toStdString();

    StartsAndShowsItsWindow(prefix.filePath("bin/kestrel"));
}

TEST(Install, DebianPackageUnpackedIntoAThrowAwayFolder)
{
    ASSERT_FALSE(kBinaryDir.isEmpty());
    QTemporaryDir work;
    QString log;
    ASSERT_EQ(RunCommand(KESTREL_CPACK_COMMAND,
                  {"-G", "DEB", "-B", work.path(), "--config", kBinaryDir + "/CPackConfig.cmake"}, &log),
              0)
        << log.toStdString();
    const QStringList debs = QDir(work.path()).entryList({"kestrel_*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << log.toStdString();
    const QString deb = work.filePath(debs.front());

    QString depends;
    ASSERT_EQ(RunCommand("dpkg-deb", {"--field", deb, "Depends"}, &depends), 0);
    EXPECT_TRUE(depends.contains("libqt6widgets6")) << depends.toStdString();
    // The modules ship, and what they need is declared though the program does not link it.
    for (const char* lib : {"libavcodec", "libqt6multimedia6", "libqt6printsupport6", "libcups2"})
        EXPECT_TRUE(depends.contains(lib)) << lib << " in " << depends.toStdString();
    const QString root = work.filePath("root");
    ASSERT_EQ(RunCommand("dpkg-deb", {"-x", deb, root}, &log), 0) << log.toStdString();
    EXPECT_TRUE(QFile::exists(root + "/usr/share/kestrel/skin/MainWnd.xml"));
    for (const char* module : {"kestrel-player.so", "kestrel-print.so", "kestrel-partner.so"})
        EXPECT_TRUE(QFile::exists(root + "/usr/" KESTREL_MODULE_INSTALL_DIR "/" + module)) << module;

    StartsAndShowsItsWindow(root + "/usr/bin/kestrel");
}
