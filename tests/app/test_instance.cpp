// The instance folder at start-up: where it is, what fills it, one program on it; and Qt's
// own texts in the program's language.
#include "app/InstanceFolder.h"
#include "app/InstanceLock.h"
#include "app/InstanceStart.h"
#include "app/QtTranslations.h"
#include "mfc/Modal.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace {

std::string Slash(const QString& folder)
{
    return folder.toStdString() + "/";
}

void WriteFile(const QString& path, const std::string& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    std::ofstream(path.toStdString()) << text;
}

std::string ReadFile(const QString& path)
{
    std::ifstream in(path.toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program's own files: skin/ (the three window layouts and a picture) and Data/.
void MakeProgramFiles(const QString& folder)
{
    for (const char* file : kRequiredInstanceFiles)
        WriteFile(folder + "/" + file, "<Window/>");
    WriteFile(folder + "/skin/image/a.png", "png");
    WriteFile(folder + "/Data/sample.xml", "sample");
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The user and group that stand for another local user.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs InstanceLock::Acquire on folder in a child process as user `uid`, and sends the outcome
// (the Result as a digit, 'E' when the child could not become that user) through `report`.
// A child that holds keeps the lock until it is killed.
pid_t AcquireAs(uid_t uid, gid_t gid, const std::string& folder, int report, bool hold)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    char outcome = 'E';
    if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
        InstanceLock lock;
        FolderRefusal why;
        outcome = char('0' + int(lock.Acquire(folder, why)));
        [[maybe_unused]] const ssize_t n = ::write(report, &outcome, 1);
        while (hold)
            ::pause();
        ::_exit(0);
    }
    [[maybe_unused]] const ssize_t n = ::write(report, &outcome, 1);
    ::_exit(1);
}

char ReadOutcome(int from)
{
    char outcome = '?';
    return ::read(from, &outcome, 1) == 1 ? outcome : '?';
}

}  // namespace

TEST(InstanceFolder, AnInstalledProgramKeepsItsInstanceInTheUsersDataFolder)
{
    QTemporaryDir root;
    const QString prefix = root.path() + "/usr";
    const std::string bin = Slash(prefix + "/bin");
    QDir().mkpath(prefix + "/bin");
    MakeProgramFiles(prefix + "/share/kestrel");

    // Installed: the program's files are in the share folder, the instance in the data folder.
    {
        ScopedEnv xdg("XDG_DATA_HOME", root.path().toStdString() + "/data");
        EXPECT_EQ(ProgramFilesFolder(bin), Slash(prefix + "/share/kestrel"));
        EXPECT_EQ(DefaultInstanceBase(bin), root.path().toStdString() + "/data/kestrel/");
    }
    // XDG_DATA_HOME must be absolute to count; else ~/.local/share.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
        ScopedEnv xdg("XDG_DATA_HOME", value);
        ScopedEnv home("HOME", root.path().toStdString() + "/home");
        EXPECT_EQ(UserDataFolder(), root.path().toStdString() + "/home/.local/share/kestrel/");
    }
    // A program with its files beside it keeps its instance there, unless it may not write.
    MakeProgramFiles(prefix + "/bin");
    EXPECT_EQ(ProgramFilesFolder(bin), bin);
    EXPECT_EQ(DefaultInstanceBase(bin), bin);
    if (::geteuid() != 0) {
        ::chmod(QFile::encodeName(prefix + "/bin").constData(), 0555);
        EXPECT_EQ(DefaultInstanceBase(bin), UserDataFolder());
        ::chmod(QFile::encodeName(prefix + "/bin").constData(), 0755);
    }
}

TEST(InstanceFolder, SeedingFillsWhatIsMissingAndKeepsWhatIsThere)
{
    QTemporaryDir program, home;
    MakeProgramFiles(program.path());
    WriteFile(home.path() + "/skin/MainWnd.xml", "<Window>the dealer's own</Window>");

    std::string error;
    kestrel::Outcome seeded;
    ASSERT_TRUE((seeded = SeedInstanceFolder(Slash(home.path()), Slash(program.path()))).ok) << seeded.reason;
    EXPECT_EQ(ReadFile(home.path() + "/skin/MainWnd.xml"), "<Window>the dealer's own</Window>");
    EXPECT_EQ(ReadFile(home.path() + "/skin/PlayWnd.xml"), "<Window/>");
    EXPECT_EQ(ReadFile(home.path() + "/skin/image/a.png"), "png");
    EXPECT_EQ(ReadFile(home.path() + "/Data/sample.xml"), "sample");

    // The program's own folder as the instance folder is left as it is.
    ASSERT_TRUE((seeded = SeedInstanceFolder(Slash(program.path()), Slash(program.path()))).ok) << seeded.reason;

    // Neither has the window layouts: the message names each missing file.
    QTemporaryDir bare, empty;
    QDir(empty.path()).mkpath("skin");
    EXPECT_FALSE((seeded = SeedInstanceFolder(Slash(bare.path()), Slash(empty.path()))).ok);
    error = seeded.reason;
    for (const char* file : kRequiredInstanceFiles)
        EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_TRUE(QDir(bare.path() + "/Data").exists());
}

