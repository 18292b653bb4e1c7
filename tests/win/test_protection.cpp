/*
 * Exercises per-user protection of secrets with a key folder inside each test's own temporary
 * folder. The tests check round trips and the size of the sealed text, the key file's and folder's
 * permissions, that another key or an altered text does not open, which texts IsProtectedText
 * accepts, and that processes racing on first use end up sharing one key.
 */
#include "win/DataProtection.h"

#include "support/TempDir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

class ProtectionTest : public ::testing::Test {
protected:
    // SetUp runs after the member dir is constructed, so the key folder lies under this test's
    // temporary folder; TearDown resets it with an empty value so later tests do not keep pointing
    // into a removed folder.
    void SetUp() override { win::SetUserKeyFolder(dir / "cfg/kestrel"); }
    void TearDown() override { win::SetUserKeyFolder({}); }

    // Uses EXPECT rather than ASSERT so it can still return a value; on failure it returns
    // whatever out holds.
    std::string Protect(const std::string& clear)
    {
        std::string out;
        EXPECT_EQ(win::ProtectForUser(clear, out), 0);
        return out;
    }

    TempDir dir;
};

TEST_F(ProtectionTest, RoundTripAndFormOfTheProtectedText)
{
    // Clear texts from empty up to 149 bytes, including multibyte characters; each must seal to at
    // most 259 characters.
    const std::string clears[] = {"", "p", "密码Pass", std::string(128, 'x'), std::string(149, 'y')};
    for (const std::string& clear : clears) {
        const std::string sealed = Protect(clear);
        EXPECT_TRUE(win::IsProtectedText(sealed));
        EXPECT_EQ(sealed.rfind(win::kProtectedMarker, 0), 0u);
        EXPECT_LE(sealed.size(), 259u) << "must survive a 260-byte profile read";
        EXPECT_EQ(win::UnprotectForUser(sealed), clear);
        EXPECT_NE(Protect(clear), sealed) << "every protection uses a fresh nonce";
    }
}

TEST_F(ProtectionTest, KeyIsPrivateToTheUser)
{
    Protect("x");
    struct stat st {};
    // The first protection creates a 32-byte key file with mode 0600 inside a folder with mode
    // 0700.
    ASSERT_EQ(::stat((dir / "cfg/kestrel/userkey").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat((dir / "cfg/kestrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProtectionTest, OtherKeyOrAlteredTextDoesNotOpen)
{
    const std::string sealed = Protect("secret");
    // The new folder holds no key at first; the Protect call then creates a different key in it.
    win::SetUserKeyFolder(dir / "someone-else");
    EXPECT_EQ(win::UnprotectForUser(sealed), std::nullopt) << "no key at all";
    Protect("their own");
    EXPECT_EQ(win::UnprotectForUser(sealed), std::nullopt) << "another user's key";
    win::SetUserKeyFolder(dir / "cfg/kestrel");

    // One Base64 character inside the ciphertext (the last quartet's padding bits must stay
    // zero, so the change is made well before it).
    std::string altered = sealed;
    // Nonce and tag take 40 bytes, so a 6-byte secret seals to 46 bytes, which is 64 Base64
    // characters; position 40 past the marker is far from the final quartet.
    const size_t at = win::kProtectedMarker.size() + 40;
    // Swapping between A and B always changes the character and keeps it valid Base64.
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    EXPECT_TRUE(win::IsProtectedText(altered));
    EXPECT_EQ(win::UnprotectForUser(altered), std::nullopt);
    EXPECT_EQ(win::UnprotectForUser(sealed), "secret");
}

TEST_F(ProtectionTest, OnlyMarkerPlusLongEnoughBase64CountsAsProtected)
{
    const std::string m(win::kProtectedMarker);
    const std::string b64For40Bytes(56, 'A');  // 42 bytes: nonce + tag + 2
    struct Case {
        std::string text;
        bool isProtected;
    };
    // 52 characters decode to 39 bytes, too few for nonce and tag; 56 decode to 42 and pass. An
    // '=' after complete quartets is invalid padding.
    const Case cases[] = {
        {"", false},
        {m, false},
        {m + "AAAA", false},                       // too short for nonce + tag
        {m + std::string(52, 'A'), false},         // 39 bytes
        {m + b64For40Bytes, true},
        {m + b64For40Bytes + "=", false},          // bad padding
        {m + b64For40Bytes + " ", false},          // trailing text
        {" " + m + b64For40Bytes, false},          // marker not at the start
        {b64For40Bytes, false},                    // no marker
        {m + std::string(55, 'A') + "!", false},   // not Base64
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::IsProtectedText(c.text), c.isProtected) << c.text;
    // A marker followed by too little text does not unprotect.
    EXPECT_EQ(win::UnprotectForUser(m + "abc"), std::nullopt);
}

// Processes that start at the same time must agree on one key.
TEST_F(ProtectionTest, ConcurrentFirstUseCreatesOneKey)
{
    // Six children protect on first use with no key on disk; the parent then opens every output
    // with the single key left there, which succeeds only if all children used the same key.
    constexpr int kProcesses = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string out;
            const int rc = win::ProtectForUser("child" + std::to_string(i), out);
            // Each child leaves its result in its own file, since children share no memory with
            // the parent; _exit skips gtest and static teardown in the child.
            TempDir::Write(dir / ("out" + std::to_string(i)), out);
            ::_exit(rc == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that failed or was killed is reported here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(win::UnprotectForUser(TempDir::Read(dir / ("out" + std::to_string(i)))),
                  "child" + std::to_string(i));
}

}  // namespace
