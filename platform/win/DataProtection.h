#pragma once
// Per-user data protection: texts sealed with a key that only the current user can read.
//
// The key is 32 random bytes in the file "userkey" of the user's key folder, created on first
// use with mode 0600 (folder 0700). The folder is, in order of precedence: the one given to
// SetUserKeyFolder, $KESTREL_USER_KEY_DIR, $XDG_CONFIG_HOME/kestrel, ~/.config/kestrel.
//
// Protected text form: kProtectedMarker followed by standard Base64 (with padding) of
// nonce (24 bytes) + ciphertext with its 16-byte tag (XSalsa20-Poly1305). A text counts as
// protected only when it starts with the marker AND the rest is Base64 that decodes to at least
// nonce + tag; every other text is clear. A password of up to 149 bytes protects to at most
// 259 characters, so it survives a 260-byte profile read.

#include <optional>
#include <string>
#include <string_view>

namespace win {

inline constexpr std::string_view kProtectedMarker = "{kdp1}";

// Protects a text for the current user. Returns 0 and the protected form in `out`, or errno
// when the user's key cannot be read or created (out is then empty).
int ProtectForUser(std::string_view clear, std::string& out);

// True when the text has the protected form (marker and long enough Base64), whatever key
// sealed it.
bool IsProtectedText(std::string_view text);

// Opens a protected text with the current user's key. nullopt when the text is not protected,
// the user has no key, or it was sealed with another key or altered.
std::optional<std::string> UnprotectForUser(std::string_view protectedText);

// Chooses the key folder (tests use this to simulate another user); empty restores the default.
void SetUserKeyFolder(std::string folder);
std::string UserKeyFolder();

}  // namespace win
