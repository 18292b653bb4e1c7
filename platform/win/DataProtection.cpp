/*
 * Seals text for the current user with libsodium's secretbox, under a key kept in the file
 * "userkey" of UserKeyFolder(). ProtectForUser loads that key through LoadKey, creating it on
 * first use with a create-only atomic write, and returns kProtectedMarker followed by the base64
 * of nonce, tag and ciphertext. UnprotectForUser and IsProtectedText both parse through
 * DecodeBody; only UnprotectForUser loads the key, and it never creates one. The folder override
 * set by SetUserKeyFolder is shared state guarded by FolderMutex.
 */
#include "win/DataProtection.h"

#include "win/AtomicFile.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace win {
namespace {

constexpr size_t kNonce = crypto_secretbox_NONCEBYTES;
constexpr size_t kTag = crypto_secretbox_MACBYTES;
constexpr size_t kKey = crypto_secretbox_KEYBYTES;

std::mutex& FolderMutex()
{
    static std::mutex m;
    return m;
}

std::string& FolderOverride()
{
    static std::string folder;
    return folder;
}

// The key, wiped when it goes out of scope.
struct UserKey {
    std::array<unsigned char, kKey> bytes{};
    // Wiped on destruction, so every exit path of LoadKey and its callers clears the key bytes.
    ~UserKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool SodiumReady()
{
    // Runs once, as a function-local static; sodium_init reports failure with -1, and every
    // libsodium use here checks this first.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Creates every missing folder of the path; the last one with mode 0700.
int MakeFolders(const std::string& folder)
{
    // pos starts at 1, so a leading '/' yields no empty prefix: "/h/u/k" makes "/h" and "/h/u"
    // with mode 0755, then "/h/u/k" with 0700.
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), pos == folder.size() ? 0700 : 0755) != 0 && errno != EEXIST)
            return errno;
    }
    // An EEXIST above may come from something that is not a folder, so the final path is checked.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Reads exactly kKey bytes. Returns 0, ENOENT when there is no key, EINVAL for a key file of
// another size, or errno.
int ReadKey(const std::string& file, UserKey& key)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno;
    unsigned char extra;
    size_t got = 0;
    int error = 0;
    while (got < kKey) {
        const ssize_t n = ::read(fd, key.bytes.data() + got, kKey - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EINVAL;
            break;
        }
        got += static_cast<size_t>(n);
    }
    // A key file longer than kKey fails here, because one more read must reach end of file; a
    // shorter file already failed above with EINVAL.
    if (error == 0 && ::read(fd, &extra, 1) != 0)
        error = EINVAL;
    ::close(fd);
    return error;
}

// Loads the user's key, creating it when `create` is set and there is none. Two processes
// creating it at once end up with the same key: each writes a complete candidate and links it
// to the final name, which only the first one manages.
int LoadKey(bool create, UserKey& key)
{
    if (!SodiumReady())
        return EIO;
    const std::string folder = UserKeyFolder();
    if (folder.empty())
        return ENOENT;
    const std::string file = folder + "/userkey";
    int error = ReadKey(file, key);
    if (error != ENOENT || !create)
        return error;
    if ((error = MakeFolders(folder)) != 0)
        return error;

    UserKey fresh;
    randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
    AtomicWriteOptions createOnly;
    createOnly.newFileMode = 0600;
    createOnly.replace = false;
    error = WriteFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(fresh.bytes.data()), kKey), createOnly);
    // EEXIST means another process linked its key first; the reread below then loads that key, and
    // fresh is dropped.
    if (error != 0 && error != EEXIST)
        return error;
    return ReadKey(file, key);
}

std::optional<std::vector<unsigned char>> DecodeBody(std::string_view text)
{
    if (text.substr(0, kProtectedMarker.size()) != kProtectedMarker)
        return std::nullopt;
    const std::string_view b64 = text.substr(kProtectedMarker.size());
    if (!SodiumReady())
        return std::nullopt;
    // Base64 decodes to at most three bytes per four characters; the extra three cover input whose
    // length is not a multiple of four.
    std::vector<unsigned char> bin(b64.size() / 4 * 3 + 3);
    size_t len = 0;
    const char* end = nullptr;
    // The whole input must decode, with nothing trailing, and must hold at least a nonce and a
    // tag, so even an empty clear text seals to kNonce + kTag bytes.
    if (sodium_base642bin(bin.data(), bin.size(), b64.data(), b64.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != b64.data() + b64.size() || len < kNonce + kTag)
        return std::nullopt;
    bin.resize(len);
    return bin;
}

}  // namespace

void SetUserKeyFolder(std::string folder)
{
    std::lock_guard lock(FolderMutex());
    FolderOverride() = std::move(folder);
}

std::string UserKeyFolder()
{
    {
        std::lock_guard lock(FolderMutex());
        if (!FolderOverride().empty())
            return FolderOverride();
    }
    // The override comes first, then KESTREL_USER_KEY_DIR, then an absolute XDG_CONFIG_HOME, then
    // HOME's .config; when none is set the result is empty, which LoadKey turns into ENOENT.
    if (const char* dir = std::getenv("KESTREL_USER_KEY_DIR"); dir && *dir)
        return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/kestrel";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/kestrel";
    return {};
}

int ProtectForUser(std::string_view clear, std::string& out)
{
    out.clear();
    UserKey key;
    if (const int error = LoadKey(true, key); error != 0)
        return error;
    // The random nonce goes first, followed by the tag and ciphertext that crypto_secretbox_easy
    // writes after it.
    std::vector<unsigned char> sealed(kNonce + kTag + clear.size());
    randombytes_buf(sealed.data(), kNonce);
    crypto_secretbox_easy(sealed.data() + kNonce,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                          sealed.data(), key.bytes.data());
    std::string b64(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), sealed.data(), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating NUL, which this resize drops.
    b64.resize(b64.find('\0'));
    out = std::string(kProtectedMarker) + b64;
    return 0;
}

// Checks only the marker, the base64 and the length, so a text that passes can still fail to
// unprotect.
bool IsProtectedText(std::string_view text)
{
    return DecodeBody(text).has_value();
}

std::optional<std::string> UnprotectForUser(std::string_view protectedText)
{
    const auto body = DecodeBody(protectedText);
    if (!body)
        return std::nullopt;
    UserKey key;
    if (LoadKey(false, key) != 0)
        return std::nullopt;
    std::string clear(body->size() - kNonce - kTag, '\0');
    // The tag check fails for a wrong key or altered text, which gives nullopt rather than
    // garbage.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                   body->data() + kNonce, body->size() - kNonce, body->data(),
                                   key.bytes.data()) != 0)
        return std::nullopt;
    return clear;
}

}  // namespace win