TEST(InstanceStart, OneProgramPerFolderAndNoneWithoutItsSkin)
{
    QTemporaryDir program, home, bare;
    MakeProgramFiles(program.path());
    StartupOptions options;
    options.home = home.path().toStdString();
    mfc::ScopedModalRecorder boxes;

    InstanceStart first;
    ASSERT_EQ(PrepareInstance(options, Slash(program.path()), first), 0);
    EXPECT_TRUE(first.lock.Held());
    EXPECT_EQ(first.home, Slash(home.path()));
    EXPECT_EQ(ReadFile(home.path() + "/skin/MainWnd.xml"), "<Window/>") << "a new --home folder is seeded";
    EXPECT_TRUE(boxes.Messages().isEmpty());

    // A second start on the same folder says so and ends.
    ::testing::internal::CaptureStderr();
    InstanceStart second;
    EXPECT_EQ(PrepareInstance(options, Slash(program.path()), second), 1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(second.lock.Held());
    EXPECT_NE(said.find("already using the instance folder " + first.home), std::string::npos) << said;
    EXPECT_NE(said.find("process " + std::to_string(::getpid())), std::string::npos) << said;
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text,
              QStringLiteral("另一个 Kestrel 正在使用实例文件夹 %1，请先关闭它。").arg(QString::fromStdString(first.home)));

    // Once the first has ended, the folder is free again.
    first = InstanceStart();
    EXPECT_EQ(PrepareInstance(options, Slash(program.path()), second), 0);

    // No skin anywhere: the message names the files, the status is 1.
    boxes.Clear();
    options.home = bare.path().toStdString() + "/new";
    ::testing::internal::CaptureStderr();
    InstanceStart third;
    EXPECT_EQ(PrepareInstance(options, Slash(bare.path()), third), 1);
    const std::string missing = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(missing.find("skin/MainWnd.xml"), std::string::npos) << missing;
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_TRUE(boxes.Boxes()[0].text.contains(QStringLiteral("skin/MainWnd.xml")));
}

TEST(InstanceStart, WhateverIsPlantedAsTheLockFileOneProgramHoldsTheFolder)
{
    enum class Planted { LinkToDevNull, Folder };
    for (const Planted planted : {Planted::LinkToDevNull, Planted::Folder}) {
        SCOPED_TRACE(planted == Planted::Folder ? "a folder" : "a link to /dev/null");
        QTemporaryDir program, home;
        MakeProgramFiles(program.path());
        const std::string lockFile = home.path().toStdString() + "/.kestrel.lock";
        if (planted == Planted::Folder)
            ASSERT_EQ(::mkdir(lockFile.c_str(), 0755), 0);
        else
            ASSERT_EQ(::symlink("/dev/null", lockFile.c_str()), 0);
        StartupOptions options;
        options.home = home.path().toStdString();
        mfc::ScopedModalRecorder boxes;

        ::testing::internal::CaptureStderr();
        InstanceStart first, second;
        const int firstStatus = PrepareInstance(options, Slash(program.path()), first);
        const int secondStatus = PrepareInstance(options, Slash(program.path()), second);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(firstStatus, 0) << said;
        EXPECT_TRUE(first.lock.Held()) << said;
        EXPECT_EQ(secondStatus, 1) << said;
        EXPECT_FALSE(second.lock.Held());
        EXPECT_NE(said.find("already using the instance folder " + first.home), std::string::npos) << said;
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text,
                  QStringLiteral("另一个 Kestrel 正在使用实例文件夹 %1，请先关闭它。").arg(QString::fromStdString(first.home)));
        // A link gives way to the file naming the holder; a folder stays, and the holder is not named.
        std::error_code ec;
        if (planted == Planted::Folder) {
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(lockFile, ec)));
        } else {
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lockFile, ec)));
            EXPECT_NE(said.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << said;
            EXPECT_TRUE(std::filesystem::is_character_file("/dev/null", ec));
        }
    }
}

TEST(InstanceLock, ALockFileLeftByAnotherUserDoesNotSplitTheLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as two users needs root";
    // The folder is another user's; a start as root left a lock file there that this user
    // cannot open for writing.
    QTemporaryDir home;
    const std::string folder = Slash(home.path());
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    std::ofstream(folder + ".kestrel.lock") << "1\n";

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t first = AcquireAs(kNobody, kNogroup, folder, report[1], true);
    ASSERT_GT(first, 0);
    const char firstOutcome = ReadOutcome(report[0]);
    const pid_t second = AcquireAs(kNobody, kNogroup, folder, report[1], false);
    const char secondOutcome = second > 0 ? ReadOutcome(report[0]) : '?';
    ::close(report[0]);
    ::close(report[1]);
    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
    if (second > 0)
        ::waitpid(second, &status, 0);

    EXPECT_EQ(firstOutcome, char('0' + int(InstanceLock::Result::Held)));
    EXPECT_EQ(secondOutcome, char('0' + int(InstanceLock::Result::Busy)));
}

