#include "app/InstanceLock.h"

#include "mfc/Modal.h"
#include "win/FolderPath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr char kLockFile[] = ".kestrel.lock";

// The lock file in folder, opened with flags, when it is a regular file of the user's; else -1.
// A link, a folder or a FIFO someone put there is never opened through, and a file another
// user left there names no process of this user's.
int OpenLockFile(int folder, int flags)
{
    const int fd = ::openat(folder, kLockFile, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The process id a holder wrote into the lock file, or 0.
long HolderOf(int folder)
{
    const int fd = OpenLockFile(folder, O_RDONLY);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    ::close(fd);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && end != text ? pid : 0;
}

// Tells a second start which process holds the folder. Whatever else holds the lock file's
// name (a link, another user's file) is removed first: the folder is the user's own. A folder
// of that name stays, and a second start then learns only that a program holds the folder.
void NoteHolder(int folder)
{
    int fd = OpenLockFile(folder, O_WRONLY | O_CREAT);
    if (fd < 0) {
        struct stat st {};
        if (::fstatat(folder, kLockFile, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
            ::unlinkat(folder, kLockFile, 0) != 0)
            return;
        fd = OpenLockFile(folder, O_WRONLY | O_CREAT | O_EXCL);
        if (fd < 0)
            return;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    ::close(fd);
}

}  // namespace

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    std::swap(fd, other.fd);
    return *this;
}

std::string InstanceLock::LockPath(const std::string& home)
{
    return win::FolderPath(home).File(kLockFile);
}

InstanceLock::Result InstanceLock::Acquire(const std::string& home, FolderRefusal& why)
{
    if (fd >= 0)
        return Result::Held;
    const int folder = OpenOwnFolder(home, why);
    if (folder < 0)
        return Result::Refused;
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const QString name = QString::fromStdString(home);
        if (error == EWOULDBLOCK) {
            const long holder = HolderOf(folder);
            why.reason = "another Kestrel" + (holder ? " (process " + std::to_string(holder) + ")" : std::string()) +
                         " is already using the instance folder " + home;
            why.text = QStringLiteral("另一个 Kestrel 正在使用实例文件夹 %1，请先关闭它。").arg(name);
        } else {
            why.reason = "cannot lock the instance folder " + home + ": " + std::strerror(error);
            why.text = QStringLiteral("无法锁定实例文件夹 %1：%2").arg(name, QString::fromLocal8Bit(std::strerror(error)));
        }
        ::close(folder);
        return error == EWOULDBLOCK ? Result::Busy : Result::Refused;
    }
    fd = folder;
    NoteHolder(fd);
    return Result::Held;
}

int ClaimInstanceFolder(const std::string& home, InstanceLock& lock)
{
    FolderRefusal why;
    switch (lock.Acquire(home, why)) {
    case InstanceLock::Result::Held:
        return 0;
    case InstanceLock::Result::Busy:
        std::fprintf(stderr, "kestrel: %s\n", why.reason.c_str());
        mfc::AfxMessageBox(why.text, mfc::Icon::Warning);
        return 1;
    case InstanceLock::Result::Refused:
        break;
    }
    if (why.unsafe) {
        std::fprintf(stderr,
                     "kestrel: the instance folder is not safe to use: %s; another user could put links there "
                     "that the program would follow. Make it yours alone (chown, chmod go-w) or choose another "
                     "folder with --home DIR\n",
                     why.reason.c_str());
        mfc::AfxMessageBox(QStringLiteral("实例文件夹不安全，程序不使用它：%1。其他用户可以在其中放置链接，"
                                          "让程序读写他们的文件。请让它只属于自己（chown、chmod go-w），"
                                          "或用 --home 选择另一个文件夹。")
                               .arg(why.text),
                           mfc::Icon::Error);
    } else {
        std::fprintf(stderr, "kestrel: cannot use the instance folder: %s\n", why.reason.c_str());
        mfc::AfxMessageBox(QStringLiteral("无法使用实例文件夹：%1。").arg(why.text), mfc::Icon::Error);
    }
    return 1;
}
