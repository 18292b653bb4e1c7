#pragma once

// The two ways a camera checks a login: the WS-Security UsernameToken with a password digest
// inside the SOAP header, and HTTP digest access authentication. Both are pure functions here;
// the clock, the nonces and the counters are the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome/Outcome.h"

namespace kestrel::onvif {

std::string Base64Encode(std::string_view bytes);
// Decodes standard base64 (padding required, whitespace refused); nullopt when malformed.
std::optional<std::string> Base64Decode(std::string_view text);
// Cryptographically random bytes (OpenSSL); empty only if the generator fails.
std::string RandomBytes(std::size_t n);
std::string HexLower(std::string_view bytes);

// Base64(SHA-1(nonce + created + password)), nonce as raw bytes, created as written in the
// token ("2026-12-15T19:40:00Z").
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password);

// The UsernameToken header element (wsse:Security) for a request; the nonce is raw bytes.
std::string UsernameTokenHeader(std::string_view user, std::string_view password, std::string_view nonce,
    std::string_view created);

// "YYYY-MM-DDThh:mm:ssZ" for a time in seconds since the epoch (UTC).
std::string UtcTimestamp(std::int64_t epochSeconds);

// One HTTP digest challenge (a WWW-Authenticate value of scheme Digest).
struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm;  // "MD5" (default), "SHA-256", with or without "-sess"
    bool qopAuth = false;   // the server offers qop "auth"
    bool stale = false;
};

// Reads the challenges of one answer's WWW-Authenticate headers (each line its own value);
// the first Digest challenge whose algorithm we speak wins. Fails with a reason when the
// device asks for something else (Basic only, an unknown algorithm, a malformed header).
Result<DigestChallenge> ParseDigestChallenge(const std::vector<std::string>& wwwAuthenticate);

// The Authorization header value answering a challenge. nonceCount counts the requests sent
// with this nonce, starting at 1; cnonce is the client nonce text.
std::string DigestAuthorization(const DigestChallenge& challenge, std::string_view user, std::string_view password,
    std::string_view method, std::string_view uri, std::uint32_t nonceCount, std::string_view cnonce);

}  // namespace kestrel::onvif
