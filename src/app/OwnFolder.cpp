/*
 * Checks and makes the folders the program writes in, never following a link that sits in a
 * folder's own place. OpenOwnFolder opens a folder with O_NOFOLLOW and refuses it, filling a
 * FolderRefusal, unless it belongs to the running user or the superuser and no outsider may write
 * to it. MakeOwnFolder creates the folder and its parents and then applies the same check.
 * MakeRealFolder only creates a folder and rejects a link or non-folder, and CopyFolderTree calls
 * it for every folder it copies into before writing each file through the atomic writer. The three
 * folder functions strip trailing slashes first.
 */
#include "app/OwnFolder.h"

#include "win/AtomicFile.h"
#include "win/FolderPath.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The path without trailing slashes: a trailing slash would have a link in the last place
// followed in spite of O_NOFOLLOW.
std::string WithoutTrailingSlash(std::string path)
{
    // A lone "/" is kept so the root stays a path; "a//" becomes "a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Shows the permission bits, setuid, setgid and sticky included, as four octal digits: mode 040775
// gives "0775".
std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Looks an entry up with one of the re-entrant lookups (getpwuid_r, getgrgid_r), growing the
// buffer as the lookup asks, to 1 MiB at most.
template <typename Entry, typename Id, typename Lookup>
bool LookUp(Lookup lookup, Id id, Entry& entry, std::vector<char>& buffer)
{
    // Starts at 4 KiB and doubles on ERANGE (4096, 8192, … 1 MiB); an ERANGE at 1 MiB ends the
    // loop with false.
    buffer.resize(4096);
    for (;;) {
        Entry* found = nullptr;
        const int rc = lookup(id, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A missing user or group gives rc 0 with found null, so both are needed for success.
        return rc == 0 && found;
    }
}

// Whether gid is the owner's own group: the owner's primary group or one that lists the
// owner, and that lists no one else.
bool IsOwnersOwnGroup(uid_t owner, gid_t gid)
{
    passwd user {};
    std::vector<char> userBuffer;
    group members {};
    std::vector<char> groupBuffer;
    // An owner or group that cannot be looked up counts as not the owner's own, so a
    // group-writable folder is then refused.
    if (!LookUp(::getpwuid_r, owner, user, userBuffer) || !LookUp(::getgrgid_r, gid, members, groupBuffer))
        return false;
    bool listed = false;
    // gr_mem is null-terminated; any listed member other than the owner makes the group shared.
    for (char** member = members.gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
        listed = true;
    }
    // A group listing only the owner qualifies even when it is not the primary group; a group
    // listing no one qualifies only as the primary group.
    return listed || user.pw_gid == gid;
}

bool ReadWholeFile(const fs::path& file, std::string& bytes)
{
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened leaves bytes empty and fails through is_open.
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad() && in.is_open();
}

}  // namespace

kestrel::Outcome MakeRealFolder(const std::string& folder)
{
    const std::string path = WithoutTrailingSlash(folder);
    // EEXIST is accepted so that whatever already has the name is examined by lstat below.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return kestrel::Outcome::Fail("cannot create " + path + "/: " + std::strerror(errno));
    struct stat st {};
    // lstat, not stat, so a link in the folder's place is seen as a link instead of as its target.
    if (::lstat(path.c_str(), &st) != 0)
        return kestrel::Outcome::Fail("cannot look at " + path + "/: " + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return kestrel::Outcome::Fail(path + "/ is a symbolic link; nothing is written through it");
    if (!S_ISDIR(st.st_mode))
        return kestrel::Outcome::Fail(path + " is not a folder");
    return kestrel::Outcome::Ok();
}

int OpenOwnFolder(const std::string& folder, FolderRefusal& refusal)
{
    const std::string path = WithoutTrailingSlash(folder);
    const std::string shown = win::FolderPath(path).Path();
    const QString name = QString::fromStdString(shown);
    // Resets refusal so a reused one carries no unsafe flag or text from an earlier call.
    refusal = {};
    // O_NOFOLLOW makes a link in the last place fail to open; O_DIRECTORY makes anything else that
    // is no folder fail with ENOTDIR.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved before lstat, which may overwrite errno.
        const int error = errno;
        struct stat st {};
        // Looks again without following, so a link is reported as a link whatever errno the open
        // gave.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            refusal.reason = shown + " is a symbolic link";
            refusal.text = QStringLiteral("文件夹 %1 是一个符号链接").arg(name);
        } else if (error == ENOTDIR) {
            refusal.reason = path + " is not a folder";
            refusal.text = QStringLiteral("%1 不是文件夹").arg(QString::fromStdString(path));
        } else {
            refusal.reason = "cannot open " + shown + ": " + std::strerror(error);
            refusal.text =
                QStringLiteral("无法打开文件夹 %1：%2").arg(name, QString::fromLocal8Bit(std::strerror(error)));
        }
        return -1;
    }
    struct stat st {};
    const uid_t me = ::geteuid();
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        refusal.reason = "cannot look at " + shown + ": " + std::strerror(error);
        refusal.text =
            QStringLiteral("无法读取文件夹 %1 的属性：%2").arg(name, QString::fromLocal8Bit(std::strerror(error)));
    } else if (st.st_uid != me && st.st_uid != 0) {
        refusal.reason = shown + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
                         std::to_string(me) + " who runs the program";
        refusal.text = QStringLiteral("文件夹 %1 属于另一个用户（uid %2），不属于运行程序的用户（uid %3）")
                           .arg(name)
                           .arg(st.st_uid)
                           .arg(me);
        refusal.unsafe = true;
    } else if (st.st_mode & S_IWOTH) {
        refusal.reason = shown + " can be written by other users (mode " + Octal(st.st_mode) + ")";
        refusal.text = QStringLiteral("文件夹 %1 其他用户可以写入（权限 %2）")
                           .arg(name, QString::fromStdString(Octal(st.st_mode)));
        refusal.unsafe = true;
    } else if ((st.st_mode & S_IWGRP) && !IsOwnersOwnGroup(st.st_uid, st.st_gid)) {
        refusal.reason = shown + " can be written by the members of group " + std::to_string(st.st_gid) +
                         " (mode " + Octal(st.st_mode) + ")";
        refusal.text = QStringLiteral("文件夹 %1 组 %2 的成员可以写入（权限 %3）")
                           .arg(name)
                           .arg(st.st_gid)
                           .arg(QString::fromStdString(Octal(st.st_mode)));
        refusal.unsafe = true;
    } else {
        // The only return of an open descriptor; every refusal falls through to the close below.
        return fd;
    }
    ::close(fd);
    return -1;
}

