// The one atomic file writer: what it refuses, what it keeps, and that no copy of the content
// outlives a writer killed in the middle of a write.
#include "win/AtomicFile.h"
#include "win/ProfileFile.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace {

std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(AtomicFile, RefusesWhatItMustNotReplaceAndKeepsTheRest)
{
    TempDir dir;
    const std::string file = dir / "layout.xml";

    // A new file; a replaced one keeps its permission bits.
    ASSERT_EQ(win::WriteFileAtomically(file, "one"), 0);
    ::chmod(file.c_str(), 0640);
    ASSERT_EQ(win::WriteFileAtomically(file, "two"), 0);
    EXPECT_EQ(TempDir::Read(file), "two");
    EXPECT_EQ(ModeOf(file), 0640u);

    // A file marked read-only is refused, even for the superuser, and left as it is.
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(win::WriteFileAtomically(file, "three"), EACCES);
    EXPECT_EQ(TempDir::Read(file), "two");
    ::chmod(file.c_str(), 0644);

    // A link in the file's place is replaced by the file itself and never written through:
    // neither the file it points to nor one that does not exist yet gets the content.
    const std::string link = dir / "link.xml";
    ASSERT_EQ(::symlink("layout.xml", link.c_str()), 0);
    ASSERT_EQ(win::WriteFileAtomically(link, "own file"), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::Read(link), "own file");
    EXPECT_EQ(TempDir::Read(file), "two");
    const std::string dangling = dir / "dangling.xml";
    ASSERT_EQ(::symlink("later.xml", dangling.c_str()), 0);
    ASSERT_EQ(win::WriteFileAtomically(dangling, "made"), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(dangling));
    EXPECT_FALSE(std::filesystem::exists(dir / "later.xml"));
    const std::string loop = dir / "loop.xml";
    ASSERT_EQ(::symlink("loop.xml", loop.c_str()), 0);
    EXPECT_EQ(win::WriteFileAtomically(loop, "x"), 0);
    EXPECT_EQ(TempDir::Read(loop), "x");
    // Nor is a link in the folder's place followed: nothing lands in the folder it points to.
    TempDir elsewhere;
    const std::string folderLink = dir / "linked";
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), folderLink.c_str()), 0);
    EXPECT_EQ(win::WriteFileAtomically(folderLink + "/x.xml", "x"), ELOOP);
    EXPECT_TRUE(NamesIn(elsewhere.path()).empty());

    // Not a regular file.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(win::WriteFileAtomically(fifo, "x"), EINVAL);
    EXPECT_EQ(win::WriteFileAtomically(dir.path(), "x"), EISDIR);
    EXPECT_EQ(win::WriteFileAtomically(dir / "no/such.xml", "x"), ENOENT);

    // Create-only: the first writer wins, the file keeps its content.
    win::AtomicWriteOptions createOnly;
    createOnly.newFileMode = 0600;
    createOnly.replace = false;
    const std::string key = dir / "key";
    ASSERT_EQ(win::WriteFileAtomically(key, "first", createOnly), 0);
    EXPECT_EQ(ModeOf(key), 0600u);
    EXPECT_EQ(win::WriteFileAtomically(key, "second", createOnly), EEXIST);
    EXPECT_EQ(TempDir::Read(key), "first");
    // A link in a created file's place is a file already there; its target is not made.
    const std::string keyLink = dir / "keylink";
    ASSERT_EQ(::symlink("planted", keyLink.c_str()), 0);
    EXPECT_EQ(win::WriteFileAtomically(keyLink, "secret", createOnly), EEXIST);
    EXPECT_FALSE(std::filesystem::exists(dir / "planted"));

    // A private file gets its own mode whatever the replaced file had.
    win::AtomicWriteOptions privateFile;
    privateFile.newFileMode = 0600;
    privateFile.keepMode = false;
    ASSERT_EQ(win::WriteFileAtomically(file, "secret", privateFile), 0);
    EXPECT_EQ(ModeOf(file), 0600u);

    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"layout.xml", "link.xml", "dangling.xml", "loop.xml", "linked",
                                                          "fifo", "key", "keylink"}))
        << "no temporary file is left behind";
}

TEST(AtomicFile, NextWriteRemovesWhatKilledWritersLeftButNotALiveWritersFile)
{
    TempDir dir;
    const std::string ini = dir / "config.ini";
    TempDir::Write(ini, "[Config]\n");
    // Names earlier writers used for their temporary copies, each holding the secret.
    for (const char* stale : {"config.ini.tmp4242.0.77", "config.ini.tmp-4242-3", "config.ini.tmp",
                              "config.ini.tmp-4242-9-1234"})
        TempDir::Write(dir / stale, "clientsecret=0123456789abcdef\n");
    // Files that merely look alike, and another file's leftover.
    for (const char* other : {"config.ini.tmpl", "config.ini.bak", "config.ini.new"})
        TempDir::Write(dir / other, "kept");
    // A writer still at work holds its file locked.
    const std::string live = dir / "config.ini.tmp-1-1-1";
    TempDir::Write(live, "being written");
    const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    ASSERT_EQ(win::WritePrivateProfileString("Config", "user", "bob", ini), 0);
    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"config.ini", "config.ini.tmpl", "config.ini.bak",
                                                          "config.ini.new", "config.ini.tmp-1-1-1"}));
    ::close(liveFd);
    EXPECT_EQ(win::RemoveStaleTemporaries(ini), 1) << "once its writer is gone";
}

TEST(AtomicFile, NoTemporaryFileOutlivesAWriterKilledMidWrite)
{
    TempDir dir;
    const std::string ini = dir / "config.ini";
    // Large enough that a writer spends its time writing; each version is one repeated letter.
    constexpr size_t kSize = 4 << 20;
    const std::string versions[2] = {std::string(kSize, 'a'), std::string(kSize, 'b')};
    ASSERT_EQ(win::WriteFileAtomically(ini, versions[0]), 0);

    // The content has a second name only between its linkat and its rename, microseconds of a
    // write that takes milliseconds; a writer killed there leaves a copy that the next write
    // removes. A writer with a named file for the whole write leaves one nearly every time.
    int roundsWithACopy = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (unsigned i = 0;; ++i)
                win::WriteFileAtomically(ini, versions[i % 2]);
        }
        // Kill it at a different moment of its writes each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string now = TempDir::Read(ini);
        EXPECT_TRUE(now == versions[0] || now == versions[1]) << "a whole version, size " << now.size();
        if (NamesIn(dir.path()) != std::set<std::string>{"config.ini"})
            ++roundsWithACopy;
        ASSERT_EQ(win::WriteFileAtomically(ini, versions[0]), 0);
        EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"config.ini"}) << "the next write cleans up";
    }
    EXPECT_LE(roundsWithACopy, 2);
    // And the next write finds nothing to clean either.
    EXPECT_EQ(win::RemoveStaleTemporaries(ini), 0);
}
