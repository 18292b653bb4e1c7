#include "win/CreateFolderPath.h"
#include "settings/SettingsFile.h"
#include "win/DataProtection.h"

#include "support/TempDir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>

#include <gtest/gtest.h>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { win::SetUserKeyFolder(dir / "keys"); }
    void TearDown() override { win::SetUserKeyFolder({}); }

    TempDir dir;
    // The instance path ends in a separator and the file name is joined with another one.
    std::string ini = dir.path() + "//config.ini";
};

TEST_F(SettingsTest, MissingFileGivesEmptyValuesAndFirstWriteCreatesFileAndSection)
{
    SettingsFile settings(ini);
    EXPECT_EQ(settings.Read("user"), "");
    EXPECT_EQ(settings.Read("pass"), "");
    EXPECT_FALSE(std::filesystem::exists(ini));

    ASSERT_TRUE(settings.Write("user", "dealer01").ok);
    ASSERT_TRUE(settings.Write("pass", "s3cret!").ok);
    const std::string text = TempDir::Read(ini);
    EXPECT_EQ(text.rfind("[Config]\r\nuser=dealer01\r\npass=", 0), 0u) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << "the password is never stored in clear";
    EXPECT_EQ(settings.Read("user"), "dealer01");
    EXPECT_EQ(settings.Read("pass"), "s3cret!");
    // Nothing is cached: a second object on the same file reads the same.
    EXPECT_EQ(SettingsFile(ini).Read("pass"), "s3cret!");
}

TEST_F(SettingsTest, KeysInOtherCaseAndOtherSectionsAreKept)
{
    TempDir::Write(ini,
                   "[Partner]\nuser=not this\n"
                   "[Config]\nUSER=Old\nserver=https://127.0.0.1:8443\nclientid=00ff\n"
                   "; keep me\n");
    SettingsFile settings(ini);
    EXPECT_EQ(settings.Read("user"), "Old");
    EXPECT_EQ(settings.Read("Server"), "https://127.0.0.1:8443");
    ASSERT_TRUE(settings.Write("user", "New").ok);
    const std::string text = TempDir::Read(ini);
    EXPECT_EQ(text.rfind("[Partner]\nuser=not this\n[Config]\nUSER=New\n"
                         "server=https://127.0.0.1:8443\nclientid=00ff\n; keep me\n",
                         0),
              0u)
        << text;
}

TEST_F(SettingsTest, ClearPasswordIsReadAsStoredThenStoredProtectedOnNextWrite)
{
    // Clear passwords from earlier installations, including some that look like the
    // protected form but are not.
    const std::string clears[] = {
        "plain-pass",
        std::string(win::kProtectedMarker),
        std::string(win::kProtectedMarker) + "abcd",
        std::string(win::kProtectedMarker) + std::string(52, 'A') + "!",
        std::string(win::kProtectedMarker) + "not base64 at all, but long enough to be",
    };
    SettingsFile settings(ini);
    for (const std::string& clear : clears) {
        TempDir::Write(ini, "[Config]\npass=" + clear + "\n");
        EXPECT_EQ(settings.Read("pass"), clear);
        ASSERT_TRUE(settings.Write("pass", clear).ok);
        EXPECT_EQ(TempDir::Read(ini).find("pass=" + clear + "\n"), std::string::npos);
        EXPECT_EQ(settings.Read("pass"), clear);
    }
    // The key name matches without regard to case, so "PASS" is protected as well.
    ASSERT_TRUE(settings.Write("PASS", "upper").ok);
    EXPECT_EQ(TempDir::Read(ini).find("upper"), std::string::npos);
    EXPECT_EQ(settings.Read("pass"), "upper");
}

TEST_F(SettingsTest, PasswordOfAnotherUserReadsEmpty)
{
    SettingsFile settings(ini);
    ASSERT_TRUE(settings.Write("pass", "mine").ok);
    win::SetUserKeyFolder(dir / "other-user");
    EXPECT_EQ(settings.Read("pass"), "");
    win::SetUserKeyFolder(dir / "keys");
    EXPECT_EQ(settings.Read("pass"), "mine");
}

