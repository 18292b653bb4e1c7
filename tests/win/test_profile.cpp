/*
 * Checks the profile reader and writer against files in a temporary folder. Reads fall back to the
 * default, match names ignoring case, take the first match and cut values to the buffer on a
 * character boundary. Writes change one line in place or append, keep layout, line endings and
 * permissions, refuse links and bad names, and leave the file untouched when they fail.
 * ProfileDocument is also tested on its own for parsing, setting, getting and serializing.
 */
#include "win/ProfileFile.h"

#include "support/TempDir.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

// Reads with an empty default and, unless told otherwise, a 260-byte buffer, of which at most 259
// bytes hold the value.
std::string Get(const std::string& path, const char* section, const char* key,
                size_t buffer = 260)
{
    return win::GetPrivateProfileString(section, key, "", buffer, path);
}

// Counts every entry, hidden ones included, so any leftover temporary file makes the count exceed
// 1.
size_t FilesIn(const std::string& folder)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

TEST(ProfileRead, MissingFileSectionOrKeyGivesTheDefault)
{
    TempDir dir;
    const std::string ini = dir / "config.ini";
    // The file does not exist yet, so the default comes back.
    EXPECT_EQ(win::GetPrivateProfileString("Config", "user", "dflt", 260, ini), "dflt");
    TempDir::Write(ini, "[Other]\nuser=x\n[Config]\nserver=https://127.0.0.1\n");
    // The section exists but lacks the key, so the empty default is returned; user in [Other] is
    // not used.
    EXPECT_EQ(win::GetPrivateProfileString("Config", "user", "", 260, ini), "");
    EXPECT_EQ(win::GetPrivateProfileString("Missing", "user", "d", 260, ini), "d");
    EXPECT_EQ(Get(ini, "Config", "server"), "https://127.0.0.1");
}

TEST(ProfileRead, NamesIgnoreCaseAndTheFirstMatchWins)
{
    TempDir dir;
    const std::string ini = dir / "config.ini";
    // CRLF endings, a comment line before the section, and a section name padded with spaces that
    // still matches Config.
    TempDir::Write(ini,
                   "; a comment\r\n"
                   "[ config ]\r\n"
                   ";user=commented\r\n"
                   "  USER = bob  \r\n"
                   "user=second\r\n"
                   "quoted=\"  spaced  \"\r\n"
                   "single='x'\r\n"
                   "half=\"x\r\n"
                   "noequals\r\n"
                   "[CONFIG]\r\n"
                   "user=other section\r\n"
                   "later=only here\r\n");
    // USER comes before user=second, so the first matching key wins; the commented ;user line is
    // skipped and spaces around the value are trimmed.
    EXPECT_EQ(Get(ini, "Config", "user"), "bob");
    // Matching double or single quotes around a value are removed and the spaces inside them kept;
    // an unmatched opening quote stays part of the value.
    EXPECT_EQ(Get(ini, "Config", "quoted"), "  spaced  ");
    EXPECT_EQ(Get(ini, "Config", "single"), "x");
    EXPECT_EQ(Get(ini, "Config", "half"), "\"x");
    // The first [Config] section is the one used; a key only in a later one is not found.
    EXPECT_EQ(Get(ini, "Config", "later"), "");
}

TEST(ProfileRead, ValueIsCutToTheBufferOnACharacterBoundary)
{
    TempDir dir;
    const std::string ini = dir / "config.ini";
    const std::string zhong = "中";  // three bytes
    struct Case {
        std::string stored;
        std::string expected;
    };
    // At most 259 bytes fit: 258 'c' plus the 3-byte character would need 261, so the whole
    // character is dropped rather than split, giving 258; 256 'e' plus it is exactly 259 and fits,
    // so only the z is lost.
    const Case cases[] = {
        {std::string(300, 'a'), std::string(259, 'a')},
        {std::string(259, 'b'), std::string(259, 'b')},
        {std::string(258, 'c') + zhong, std::string(258, 'c')},
        {std::string(257, 'd') + zhong, std::string(257, 'd')},
        {std::string(256, 'e') + zhong + "z", std::string(256, 'e') + zhong},
    };
    for (const Case& c : cases) {
        TempDir::Write(ini, "[Config]\nkey=" + c.stored + "\n");
        EXPECT_EQ(Get(ini, "Config", "key"), c.expected) << c.stored.size();
    }
    // The default is cut by the same rule as a stored value.
    EXPECT_EQ(win::GetPrivateProfileString("Config", "nokey", std::string(300, 'x'), 260, ini),
              std::string(259, 'x'));
    // A zero-size buffer leaves no room for any value.
    EXPECT_EQ(Get(ini, "Config", "key", 0), "");
}

