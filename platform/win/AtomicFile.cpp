#include "win/AtomicFile.h"

#include "win/OwnedFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

namespace win {
namespace {

class OwnedDir {
public:
    explicit OwnedDir(DIR* dir) : dir_(dir) {}
    OwnedDir(const OwnedDir&) = delete;
    OwnedDir& operator=(const OwnedDir&) = delete;
    ~OwnedDir()
    {
        if (dir_)
            ::closedir(dir_);
    }
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "a//b" is in "a", not "a/": a trailing slash would have a link there followed.
    while (slash > 0 && path[slash - 1] == '/')
        --slash;
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Opens the folder a file of path goes into. A link in the folder's own place is not
// followed (ELOOP): what is written lands in that folder, not in one a link points to.
int OpenFolderOf(const std::string& path, OwnedFd& folder)
{
    const std::string name = FolderOf(path);
    folder = OwnedFd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() >= 0)
        return 0;
    const int error = errno;
    struct stat st {};
    return error == ENOTDIR && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : error;
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether name is a temporary copy of target (both plain file names): "<target>.tmp", then
// nothing, a digit or '-', or "<target>.new" and a digit. Covers what every writer of the
// program has ever named its temporary files.
bool IsTemporaryOf(std::string_view name, std::string_view target)
{
    if (name.size() < target.size() + 4 || name.substr(0, target.size()) != target)
        return false;
    const std::string_view rest = name.substr(target.size());
    if (rest.substr(0, 4) == ".tmp")
        return rest.size() == 4 || IsDigit(rest[4]) || rest[4] == '-';
    return rest.substr(0, 4) == ".new" && rest.size() > 4 && IsDigit(rest[4]);
}

// A fresh temporary name for the file name target, in the same folder.
std::string TemporaryName(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(static_cast<unsigned long long>(ticks) % 1000003u);
}

int WriteAll(int fd, std::string_view bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Whether the name in folder still names the file open on fd.
bool SameFile(int folder, const std::string& name, int fd)
{
    struct stat byName {}, byFd {};
    return ::fstatat(folder, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// Creates the file that will hold the new content: unnamed where the file system allows it
// (named stays empty), else under a fresh temporary name. The file is locked on return, so
// no other writer takes it for a stale one.
int CreateTemporary(int folder, const std::string& target, unsigned mode, bool allowUnnamed, OwnedFd& fd,
                    std::string& named)
{
    named.clear();
    if (allowUnnamed) {
        fd = OwnedFd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd.get() >= 0)
            return ::flock(fd.get(), LOCK_EX) == 0 ? 0 : errno;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = TemporaryName(target);
        fd = OwnedFd(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        if (::flock(fd.get(), LOCK_EX) != 0) {
            const int error = errno;
            ::unlinkat(folder, candidate.c_str(), 0);
            return error;
        }
        // Another writer may have taken the name for a stale one before it was locked.
        if (!SameFile(folder, candidate, fd.get()))
            continue;
        named = candidate;
        return 0;
    }
    return EEXIST;
}

// Gives the unnamed file on fd the name `name` in folder. ENOSYS when /proc is not there to do it.
int LinkUnnamed(int fd, int folder, const std::string& name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int error = errno;
    return error == ENOENT && ::access("/proc/self/fd", X_OK) != 0 ? ENOSYS : error;
}

// Makes the new name of a file in folder durable; a failure here leaves a complete file
// either way, so it is not reported.
void SyncFolder(int folder)
{
    ::fsync(folder);
}

// Writes the file `target` of folder (a plain name).
int WriteOnce(int folder, const std::string& target, bool exists, const struct stat& existing,
              std::string_view bytes, const AtomicWriteOptions& options, bool allowUnnamed)
{
    OwnedFd fd;
    std::string named;
    if (const int error = CreateTemporary(folder, target, options.newFileMode, allowUnnamed, fd, named))
        return error;
    // From here a named temporary file goes again on every way out but the rename.
    struct Remover {
        int folder;
        std::string* name;
        ~Remover()
        {
            if (!name->empty())
                ::unlinkat(folder, name->c_str(), 0);
        }
    } remover{folder, &named};

    if (exists && options.keepMode && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        return errno;
    if (const int error = WriteAll(fd.get(), bytes))
        return error;
    if (::fsync(fd.get()) != 0)
        return errno;

    if (!options.replace) {
        // link() never replaces: of two creators exactly one gets the name.
        int error = 0;
        if (named.empty())
            error = LinkUnnamed(fd.get(), folder, target);
        else if (::linkat(folder, named.c_str(), folder, target.c_str(), 0) != 0)
            error = errno;
        if (error == 0)
            SyncFolder(folder);
        return error;
    }
    if (named.empty()) {
        // The name lives only between linkat and rename, and the lock held on fd keeps
        // other writers from taking it for a stale one meanwhile.
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            named = TemporaryName(target);
            error = LinkUnnamed(fd.get(), folder, named);
        }
        if (error != 0) {
            named.clear();
            return error;
        }
    }
    // A link in the target's place is replaced like a file: never written through.
    if (::renameat(folder, named.c_str(), folder, target.c_str()) != 0)
        return errno;
    named.clear();
    SyncFolder(folder);
    return 0;  // the lock goes with fd, now that the temporary name is gone
}

// RemoveStaleTemporaries for the file `target` (a plain name) of folder.
int RemoveStaleTemporariesIn(int folder, const std::string& target)
{
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    const OwnedDir dir(::fdopendir(listing));
    if (!dir.get()) {
        ::close(listing);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!IsTemporaryOf(entry->d_name, target))
            continue;
        const OwnedFd fd(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A live writer holds its lock until its file is renamed or removed.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (SameFile(folder, entry->d_name, fd.get()) && ::unlinkat(folder, entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& path)
{
    OwnedFd folder;
    return OpenFolderOf(path, folder) == 0 ? RemoveStaleTemporariesIn(folder.get(), NameOf(path)) : 0;
}

int WriteFileAtomically(const std::string& path, std::string_view bytes,
                        const AtomicWriteOptions& options)
{
    OwnedFd folder;
    if (const int error = OpenFolderOf(path, folder))
        return error;
    const std::string target = NameOf(path);
    if (target.empty())
        return EISDIR;
    struct stat existing {};
    bool exists = ::fstatat(folder.get(), target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
        if (S_ISDIR(existing.st_mode))
            return EISDIR;
        if (!options.replace)
            return EEXIST;
        if (S_ISLNK(existing.st_mode)) {
            // The link itself is replaced, as by a new file; where it points is never looked at.
            exists = false;
        } else if (!S_ISREG(existing.st_mode)) {
            return EINVAL;
        } else if ((existing.st_mode & 0222) == 0 || ::faccessat(folder.get(), target.c_str(), W_OK, 0) != 0) {
            // Marked read-only: refused even where the permission check would let it through.
            return EACCES;
        }
    }
    RemoveStaleTemporariesIn(folder.get(), target);
    const int error = WriteOnce(folder.get(), target, exists, existing, bytes, options, true);
    return error == ENOSYS ? WriteOnce(folder.get(), target, exists, existing, bytes, options, false) : error;
}

}  // namespace win

namespace win {

int OpenUnnamedFile(const std::string& folder, unsigned mode)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0)
        return fd;
    const int error = errno;
    // What kernels and file systems without unnamed files answer.
    return -(error == EISDIR || error == EINVAL ? EOPNOTSUPP : error);
}

}  // namespace win