TEST_F(SettingsTest, LongValuesAndFailedWrites)
{
    SettingsFile settings(ini);
    ASSERT_TRUE(settings.Write("appurl", std::string(300, 'u')).ok);
    EXPECT_EQ(settings.Read("appurl"), std::string(259, 'u'));

    // Every password of up to 128 characters fits the 259-character read.
    const std::string longest(128, 'p');
    ASSERT_TRUE(settings.Write("pass", longest).ok);
    EXPECT_EQ(settings.Read("pass"), longest);

    // A password whose protected form the read would cut is refused, and the stored one kept.
    const std::string before = TempDir::Read(ini);
    const kestrel::Outcome tooLong = settings.Write("pass", std::string(200, 'q'));
    EXPECT_FALSE(tooLong.ok);
    EXPECT_NE(tooLong.reason.find(std::strerror(EOVERFLOW)), std::string::npos) << tooLong.reason;
    EXPECT_EQ(TempDir::Read(ini), before);

    // Without a usable key folder nothing is written (the password never goes out in clear).
    TempDir::Write(dir / "blocker", "a file, not a folder");
    win::SetUserKeyFolder(dir / "blocker/keys");
    EXPECT_FALSE(settings.Write("pass", "x").ok);
    EXPECT_EQ(TempDir::Read(ini), before);

    SettingsFile nowhere(dir / "missing-folder/config.ini");
    const kestrel::Outcome missing = nowhere.Write("user", "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.reason.find(std::strerror(ENOENT)), std::string::npos) << missing.reason;
}

// The account and its password are written together or not at all: a refused password
// must not leave a new account paired with the old password.
TEST_F(SettingsTest, AccountIsWrittenWholeOrNotAtAll)
{
    SettingsFile settings(ini);
    ASSERT_TRUE(settings.WriteAccount("dealer01", "s3cret!").ok);
    EXPECT_EQ(settings.Read("user"), "dealer01");
    EXPECT_EQ(settings.Read("pass"), "s3cret!");
    EXPECT_EQ(TempDir::Read(ini).find("s3cret"), std::string::npos);
    const std::string before = TempDir::Read(ini);

    struct {
        const char* what;
        std::string user, password;
        int error;
    } refused[] = {
        {"a protected form too long for the read", "dealer02", std::string(200, 'q'), EOVERFLOW},
        {"an account that is not one line", "dealer\n02", "short", EINVAL},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const kestrel::Outcome written = settings.WriteAccount(c.user, c.password);
        EXPECT_FALSE(written.ok);
        EXPECT_NE(written.reason.find(std::strerror(c.error)), std::string::npos) << written.reason;
        EXPECT_EQ(TempDir::Read(ini), before);
    }

    // Without a usable key folder the password cannot be protected: nothing is written.
    TempDir::Write(dir / "blocker", "a file, not a folder");
    win::SetUserKeyFolder(dir / "blocker/keys");
    EXPECT_FALSE(settings.WriteAccount("dealer03", "x").ok);
    EXPECT_EQ(TempDir::Read(ini), before);
}

TEST(CreateFolderPath, AllExistingCreatesNothingAndDeeperPathsAreCreatedInOrder)
{
    TempDir dir;
    const std::string existing = dir / "a";
    ASSERT_TRUE(std::filesystem::create_directory(existing));
    const auto before = std::filesystem::last_write_time(dir.path());
    EXPECT_EQ(CreateFolderPath(existing), 0);
    EXPECT_EQ(CreateFolderPath(existing + "/"), 0);
    EXPECT_EQ(std::filesystem::last_write_time(dir.path()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    const std::string deep = existing + "/SnapShot/127.0.1.5/x";
    EXPECT_EQ(CreateFolderPath(deep), 0);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_EQ(CreateFolderPath(dir / "b/c/"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "b/c"));

    // A file in the way: nothing is created beneath it, and nothing is reported.
    TempDir::Write(dir / "file", "x");
    EXPECT_EQ(CreateFolderPath(dir / "file/sub"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "file/sub"));
}

}  // namespace
