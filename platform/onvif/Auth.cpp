/*
 * Builds and reads the two login forms a camera checks: a WS-Security UsernameToken whose password
 * digest is Base64 of SHA-1 over nonce, creation time and password, and HTTP digest access
 * authentication. The anonymous helpers do hashing over any OpenSSL digest, ASCII case folding and
 * parameter scanning, and the public functions compose them. ParseDigestChallenge turns
 * WWW-Authenticate values into a DigestChallenge, which DigestAuthorization answers with the
 * caller's nonce count and client nonce. No function keeps state between calls.
 */
#include "onvif/Auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <ctime>
#include <cstdio>
#include <memory>

#include "onvif/Xml.h"

namespace kestrel::onvif {

namespace {

// Lets std::unique_ptr free the OpenSSL digest context on every return path of Hash.
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Returns the raw digest bytes (16 for MD5, 20 for SHA-1, 32 for SHA-256), or an empty string when
// any OpenSSL step fails, so callers then hash or encode an empty digest rather than see an error.
std::string Hash(const EVP_MD* md, std::string_view data)
{
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
        return {};
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A challenge field passes only without control bytes, DEL, double quote or backslash, so it can
// be echoed inside a quoted Authorization parameter with its meaning unchanged.
bool SafeHeaderValue(std::string_view v)
{
    for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\')
            return false;
    return true;
}

// Reads `name=value` or `name="quoted"` pairs from pos; stops at a token without "=" (the next
// scheme) or at the end. Returns false on a malformed pair.
bool ReadParams(std::string_view s, std::size_t& pos, std::vector<std::pair<std::string, std::string>>& out)
{
    auto skipSpace = [&] {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == ','))
            ++pos;
    };
    while (true) {
        skipSpace();
        if (pos >= s.size())
            return true;
        std::size_t nameStart = pos;
        while (pos < s.size() && s[pos] != '=' && s[pos] != ' ' && s[pos] != ',' && s[pos] != '\t')
            ++pos;
        std::string name = Lower(s.substr(nameStart, pos - nameStart));
        std::size_t afterName = pos;
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
            ++pos;
        // A token without '=' starts the next challenge: in "Digest nonce=x, Basic realm=y", after
        // nonce the token Basic is found, pos goes back to its first letter and the caller reads
        // it as a scheme.
        if (pos >= s.size() || s[pos] != '=') {
            pos = nameStart;  // the next challenge's scheme
            (void)afterName;
            return true;
        }
        ++pos;
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
            ++pos;
        std::string value;
        // In a quoted value a backslash takes the next character literally, so an escaped quote
        // stays in the value; reaching the end before the closing quote fails the whole parse.
        if (pos < s.size() && s[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < s.size()) {
                char c = s[pos++];
                if (c == '\\' && pos < s.size()) {
                    value += s[pos++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed)
                return false;
        } else {
            std::size_t v = pos;
            while (pos < s.size() && s[pos] != ',' && s[pos] != ' ' && s[pos] != '\t')
                ++pos;
            value.assign(s.substr(v, pos - v));
        }
        out.emplace_back(std::move(name), std::move(value));
    }
}

}  // namespace

std::string Base64Encode(std::string_view bytes)
{
    // Four characters per started group of three bytes, plus one for the NUL EVP_EncodeBlock
    // writes: 5 bytes give 8 characters in a 9-byte buffer, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    // Only whole 4-character groups of the base64 alphabet and '=' are accepted, so whitespace or
    // line breaks make the input malformed.
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
            return std::nullopt;
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: a group ending in one '=' reports 3 bytes and
    // removing the pad gives the real 2; '==' removes two.
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string RandomBytes(std::size_t n)
{
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        return {};
    return out;
}

std::string HexLower(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first, so byte 0x3f becomes "3f".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The nonce enters as raw bytes, not base64 text, and created must be the exact string placed in
// the token, because the server recomputes the hash over the same concatenation; SHA-1's 20 bytes
// give 28 base64 characters.
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password)
{
    std::string input;
    input.append(nonce).append(created).append(password);
    return Base64Encode(Hash(EVP_sha1(), input));
}

std::string UsernameTokenHeader(std::string_view user, std::string_view password, std::string_view nonce,
    std::string_view created)
{
    std::string h;
    h += "<wsse:Security s:mustUnderstand=\"1\" "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>";
    // Only the user name is escaped; the digest and the nonce are base64 text, which has no
    // XML-special characters.
    h += XmlEscape(user);
    h += "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">";
    h += PasswordDigest(nonce, created, password);
    h += "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">";
    // The same raw nonce that went into the digest is sent base64-encoded so the device can decode
    // it and repeat the hash.
    h += Base64Encode(nonce);
    h += "</wsse:Nonce><wsu:Created>";
    h += created;
    h += "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    return h;
}

std::string UtcTimestamp(std::int64_t epochSeconds)
{
    // gmtime_r fills tm in UTC, so the trailing Z holds whatever the local zone; with a 4-digit
    // year the text needs 21 of the 32 bytes.
    std::time_t t = static_cast<std::time_t>(epochSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// One header string may hold several challenges, such as Basic followed by Digest; schemes are
// read in order and the first Digest challenge with a supported algorithm is returned at once.
Result<DigestChallenge> ParseDigestChallenge(const std::vector<std::string>& wwwAuthenticate)
{
    std::string offered;
    for (const std::string& header : wwwAuthenticate) {
        std::string_view s(header);
        std::size_t pos = 0;
        while (pos < s.size()) {
            while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == ','))
                ++pos;
            std::size_t start = pos;
            while (pos < s.size() && s[pos] != ' ' && s[pos] != '\t' && s[pos] != ',')
                ++pos;
            std::string scheme = Lower(s.substr(start, pos - start));
            if (scheme.empty())
                break;
            std::vector<std::pair<std::string, std::string>> params;
            if (!ReadParams(s, pos, params))
                return Result<DigestChallenge>::Fail("设备的登录质询格式错误（malformed WWW-Authenticate）");
            if (scheme != "digest") {
                // Other schemes only feed the failure text; the substring check lists each once,
                // so two Basic challenges name basic once.
                if (offered.find(scheme) == std::string::npos)
                    offered += (offered.empty() ? "" : ", ") + scheme;
                continue;
            }
            DigestChallenge c;
            c.algorithm = "MD5";
            for (auto& [name, value] : params) {
                if (name == "realm") c.realm = value;
                else if (name == "nonce") c.nonce = value;
                else if (name == "opaque") c.opaque = value;
                else if (name == "algorithm") c.algorithm = value;
                else if (name == "stale") c.stale = Lower(value) == "true";
                else if (name == "qop") {
                    // qop is a comma list such as "auth-int, auth"; each item is trimmed and only
                    // an exact auth sets qopAuth, so auth-int alone leaves it false.
                    std::string q = Lower(value);
                    std::size_t p = 0;
                    // Running to p == q.size() reads the item after the last comma; an empty value
                    // yields one empty token and stops.
                    while (p <= q.size()) {
                        std::size_t e = q.find(',', p);
                        if (e == std::string::npos) e = q.size();
                        std::string token = q.substr(p, e - p);
                        token.erase(0, token.find_first_not_of(" \t"));
                        token.erase(token.find_last_not_of(" \t") + 1);
                        if (token == "auth") c.qopAuth = true;
                        p = e + 1;
                    }
                }
            }
            std::string alg = Lower(c.algorithm);
            // An unsupported algorithm does not fail yet, since a later Digest challenge may still
            // use MD5 or SHA-256.
            if (alg != "md5" && alg != "md5-sess" && alg != "sha-256" && alg != "sha-256-sess") {
                offered += (offered.empty() ? "" : ", ") + std::string("digest ") + "(unsupported algorithm)";
                continue;
            }
            // Once the algorithm is accepted, a missing nonce or an unsafe character fails the
            // whole parse instead of trying later challenges.
            if (c.nonce.empty() || !SafeHeaderValue(c.realm) || !SafeHeaderValue(c.nonce) ||
                !SafeHeaderValue(c.opaque) || !SafeHeaderValue(c.algorithm))
                return Result<DigestChallenge>::Fail("设备的登录质询格式错误（malformed digest challenge）");
            return c;
        }
    }
    if (offered.empty())
        return Result<DigestChallenge>::Fail("设备要求登录，但没有给出登录方式（no WWW-Authenticate）");
    return Result<DigestChallenge>::Fail("设备要求的登录方式不受支持（" + offered + "）");
}

std::string DigestAuthorization(const DigestChallenge& challenge, std::string_view user, std::string_view password,
    std::string_view method, std::string_view uri, std::uint32_t nonceCount, std::string_view cnonce)
{
    std::string alg = Lower(challenge.algorithm);
    // Algorithms starting with sha-256 use SHA-256; everything else ParseDigestChallenge accepts
    // is MD5.
    const EVP_MD* md = alg.rfind("sha-256", 0) == 0 ? EVP_sha256() : EVP_md5();
    auto H = [&](std::string_view s) { return HexLower(Hash(md, s)); };

    char nc[9];
    // nc is exactly eight lowercase hex digits: nonceCount 1 gives 00000001, 255 gives 000000ff.
    std::snprintf(nc, sizeof nc, "%08x", nonceCount);
    std::string a1 = std::string(user) + ":" + challenge.realm + ":" + std::string(password);
    std::string ha1 = H(a1);
    // The -sess variants hash HA1 again with the server and client nonces, so cnonce matters even
    // without qop.
    if (alg.size() > 5 && alg.compare(alg.size() - 5, 5, "-sess") == 0)
        ha1 = H(ha1 + ":" + challenge.nonce + ":" + std::string(cnonce));
    std::string ha2 = H(std::string(method) + ":" + std::string(uri));
    // With qop auth the response also binds nc and cnonce; without qop it is H(HA1:nonce:HA2).
    std::string response = challenge.qopAuth
        ? H(ha1 + ":" + challenge.nonce + ":" + nc + ":" + std::string(cnonce) + ":auth:" + ha2)
        : H(ha1 + ":" + challenge.nonce + ":" + ha2);

    // Control bytes and DEL are dropped and quotes and backslashes escaped, so user and uri cannot
    // close the quoted value or break the header line.
    auto quoted = [](std::string_view v) {
        std::string out = "\"";
        for (char c : v) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                continue;  // never a line break into a header
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string h = "Digest username=" + quoted(user) + ", realm=" + quoted(challenge.realm) +
        ", nonce=" + quoted(challenge.nonce) + ", uri=" + quoted(uri) + ", algorithm=" + challenge.algorithm +
        ", response=\"" + response + "\"";
    // opaque is echoed only when the server sent one, and the qop fields only when qop auth went
    // into response.
    if (!challenge.opaque.empty())
        h += ", opaque=" + quoted(challenge.opaque);
    if (challenge.qopAuth)
        h += ", qop=auth, nc=" + std::string(nc) + ", cnonce=" + quoted(cnonce);
    return h;
}

}  // namespace kestrel::onvif
