#include "app/InstanceLock.h"

#include "mfc/Modal.h"
#include "win/FolderPath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The process id a holder wrote into the lock file, or 0.
long HolderOf(int fd)
{
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && end != text ? pid : 0;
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
    return win::FolderPath(home).File(".kestrel.lock");
}

InstanceLock::Result InstanceLock::Acquire(const std::string& home, std::string& error)
{
    if (fd >= 0)
        return Result::Held;
    const std::string path = LockPath(home);
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) {
        error = "cannot make the lock file " + path + ": " + std::strerror(errno);
        return Result::Unavailable;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK) {
            const long holder = HolderOf(file);
            error = "another Kestrel" + (holder ? " (process " + std::to_string(holder) + ")" : std::string()) +
                    " is already using the instance folder " + home;
        } else {
            error = "cannot lock " + path + ": " + std::strerror(why);
        }
        ::close(file);
        return why == EWOULDBLOCK ? Result::Busy : Result::Unavailable;
    }
    fd = file;
    // Tells a second start which process holds the folder; the lock itself is the flock.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return Result::Held;
}

int ClaimInstanceFolder(const std::string& home, InstanceLock& lock)
{
    std::string error;
    switch (lock.Acquire(home, error)) {
    case InstanceLock::Result::Held:
        return 0;
    case InstanceLock::Result::Unavailable:
        // Nothing can be written there, so nothing can be lost either.
        std::fprintf(stderr, "kestrel: %s\n", error.c_str());
        return 0;
    case InstanceLock::Result::Busy:
        break;
    }
    std::fprintf(stderr, "kestrel: %s\n", error.c_str());
    mfc::AfxMessageBox(QStringLiteral("另一个 Kestrel 正在使用实例文件夹 %1，请先关闭它。")
                           .arg(QString::fromStdString(home)),
                       mfc::Icon::Warning);
    return 1;
}
