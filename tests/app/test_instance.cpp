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
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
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
    ASSERT_TRUE(SeedInstanceFolder(Slash(home.path()), Slash(program.path()), error)) << error;
    EXPECT_EQ(ReadFile(home.path() + "/skin/MainWnd.xml"), "<Window>the dealer's own</Window>");
    EXPECT_EQ(ReadFile(home.path() + "/skin/PlayWnd.xml"), "<Window/>");
    EXPECT_EQ(ReadFile(home.path() + "/skin/image/a.png"), "png");
    EXPECT_EQ(ReadFile(home.path() + "/Data/sample.xml"), "sample");

    // The program's own folder as the instance folder is left as it is.
    ASSERT_TRUE(SeedInstanceFolder(Slash(program.path()), Slash(program.path()), error)) << error;

    // Neither has the window layouts: the message names each missing file.
    QTemporaryDir bare, empty;
    QDir(empty.path()).mkpath("skin");
    EXPECT_FALSE(SeedInstanceFolder(Slash(bare.path()), Slash(empty.path()), error));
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

TEST(InstanceLock, HeldAcrossProcessesAndFreedWhenTheHolderIsKilled)
{
    QTemporaryDir home;
    const std::string lockPath = InstanceLock::LockPath(Slash(home.path()));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Only system calls here: the child of a threaded process.
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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
    std::string error;
    EXPECT_EQ(lock.Acquire(Slash(home.path()), error), InstanceLock::Result::Busy);
    EXPECT_NE(error.find("already using"), std::string::npos) << error;

    // A program killed outright leaves no stale lock behind.
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(lock.Acquire(Slash(home.path()), error), InstanceLock::Result::Held) << error;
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