kestrel::Outcome MakeOwnFolder(const std::string& folder)
{
    const std::string path = WithoutTrailingSlash(folder);
    std::error_code ec;
    const fs::path above = fs::path(path).parent_path();
    // Relative single names have no parent to create; an error here is left for mkdir to report.
    if (!above.empty())
        fs::create_directories(above, ec);   // a failure shows as the failure to make the folder
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return kestrel::Outcome::Fail("cannot create " + win::FolderPath(path).Path() + ": " + std::strerror(errno));
    FolderRefusal refusal;
    // The check also runs on a folder that already existed, so another user's folder fails here.
    const int fd = OpenOwnFolder(path, refusal);
    if (fd < 0)
        return kestrel::Outcome::Fail(refusal.reason);
    ::close(fd);
    return kestrel::Outcome::Ok();
}

kestrel::Outcome CopyFolderTree(const std::string& from, const std::string& to, bool replace)
{
    // The top of the target is made and checked first, so a link at `to` is refused before
    // anything is copied.
    if (kestrel::Outcome made = MakeRealFolder(to); !made)
        return made;
    const fs::path source(from);
    std::error_code ec;
    // An error opening or advancing the iterator ends the loop and is reported after it.
    fs::recursive_directory_iterator entry(source, ec);
    for (; !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
        // The target mirrors the entry's place under the source: from "a/skin", entry
        // "a/skin/x/y.png" and to "h/skin" give "h/skin/x/y.png".
        const std::string target = (fs::path(to) / entry->path().lexically_relative(source)).string();
        std::error_code kind;
        if (entry->is_directory(kind)) {
            if (kestrel::Outcome made = MakeRealFolder(target); !made)
                return made;
            continue;
        }
        // Entries that are neither folders nor regular files are skipped; an error telling the
        // kind counts as neither.
        if (!entry->is_regular_file(kind))
            continue;
        struct stat st {};
        // lstat, so any entry at the target, a dangling link included, counts as present and is
        // kept when not replacing.
        if (!replace && ::lstat(target.c_str(), &st) == 0)
            continue;
        std::string bytes;
        if (!ReadWholeFile(entry->path(), bytes)) 
            return kestrel::Outcome::Fail("cannot read " + entry->path().string());
        // A nonzero rc is an errno value from the atomic writer.
        if (const int rc = win::WriteFileAtomically(target, bytes)) 
            return kestrel::Outcome::Fail("cannot write " + target + ": " + std::strerror(rc));
    }
    if (ec)
        return kestrel::Outcome::Fail("cannot read " + from + ": " + ec.message());
    return kestrel::Outcome::Ok();
}