TEST(ProfileWrite, CreatesFileAndSectionAndKeepsEverythingElse)
{
    TempDir dir;
    const std::string ini = dir / "config.ini";
    // A new file gets the section and key, with CRLF endings.
    ASSERT_EQ(win::WritePrivateProfileString("Config", "user", "bob", ini), 0);
    EXPECT_EQ(TempDir::Read(ini), "[Config]\r\nuser=bob\r\n");

    // LF endings, a blank line between sections and no line break after the last line.
    const std::string original =
        "; installation settings\n"
        "[Network]\n"
        "user=network user\n"
        "\n"
        "[Config]\n"
        "Server=https://127.0.0.1:8443\n"
        "USER=old\n"
        "; trailing comment of Config\n"
        "\n"
        "[Tail]\n"
        "x=1";
    TempDir::Write(ini, original);
    ::chmod(ini.c_str(), 0640);
    // The section named in another case still matches, and the existing USER line is changed in
    // place, keeping its own spelling of the key.
    ASSERT_EQ(win::WritePrivateProfileString("config", "user", "new", ini), 0);
    // A new key goes after the section's last non-blank line, here its trailing comment, and
    // before the blank line.
    ASSERT_EQ(win::WritePrivateProfileString("Config", "pass", "secret", ini), 0);
    // A missing section is appended at the end; x=1 first gets its missing line break, and the
    // file's LF style is kept.
    ASSERT_EQ(win::WritePrivateProfileString("Fresh", "k", "v", ini), 0);
    EXPECT_EQ(TempDir::Read(ini),
              "; installation settings\n"
              "[Network]\n"
              "user=network user\n"
              "\n"
              "[Config]\n"
              "Server=https://127.0.0.1:8443\n"
              "USER=new\n"
              "; trailing comment of Config\n"
              "pass=secret\n"
              "\n"
              "[Tail]\n"
              "x=1\n"
              "[Fresh]\n"
              "k=v\n");
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
    EXPECT_EQ(FilesIn(dir.path()), 1u) << "no temporary file is left behind";

    // A settings file that is a symbolic link is neither read nor written through: another
    // user's file would lend its settings to this one, or receive this one's. The write is
    // refused and both stay as they were.
    TempDir other;
    const std::string link = other / "config.ini";
    // The link lives in another folder and points to the real file.
    ASSERT_EQ(::symlink(ini.c_str(), link.c_str()), 0);
    const std::string linked = TempDir::Read(ini);
    // The write is refused with ELOOP and the link stays a link instead of being replaced.
    EXPECT_EQ(win::WritePrivateProfileString("Config", "user", "via link", link), ELOOP);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::Read(ini), linked);
}

TEST(ProfileWrite, FailedWriteReturnsTheCodeAndChangesNothing)
{
    TempDir dir;
    const std::string ini = dir / "config.ini";
    // The 100 ';' make the file 120 bytes, more than the 32-byte size limit below, so any rewrite
    // must cross that limit.
    const std::string original = "[Config]\nuser=kept\n" + std::string(100, ';') + "\n";
    TempDir::Write(ini, original);

    // A line break would turn the value into further lines of the file.
    EXPECT_EQ(win::WritePrivateProfileString("Config", "user", "a\nserver=evil", ini), EINVAL);
    // An '=' in a key or a ']' in a section name would change how the file parses back.
    EXPECT_EQ(win::WritePrivateProfileString("Config", "a=b", "x", ini), EINVAL);
    EXPECT_EQ(win::WritePrivateProfileString("Con]fig", "a", "x", ini), EINVAL);
    // The folder does not exist, or the path is a folder.
    EXPECT_EQ(win::WritePrivateProfileString("Config", "user", "x", dir / "no/config.ini"), ENOENT);
    // The path is the folder itself.
    EXPECT_EQ(win::WritePrivateProfileString("Config", "user", "x", dir.path()), EISDIR);

    // The disk fills up while the new content is written (works for root too).
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Without ignoring SIGXFSZ, crossing the file size limit would kill the test process; ignored,
    // the write fails with EFBIG instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised back afterwards without privileges.
    small.rlim_cur = 32;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int error = win::WritePrivateProfileString("Config", "user", "changed", ini);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(error, EFBIG);

    // The original content is intact and nothing is left beside it.
    EXPECT_EQ(TempDir::Read(ini), original);
    EXPECT_EQ(FilesIn(dir.path()), 1u);

    // Without write access to the folder (meaningless for root, who has it anyway).
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0500);
        // With mode 0500 no file can be created in the folder, so the write is refused; the mode
        // is restored right after so the folder can still be removed.
        EXPECT_EQ(win::WritePrivateProfileString("Config", "user", "x", ini), EACCES);
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(TempDir::Read(ini), original);
    }
}

TEST(ProfileDocument, SetThenGetRoundTripsAndKeepsLineEndings)
{
    // The text starts with a UTF-8 byte order mark, uses CRLF in [Config] and LF in [B], and has
    // no final line break.
    auto doc = win::ProfileDocument::Parse("\xEF\xBB\xBF[Config]\r\nuser=a\r\n\r\n[B]\nk=1");
    EXPECT_EQ(doc.Get("config", "USER"), "a");
    ASSERT_TRUE(doc.Set("B", "k2", "2"));
    ASSERT_TRUE(doc.Set("Config", "pass", "p"));
    // The byte order mark stays; the added lines and the break now ending k=1 are CRLF, while the
    // existing LF after [B] is kept.
    EXPECT_EQ(doc.Serialize(),
              "\xEF\xBB\xBF[Config]\r\nuser=a\r\npass=p\r\n\r\n[B]\nk=1\r\nk2=2\r\n");
    EXPECT_EQ(doc.Get("B", "k2"), "2");
    // An empty section, a blank key and a value holding a NUL byte are each refused with false.
    EXPECT_FALSE(doc.Set("", "k", "v"));
    EXPECT_FALSE(doc.Set("B", " ", "v"));
    EXPECT_FALSE(doc.Set("B", "k", std::string("a\0b", 3)));
}

}  // namespace