TEST(InstanceStart, AFolderOtherUsersCanWriteIsRefused)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        mode_t mode;
        bool otherOwner;     // chowned to nobody
        bool sharedGroup;    // chgrp'd to nogroup, which is not the owner's own group
        const char* reason;  // on standard error; empty: the folder is accepted
        const char* text;    // in the box
    } cases[] = {
        {"shared like /tmp", 01777, false, false, "can be written by other users (mode 1777)", "其他用户可以写入"},
        {"writable by all", 0757, false, false, "can be written by other users (mode 0757)", "其他用户可以写入"},
        {"writable by a shared group", 0775, false, true, "can be written by the members of group 65534 (mode 0775)", "组 65534 的成员可以写入"},
        {"another user's", 0755, true, false, "belongs to user 65534, not to user 0", "属于另一个用户（uid 65534）"},
        {"the user's own, private", 0700, false, false, "", ""},
        {"group-writable, the owner's own group", 0770, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.otherOwner || c.sharedGroup) && !root)
            continue;   // only root can give a folder away
        const bool ownGroup = std::string(c.what).find("own group") != std::string::npos;
        if (ownGroup) {
            // Only a group that has no one else in it counts as the owner's own.
            const group* g = ::getgrgid(::getegid());
            if (!root || !g || (g->gr_mem && g->gr_mem[0]))
                continue;
        }
        QTemporaryDir program, base;
        MakeProgramFiles(program.path());
        const std::string folder = base.path().toStdString() + "/home";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.otherOwner) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
        }
        if (c.sharedGroup) {
            ASSERT_EQ(::chown(folder.c_str(), uid_t(-1), kNogroup), 0);
        }
        StartupOptions options;
        options.home = folder;
        mfc::ScopedModalRecorder boxes;

        ::testing::internal::CaptureStderr();
        InstanceStart start;
        const int status = PrepareInstance(options, Slash(program.path()), start);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (!*c.reason) {
            EXPECT_EQ(status, 0) << said;
            EXPECT_TRUE(start.lock.Held());
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(start.lock.Held());
        EXPECT_NE(said.find(folder + "/"), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_TRUE(boxes.Boxes()[0].text.contains(QString::fromStdString(folder + "/"))) << boxes.Boxes()[0].text.toStdString();
        EXPECT_TRUE(boxes.Boxes()[0].text.contains(QString::fromUtf8(c.text))) << boxes.Boxes()[0].text.toStdString();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/skin"))) << "nothing is written there";
    }
}

TEST(InstanceFolder, SeedingNeverWritesThroughALink)
{
    QTemporaryDir program, home, elsewhere;
    MakeProgramFiles(program.path());
    const std::string victim = elsewhere.path().toStdString();

    // A window layout whose place holds a link to a file that does not exist yet: the link is
    // no layout, and nothing is made where it points.
    QDir(home.path()).mkpath("skin");
    ASSERT_EQ(::symlink((victim + "/made.xml").c_str(), (home.path().toStdString() + "/skin/PlayWnd.xml").c_str()), 0);
    std::string error;
    kestrel::Outcome seeded;
    EXPECT_FALSE((seeded = SeedInstanceFolder(Slash(home.path()), Slash(program.path()))).ok);
    error = seeded.reason;
    EXPECT_NE(error.find("skin/PlayWnd.xml"), std::string::npos) << error;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(victim + "/made.xml")));

    // Data/ as a link to another folder: refused, by name, and nothing lands there.
    QTemporaryDir second;
    ASSERT_EQ(::symlink(victim.c_str(), (second.path().toStdString() + "/Data").c_str()), 0);
    EXPECT_FALSE((seeded = SeedInstanceFolder(Slash(second.path()), Slash(program.path()))).ok);
    error = seeded.reason;
    EXPECT_NE(error.find(second.path().toStdString() + "/Data"), std::string::npos) << error;
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST(InstanceLock, HeldAcrossProcessesAndFreedWhenTheHolderIsKilled)
{
    QTemporaryDir home;
    const QByteArray folder = QFile::encodeName(home.path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only system calls here: the child of a threaded process.
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 1);

    InstanceLock lock;
    FolderRefusal why;
    EXPECT_EQ(lock.Acquire(Slash(home.path()), why), InstanceLock::Result::Busy);
    EXPECT_NE(why.reason.find("already using"), std::string::npos) << why.reason;

    // A program killed outright leaves no stale lock behind.
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(lock.Acquire(Slash(home.path()), why), InstanceLock::Result::Held) << why.reason;
}

TEST(QtTranslations, QtsOwnButtonsSpeakChinese)
{
    const std::unique_ptr<QTranslator> translator = InstallQtTranslations();
    ASSERT_TRUE(translator) << "qtbase_zh_CN.qm (package qt6-translations-l10n) is missing";
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
}
