/*
 * Runs a simulated device service for each enabled camera: a loopback HTTP listener and a UDP
 * discovery socket per device, watched by one poller thread that answers discovery probes itself
 * and hands each accepted connection to its own worker thread. A worker reads requests through
 * Link and routes them by path. SOAP posts go through ParseXml, Authorize and Operation; firmware
 * posts go through upload tokens and FirmwareCheck; snapshot requests go through a JPEG cache. The
 * camera's spec is fetched from the host again for every request, so flags such as clock skew,
 * chunked or cut-off replies, silence and forced upload statuses take effect on the next request.
 * Start binds the sockets and starts the poller. Stop sets the shared stop flag, wakes the poller,
 * shuts the open worker sockets, joins every thread and closes the sockets.
 */
#include "camsim/OnvifFace.h"

#include "camsim/FirmwareImage.h"
#include "camsim/StreamLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace camsim {

namespace {

using Clock = std::chrono::steady_clock;

// Namespace URIs are compared exactly against parsed element namespaces. SOAP 1.2 envelopes are
// served; SOAP 1.1 is recognised only so it can be answered with a version mismatch.
constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kWsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* kDiscoveryNs = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kAddressingNs = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
// The digest challenge sends this realm and HA1 hashes it, so a client's response verifies only if
// it echoes this exact value.
constexpr const char* kRealm = "camsim";

// Limits on a request head: bytes before the blank line, and the number of header lines. Exceeding
// either makes ReadHead report TooLarge, which Serve answers with 431.
constexpr size_t kMaxHead = 16 * 1024;
constexpr int kMaxHeaders = 64;
// Ceiling for a plain SOAP body. A multipart body may be the firmware limit larger, but its SOAP
// part must still fit this.
constexpr size_t kMaxSoapBody = 256 * 1024;
constexpr auto kIdleWait = std::chrono::seconds(10);      // no byte for this long: the request is dropped
constexpr auto kRequestWait = std::chrono::seconds(120);  // one request, body included
// How long HoldSilent keeps a connection open without replying when a device is set to stay
// silent.
constexpr auto kSilentHold = std::chrono::seconds(120);
// Age in seconds after which a nonce this face issued counts as stale (CheckNonce returns 0)
// rather than unknown.
constexpr int kNonceLifetimeSeconds = 300;
constexpr int kCreatedWindowSeconds = 60;                 // a UsernameToken's Created may be this far off
// Cap on live upload tokens. When the cap is reached after expired tokens are purged, the token
// with the smallest key is evicted.
constexpr size_t kMaxUploadTokens = 64;

// ---- small helpers -----------------------------------------------------------------

std::string Lower(std::string s)
{
    // Casting to unsigned char keeps tolower defined for bytes at or above 0x80.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    // Only space, tab, CR and LF count as blanks. An empty or all-blank input makes b npos and
    // yields an empty string.
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Escapes the five XML-special characters so that spec fields and echoed client text can sit in
// element content or quoted attributes. All other bytes, UTF-8 included, pass through unchanged.
std::string Esc(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// A scope's last segment: unreserved characters kept, the rest %XX.
std::string ScopeSegment(const std::string& s)
{
    // Each other byte becomes '%' plus two uppercase hex digits, high nibble first: a space (0x20)
    // becomes %20, so a model "A B" yields "A%20B".
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Two lowercase hex digits per byte, high nibble first, so n bytes give 2n characters.
std::string Hex(const unsigned char* data, size_t n)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
    }
    return out;
}

// Yields twice as many hex characters as bytes requested: RandomHex(16) gives 32 characters and
// RandomHex(32) gives 64.
std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> b(bytes);
    RAND_bytes(b.data(), int(b.size()));
    return Hex(b.data(), b.size());
}

// Returns the raw binary digest (16 bytes for MD5, 20 for SHA-1), not hex. Callers hex-encode or
// base64-encode it themselves.
std::string DigestOf(const EVP_MD* md, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

// Gives 32 lowercase hex digits, which is why CheckDigest lowers the client's response before
// comparing.
std::string Md5Hex(const std::string& data)
{
    std::string d = DigestOf(EVP_md5(), data);
    return Hex(reinterpret_cast<const unsigned char*>(d.data()), d.size());
}

std::string Base64(const std::string& data)
{
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes plus a NUL, so 5 input
    // bytes need 4*((5+2)/3)+1 = 9. The count it returns excludes the NUL, and the resize drops
    // it.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
    out.resize(size_t(std::max(n, 0)));
    return out;
}

// Takes only padded base64 of 4 to 4096 characters after trimming; a length that is not a multiple
// of 4 is refused before decoding.
bool FromBase64(const std::string& text, std::string& out)
{
    std::string t = Trim(text);
    if (t.empty() || t.size() % 4 != 0 || t.size() > 4096)
        return false;
    out.assign(t.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(t.data()), int(t.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock counts padding as zero bytes, so its count is always a multiple of 3. The
    // trailing '=' characters are subtracted: "QQ==" decodes to 3, minus 2, leaving 1 byte.
    size_t pad = t[t.size() - 1] == '=' ? (t[t.size() - 2] == '=' ? 2 : 1) : 0;
    out.resize(size_t(n) - pad);
    return true;
}

// Goes through every byte and ORs the differences, so the running time does not depend on where
// the first mismatch is. Only a length mismatch returns early.
bool ConstantTimeEqual(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// "2026-12-15T19:40:02Z" (fraction and zone Z optional) -> seconds since the epoch.
bool ParseUtc(const std::string& text, long long& out)
{
    // %n records how many characters the six fields used so the remainder can be checked. Fraction
    // digits of any length are skipped. Only no zone, "Z" or "+00:00" is accepted, so any other
    // offset is refused rather than converted.
    std::tm tm{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6)
        return false;
    std::string rest = text.substr(size_t(consumed));
    if (!rest.empty() && rest[0] == '.') {
        size_t i = 1;
        while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])))
            ++i;
        rest = rest.substr(i);
    }
    if (!(rest.empty() || rest == "Z" || rest == "+00:00"))
        return false;
    // tm wants years counted from 1900 and months from zero. timegm then reads the fields as UTC,
    // where mktime would apply the local zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    out = static_cast<long long>(timegm(&tm));
    return true;
}

// Formats a time in the GMT form used by HTTP Date headers. Write passes it the device's skewed
// clock, not the real one.
std::string HttpDate(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

// A stable UUID-shaped id from a device's serial number.
std::string DeviceUuid(const std::string& serial)
{
    // Hashes a fixed prefix plus the input with SHA-1 and lays the first 16 bytes out as
    // 8-4-4-4-12 hex groups. The same serial therefore always yields the same endpoint address.
    // AnswerProbe also feeds it random hex to make message ids.
    std::string h = DigestOf(EVP_sha1(), "camsim device " + serial);
    std::string x = Hex(reinterpret_cast<const unsigned char*>(h.data()), 16);
    return x.substr(0, 8) + "-" + x.substr(8, 4) + "-" + x.substr(12, 4) + "-" + x.substr(16, 4) + "-" + x.substr(20, 12);
}

// Strips the first listed prefix that matches, keeping the rest only if it is non-empty: "K4G-X1"
// gives "X1", while a bare "K4G-" is returned whole. An empty device type becomes "SIM".
std::string ModelOf(const CameraSpec& spec)
{
    const std::string& t = spec.deviceType;
    for (const char* prefix : {"NVS-IPCAM-", "NVS-NVR-", "K4G-"})
        if (t.rfind(prefix, 0) == 0 && t.size() > std::strlen(prefix))
            return t.substr(std::strlen(prefix));
    return t.empty() ? std::string("SIM") : t;
}

// ---- XML ------------------------------------------------------------------------------

constexpr int kMaxDepth = 32;
// The parser checks nesting depth and element count as each start tag is read, so oversized input
// is refused before the tree grows further.
constexpr int kMaxElements = 4096;

// Refuses NUL, surrogates and values past U+10FFFF, then encodes as UTF-8. For example, 0xE9 takes
// the two-byte branch: 0xC0|(0xE9>>6) = C3 and 0x80|(0xE9&0x3F) = A9.
bool AppendCodePoint(std::string& out, unsigned long cp)
{
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return true;
}

// Replaces the five predefined entities and numeric character references. Any other entity, an '&'
// with no ';' within 12 characters, or a raw '<' fails the whole text.
bool DecodeEntities(const std::string& raw, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            if (raw[i] == '<')
                return false;
            out += raw[i];
            continue;
        }
        size_t semi = raw.find(';', i);
        // The distance from '&' to ';' is bounded: "&#x10FFFF;" spans 9, which is well inside the
        // limit of 12.
        if (semi == std::string::npos || semi - i > 12)
            return false;
        std::string name = raw.substr(i + 1, semi - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            // Only a lower-case 'x' marks hex. In "&#X41;" the digits "X41" go to strtoul in base
            // 10, which stops at 'X', and the end check then fails.
            bool hex = name[1] == 'x';
            std::string digits = name.substr(hex ? 2 : 1);
            if (digits.empty() || digits.size() > 8)
                return false;
            char* end = nullptr;
            unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (*end != '\0' || !AppendCodePoint(out, cp))
                return false;
        } else {
            return false;
        }
        i = semi;
    }
    return true;
}

// Accepts ASCII letters, digits, ':', '_', '-', '.' and any byte from 0x80 upward, so UTF-8 names
// pass without validation. Keeping ':' lets names arrive as prefix:local for the caller to split.
bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One open element on the parser's stack: its node, the exact qualified name its end tag must
// repeat, and the namespace declarations made on it, which stay in scope until it closes.
struct Frame {
    XmlNode* node;
    std::string qname;
    std::vector<std::pair<std::string, std::string>> decls;   // prefix -> namespace
};

}  // namespace

// Returns the first child with this local name whatever its namespace, or nullptr when there is
// none.
const XmlNode* XmlNode::Child(const std::string& localName) const
{
    for (const auto& c : children)
        if (c->name == localName)
            return c.get();
    return nullptr;
}

// Matches on local name only, because the parser stripped attribute prefixes. It returns an empty
// string both for a missing attribute and for an empty one.
std::string XmlNode::Attr(const std::string& localName) const
{
    for (const auto& [k, v] : attrs)
        if (k == localName)
            return v;
    return {};
}

// A single-pass parser that builds an XmlNode tree with element namespaces resolved. On the first
// problem it returns nullptr with the reason in error. Comments and processing instructions are
// skipped, CDATA is appended raw to the current element's text, and DOCTYPE is refused.
std::unique_ptr<XmlNode> ParseXml(const std::string& s, std::string& error)
{
    std::unique_ptr<XmlNode> root;
    std::vector<Frame> stack;
    int elements = 0;
    size_t i = 0;
    auto fail = [&](const std::string& why) {
        error = why;
        return std::unique_ptr<XmlNode>();
    };
    // Resolves a prefix from the tag's own declarations first, then from the open elements
    // innermost outward; within one element the later declaration wins. An unbound empty prefix
    // means no namespace and succeeds; an unbound named prefix fails.
    auto lookup = [&](const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& own,
                      std::string& ns) {
        for (auto it = own.rbegin(); it != own.rend(); ++it)
            if (it->first == prefix) {
                ns = it->second;
                return true;
            }
        for (auto f = stack.rbegin(); f != stack.rend(); ++f)
            for (auto it = f->decls.rbegin(); it != f->decls.rend(); ++it)
                if (it->first == prefix) {
                    ns = it->second;
                    return true;
                }
        ns.clear();
        return prefix.empty();
    };
    while (i < s.size()) {
        if (s[i] != '<') {
            size_t next = s.find('<', i);
            // Text runs up to the next '<' or the end of input. All direct text pieces of a node
            // are concatenated, so text on either side of a child element ends up in one string.
            std::string raw = s.substr(i, next == std::string::npos ? std::string::npos : next - i);
            std::string text;
            if (!DecodeEntities(raw, text))
                return fail("bad character reference or entity");
            // Outside the root only blanks are allowed, so a newline after the prolog or after the
            // root passes.
            if (stack.empty()) {
                if (!Trim(text).empty())
                    return fail("text outside the root element");
            } else {
                stack.back().node->text += text;
            }
            if (next == std::string::npos)
                break;
            i = next;
            continue;
        }
        // The order matters: comments and CDATA are matched before the generic "<!" refusal below,
        // and "</" is matched before the start-tag path.
        if (s.compare(i, 4, "<!--") == 0) {
            size_t end = s.find("-->", i + 4);
            if (end == std::string::npos)
                return fail("unterminated comment");
            i = end + 3;
            continue;
        }
        if (s.compare(i, 9, "<![CDATA[") == 0) {
            size_t end = s.find("]]>", i + 9);
            // CDATA before the root has no element to receive it and is refused.
            if (end == std::string::npos || stack.empty())
                return fail("bad CDATA section");
            stack.back().node->text += s.substr(i + 9, end - i - 9);
            i = end + 3;
            continue;
        }
        if (s.compare(i, 2, "<!") == 0)
            return fail("document type declarations are not accepted");
        if (s.compare(i, 2, "<?") == 0) {
            size_t end = s.find("?>", i + 2);
            if (end == std::string::npos)
                return fail("unterminated processing instruction");
            i = end + 2;
            continue;
        }
        if (s.compare(i, 2, "</") == 0) {
            size_t end = s.find('>', i + 2);
            if (end == std::string::npos || stack.empty())
                return fail("unexpected end tag");
            // The end tag must repeat the start tag's qualified name exactly, prefix included.
            // Blanks inside the end tag are tolerated through Trim.
            if (Trim(s.substr(i + 2, end - i - 2)) != stack.back().qname)
                return fail("mismatched end tag");
            stack.pop_back();
            i = end + 1;
            continue;
        }
        // A start tag.
        size_t p = i + 1;
        // Start-tag parsing reads the name, then attributes until '>' or "/>". Each attribute
        // needs '=' and a quoted value.
        size_t nameStart = p;
        while (p < s.size() && IsNameChar(s[p]))
            ++p;
        std::string qname = s.substr(nameStart, p - nameStart);
        if (qname.empty())
            return fail("bad start tag");
        std::vector<std::pair<std::string, std::string>> rawAttrs, decls;
        bool selfClosing = false;
        for (;;) {
            while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
                ++p;
            if (p >= s.size())
                return fail("unterminated start tag");
            if (s[p] == '>') {
                ++p;
                break;
            }
            if (s.compare(p, 2, "/>") == 0) {
                p += 2;
                selfClosing = true;
                break;
            }
            size_t an = p;
            while (p < s.size() && IsNameChar(s[p]))
                ++p;
            std::string aname = s.substr(an, p - an);
            while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
                ++p;
            if (aname.empty() || p >= s.size() || s[p] != '=')
                return fail("bad attribute");
            ++p;
            while (p < s.size() && std::isspace(static_cast<unsigned char>(s[p])))
                ++p;
            if (p >= s.size() || (s[p] != '"' && s[p] != '\''))
                return fail("unquoted attribute");
            // Either quote style is allowed; the value ends at the next quote of the same kind.
            // DecodeEntities then rejects any raw '<' inside it.
            char q = s[p++];
            size_t close = s.find(q, p);
            if (close == std::string::npos)
                return fail("unterminated attribute");
            std::string value;
            if (!DecodeEntities(s.substr(p, close - p), value))
                return fail("bad attribute value");
            p = close + 1;
            // Only ordinary attributes are stored in rawAttrs, so only they are checked here, by
            // their full prefixed name.
            for (const auto& a : rawAttrs)
                if (a.first == aname)
                    return fail("repeated attribute");
            // xmlns binds the default namespace (empty prefix); xmlns:p binds p. Both go into
            // decls, not into the node's attributes.
            if (aname == "xmlns")
                decls.emplace_back("", value);
            else if (aname.rfind("xmlns:", 0) == 0)
                decls.emplace_back(aname.substr(6), value);
            else
                rawAttrs.emplace_back(aname, value);
        }
        // Limits are checked only once the whole tag has been read, before any node is created.
        if (++elements > kMaxElements)
            return fail("too many elements");
        if (int(stack.size()) >= kMaxDepth)
            return fail("elements nested too deep");
        // A second top-level element after the root has closed is refused.
        if (root && stack.empty())
            return fail("more than one root element");
        auto node = std::make_unique<XmlNode>();
        size_t colon = qname.find(':');
        std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
        node->name = colon == std::string::npos ? qname : qname.substr(colon + 1);
        if (!lookup(prefix, decls, node->ns))
            return fail("undeclared prefix " + prefix);
        // Attribute prefixes are dropped without being resolved, so a:x and b:x both become x.
        for (auto& [k, v] : rawAttrs) {
            size_t c = k.find(':');
            node->attrs.emplace_back(c == std::string::npos ? k : k.substr(c + 1), v);
        }
        // The raw pointer is taken before ownership moves to the parent or to root, so the stack
        // can keep referring to the node.
        XmlNode* raw = node.get();
        if (stack.empty())
            root = std::move(node);
        else
            stack.back().node->children.push_back(std::move(node));
        // A self-closing element is not pushed, so no end tag is expected for it, and its
        // declarations go out of scope at once.
        if (!selfClosing)
            stack.push_back(Frame{raw, qname, std::move(decls)});
        i = p;
    }
    // At the end of input a root must exist and every element must be closed.
    if (!root || !stack.empty())
        return fail(root ? "unterminated element" : "no root element");
    return root;
}

namespace {

// ---- HTTP -----------------------------------------------------------------------------

struct Request {
    // The parsed request line and headers. Header returns the first value for a lower-case name,
    // or an empty string when the header is absent.
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;   // names in lower case
    bool keepAlive = true;

    std::string Header(const std::string& name) const
    {
        for (const auto& [k, v] : headers)
            if (k == name)
                return v;
        return {};
    }
};

// Outcome of a read. Closed covers a peer close, a socket error and the stop flag. Serve answers
// only Bad (400) and TooLarge (431) before dropping the connection.
enum class ReadStatus { Ok, Closed, TimedOut, Bad, TooLarge };

// One HTTP connection, read with bounded waits.
class Link {
public:
    // Link neither owns nor closes fd; the worker thread in Accept closes it. The stop flag is
    // shared with the face, so every wait below ends soon after Stop.
    Link(int fd, const std::atomic<bool>& stop) : fd(fd), stop(stop) {}

    // Waits for bytes; false when the peer closed, the wait ran out or the face stops.
    bool More(Clock::time_point deadline, ReadStatus& status)
    {
        // The wait ends at the earlier of the request deadline and kIdleWait from now. It restarts
        // on each call, so a peer must keep sending, but never past the whole-request deadline.
        auto idleEnd = std::min(deadline, Clock::now() + kIdleWait);
        while (!stop) {
            auto now = Clock::now();
            if (now >= idleEnd) {
                status = ReadStatus::TimedOut;
                return false;
            }
            // Polls in slices of at most 200 ms so that a set stop flag is noticed promptly. The
            // +1 ms rounds up so the last slice reaches idleEnd instead of spinning with a zero
            // timeout.
            int ms = int(std::min<long long>(200, std::chrono::duration_cast<std::chrono::milliseconds>(idleEnd - now).count() + 1));
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, ms);
            // A poll error other than EINTR leaves the loop and is reported as Closed.
            if (r < 0 && errno != EINTR)
                break;
            if (r <= 0)
                continue;
            // Returns after a single successful recv. The bytes stay in `in` for the caller to
            // scan, possibly together with the start of a later pipelined request.
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                in.append(buf, size_t(n));
                return true;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            break;
        }
        status = ReadStatus::Closed;
        return false;
    }

    // Collects bytes until the blank line that ends the head. Bytes after it stay in `in` for the
    // body or the next request.
    ReadStatus ReadHead(Request& req, Clock::time_point deadline)
    {
        ReadStatus st = ReadStatus::Ok;
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            // The size is checked while waiting and again on the head once found, because one
            // large recv can bring in more than kMaxHead before the terminator is searched for.
            if (in.size() > kMaxHead)
                return ReadStatus::TooLarge;
            if (!More(deadline, st))
                return st;
        }
        if (end > kMaxHead)
            return ReadStatus::TooLarge;
        std::string head = in.substr(0, end);
        in.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // The request line is split at its first and last space: "POST /onvif/x HTTP/1.1" gives
        // method POST and target /onvif/x. A request line with only one space has b == a and is
        // refused.
        size_t a = first.find(' '), b = first.rfind(' ');
        if (a == std::string::npos || b == a)
            return ReadStatus::Bad;
        req.method = first.substr(0, a);
        req.target = first.substr(a + 1, b - a - 1);
        std::string version = first.substr(b + 1);
        if (version != "HTTP/1.1" && version != "HTTP/1.0")
            return ReadStatus::Bad;
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            std::string line = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            pos = e == std::string::npos ? head.size() : e + 2;
            // A header line without a colon, or with an empty name, fails the whole request; that
            // includes continuation lines that start with a blank and contain no colon.
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                return ReadStatus::Bad;
            if (int(req.headers.size()) >= kMaxHeaders)
                return ReadStatus::TooLarge;
            // Names are lowered and values trimmed. Duplicate headers are kept in order, and
            // Header returns the first.
            req.headers.emplace_back(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }
        std::string connection = Lower(req.Header("connection"));
        // HTTP/1.1 stays persistent unless "close" appears; HTTP/1.0 stays open only when
        // "keep-alive" appears. Both tests are substring matches on the lowered value.
        req.keepAlive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                              : connection.find("keep-alive") != std::string::npos;
        return ReadStatus::Ok;
    }

    // The body, handed to `sink` piece by piece: by Content-Length, or chunked. More than
    // `limit` bytes: TooLarge (nothing more is read).
    ReadStatus ReadBody(const Request& req, uint64_t limit, Clock::time_point deadline,
                        const std::function<void(const char*, size_t)>& sink)
    {
        // Chunked transfer is checked first, so it takes precedence over a Content-Length sent
        // alongside it.
        ReadStatus st = ReadStatus::Ok;
        if (Lower(req.Header("transfer-encoding")).find("chunked") != std::string::npos) {
            uint64_t total = 0;
            for (;;) {
                size_t e;
                // A chunk-size line has to appear within 1024 buffered bytes.
                while ((e = in.find("\r\n")) == std::string::npos) {
                    if (in.size() > 1024)
                        return ReadStatus::Bad;
                    if (!More(deadline, st))
                        return st;
                }
                char* endp = nullptr;
                std::string sizeText = in.substr(0, e);
                // strtoull stops at the first non-hex character, so chunk extensions after ';' are
                // ignored. Only a line with no leading hex digit is refused.
                unsigned long long size = std::strtoull(sizeText.c_str(), &endp, 16);
                if (endp == sizeText.c_str())
                    return ReadStatus::Bad;
                in.erase(0, e + 2);
                if (size == 0) {
                    // find returning 0 means the empty line that ends the trailers is at the
                    // front. Any other position is a trailer line, which is dropped. npos means
                    // more bytes are needed.
                    while ((e = in.find("\r\n")) != 0) {   // trailers end with an empty line
                        if (e != std::string::npos) {
                            in.erase(0, e + 2);
                            continue;
                        }
                        if (in.size() > 1024 || !More(deadline, st))
                            return st == ReadStatus::Ok ? ReadStatus::Bad : st;
                    }
                    in.erase(0, 2);
                    return ReadStatus::Ok;
                }
                // Testing size on its own first means total + size cannot wrap: both terms are
                // then at most limit.
                if (size > limit || total + size > limit)
                    return ReadStatus::TooLarge;
                total += size;
                uint64_t left = size;
                // Chunk data goes to the sink straight from `in` as it arrives; Link keeps no
                // copy.
                while (left > 0) {
                    if (in.empty() && !More(deadline, st))
                        return st;
                    size_t n = size_t(std::min<uint64_t>(left, in.size()));
                    sink(in.data(), n);
                    in.erase(0, n);
                    left -= n;
                }
                // Each chunk must be followed by exactly CRLF before the next size line.
                while (in.size() < 2)
                    if (!More(deadline, st))
                        return st;
                if (in.compare(0, 2, "\r\n") != 0)
                    return ReadStatus::Bad;
                in.erase(0, 2);
            }
        }
        // Without chunking or a Content-Length the body is empty. A GET therefore reads nothing
        // further.
        std::string cl = req.Header("content-length");
        if (cl.empty())
            return ReadStatus::Ok;
        char* endp = nullptr;
        unsigned long long length = std::strtoull(cl.c_str(), &endp, 10);
        // The sign test is needed because strtoull accepts a leading '-' and negates the value.
        // Trailing junk is caught through endp.
        if (*endp != '\0' || cl[0] == '-')
            return ReadStatus::Bad;
        if (length > limit)
            return ReadStatus::TooLarge;
        uint64_t left = length;
        while (left > 0) {
            if (in.empty() && !More(deadline, st))
                return st;
            size_t n = size_t(std::min<uint64_t>(left, in.size()));
            sink(in.data(), n);
            in.erase(0, n);
            left -= n;
        }
        return ReadStatus::Ok;
    }

    // Makes non-blocking sends with a POLLOUT wait of up to 200 ms between attempts, bounded by
    // kIdleWait overall. MSG_NOSIGNAL turns a vanished peer into an error rather than SIGPIPE.
    // Returns true only when every byte went out.
    bool Send(const std::string& bytes)
    {
        size_t off = 0;
        auto deadline = Clock::now() + kIdleWait;
        while (off < bytes.size() && !stop && Clock::now() < deadline) {
            ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                off += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 200);
        }
        return off == bytes.size();
    }

    // Ends the connection after an answer that may have left part of the request unread:
    // what still comes is read and dropped for a moment, so that the peer gets the answer
    // rather than a reset.
    void Linger()
    {
        ::shutdown(fd, SHUT_WR);
        // Drains for at most one second or 16 MiB (16u << 20), whichever comes first. A peer close
        // or a hard error ends the drain early.
        auto end = Clock::now() + std::chrono::seconds(1);
        size_t drained = 0;
        while (!stop && Clock::now() < end && drained < (16u << 20)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
            if (n > 0)
                drained += size_t(n);
        }
    }

    // Holds the connection without a word until the peer goes or the face stops.
    void HoldSilent()
    {
        // Any bytes the peer sends meanwhile are read and discarded, so its sends do not stall;
        // the connection ends on peer close, an error, stop or kSilentHold.
        auto end = Clock::now() + kSilentHold;
        while (!stop && Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) {
                char buf[4096];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return;
            }
        }
    }

    // The socket is borrowed from the worker. `in` holds bytes received but not yet consumed, and
    // it carries over between requests on the same connection.
    int fd;
    const std::atomic<bool>& stop;
    std::string in;
};

// An HTTP reply before framing; Write adds Date, Server, Connection, and either Content-Length or
// chunking. close asks Serve to end the connection afterwards.
struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string contentType = "application/soap+xml; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;
    bool soap = true;   // a SOAP answer (the malformed fault spoils these)
};

// ---- SOAP answers ---------------------------------------------------------------------

std::string Envelope(const std::string& body, const std::string& header = {})
{
    // Declares every prefix the answers use (env, tds, trt, tt, ter) on the envelope, so operation
    // bodies and faults can use them without declaring them.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
           " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
           " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
           " xmlns:ter=\"http://www.onvif.org/ver10/error\">" +
           (header.empty() ? std::string() : "<env:Header>" + header + "</env:Header>") + "<env:Body>" + body +
           "</env:Body></env:Envelope>\n";
}

// The status defaults to 400 for a sender fault and 500 for a receiver fault; a non-zero status
// argument overrides it. The reason phrase covers only 400, 401 and a fallback, so callers that
// pass 413 or 415 set reason themselves.
Answer Fault(bool sender, const std::string& subcode, const std::string& text, int status = 0)
{
    Answer a;
    a.status = status ? status : sender ? 400 : 500;
    a.reason = a.status == 400 ? "Bad Request" : a.status == 401 ? "Unauthorized" : "Internal Server Error";
    a.body = Envelope("<env:Fault><env:Code><env:Value>" + std::string(sender ? "env:Sender" : "env:Receiver") +
                      "</env:Value><env:Subcode><env:Value>" + subcode +
                      "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" + Esc(text) +
                      "</env:Text></env:Reason></env:Fault>");
    return a;
}

// A 200 SOAP answer with the default SOAP content type and the body wrapped in an envelope.
Answer Ok(const std::string& body)
{
    Answer a;
    a.body = Envelope(body);
    return a;
}

// Builds profile n (1 is main, 2 is sub) from the size of stream n-1. The source bounds stay
// 1280x720 whatever the stream size. Frame-rate limit and GOP length both equal kStreamFps.
std::string Profile(int n)
{
    StreamSize size = SizeOfStream(n - 1);
    std::string w = std::to_string(size.width), h = std::to_string(size.height);
    std::string name = n == 1 ? "MainStream" : "SubStream";
    return "<trt:Profiles token=\"Profile_" + std::to_string(n) + "\" fixed=\"true\"><tt:Name>" + name +
           "</tt:Name>"
           "<tt:VideoSourceConfiguration token=\"VideoSourceConfig_1\"><tt:Name>VideoSourceConfig</tt:Name>"
           "<tt:UseCount>2</tt:UseCount><tt:SourceToken>VideoSource_1</tt:SourceToken>"
           "<tt:Bounds x=\"0\" y=\"0\" width=\"1280\" height=\"720\"/></tt:VideoSourceConfiguration>"
           "<tt:VideoEncoderConfiguration token=\"VideoEncoder_" +
           std::to_string(n) + "\"><tt:Name>" + name + "</tt:Name><tt:UseCount>1</tt:UseCount>" +
           "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>" + w + "</tt:Width><tt:Height>" + h +
           "</tt:Height></tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>" +
           std::to_string(kStreamFps) + "</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>" +
           "<tt:BitrateLimit>" + (n == 1 ? "2048" : "512") + "</tt:BitrateLimit></tt:RateControl>" +
           "<tt:H264><tt:GovLength>" + std::to_string(kStreamFps) +
           "</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
           "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
           "<tt:Port>0</tt:Port><tt:TTL>0</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
           "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration></trt:Profiles>";
}

// Converts tm fields back to calendar numbers: tm_year + 1900 and tm_mon + 1.
std::string DateTimeXml(const char* element, const std::tm& tm)
{
    return std::string("<tt:") + element + "><tt:Time><tt:Hour>" + std::to_string(tm.tm_hour) + "</tt:Hour><tt:Minute>" +
           std::to_string(tm.tm_min) + "</tt:Minute><tt:Second>" + std::to_string(tm.tm_sec) +
           "</tt:Second></tt:Time><tt:Date><tt:Year>" + std::to_string(tm.tm_year + 1900) + "</tt:Year><tt:Month>" +
           std::to_string(tm.tm_mon + 1) + "</tt:Month><tt:Day>" + std::to_string(tm.tm_mday) +
           "</tt:Day></tt:Date></tt:" + element + ">";
}

// Returns five scopes: the device type by kind, the streaming profile, name and hardware from the
// escaped model, and a fixed location. GetScopes and discovery matching both use this list.
std::vector<std::string> ScopesOf(const CameraSpec& spec)
{
    std::string model = ScopeSegment(ModelOf(spec));
    return {spec.kind == DeviceKind::Nvr ? "onvif://www.onvif.org/type/NetworkVideoRecorder"
                                         : "onvif://www.onvif.org/type/video_encoder",
            "onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/name/" + model,
            "onvif://www.onvif.org/hardware/" + model, "onvif://www.onvif.org/location/camsim"};
}

// ---- JPEG snapshots -------------------------------------------------------------------

// Colour bars with a band of blocks that spell the serial number's bits, coded as a
// baseline JPEG. Empty when the encoder is missing.
std::string EncodeSnapshot(const std::string& serial, int width, int height)
{
    // Every allocation is freed on every path, and any failure leaves out empty, which Snapshot
    // turns into a 500.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return {};
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::string out;
    if (ctx && frame && packet) {
        ctx->width = width;
        ctx->height = height;
        ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
        ctx->color_range = AVCOL_RANGE_JPEG;
        ctx->time_base = AVRational{1, kStreamFps};
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        // Fixed-quality encoding: with QSCALE set, global_quality is given in lambda units
        // (FF_QP2LAMBDA times a scale of 4) and is copied to frame->quality below.
        ctx->global_quality = FF_QP2LAMBDA * 4;
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        if (avcodec_open2(ctx, codec, nullptr) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
            // Indexed as [bar][plane]: element 0 feeds the luma plane and elements 1 and 2 the two
            // chroma planes.
            static const uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                               {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
            std::string bits = DigestOf(EVP_sha1(), serial);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Splits the width into eight equal bars: with width 1280, x = 200 falls in
                    // bar 200*8/1280 = 1.
                    int bar = x * 8 / width;
                    uint8_t luma = bars[bar][0];
                    // Rows below three quarters of the height form a 64-column band. Each column
                    // shows one bit of the serial's SHA-1, least significant bit of each byte
                    // first. With width 1280, x = 200 is column 10, which is byte 1, bit 2; luma
                    // is 235 when that bit is set and 16 when it is clear.
                    if (y > height * 3 / 4) {
                        int bit = (x * 64 / width) % 64;
                        luma = (static_cast<unsigned char>(bits[size_t(bit / 8) % bits.size()]) >> (bit % 8)) & 1 ? 235 : 16;
                    }
                    frame->data[0][y * frame->linesize[0] + x] = luma;
                    // Chroma is subsampled 2x2, so it is written once per even x and y. The band
                    // gets 128 in both chroma planes.
                    if (x % 2 == 0 && y % 2 == 0) {
                        bool band = y > height * 3 / 4;
                        frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = band ? 128 : bars[bar][1];
                        frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = band ? 128 : bars[bar][2];
                    }
                }
            frame->quality = ctx->global_quality;
            frame->pts = 0;
            // Sending nullptr flushes the encoder, so the single frame's packet can be taken with
            // one receive call.
            if (avcodec_send_frame(ctx, frame) >= 0 && avcodec_send_frame(ctx, nullptr) >= 0 &&
                avcodec_receive_packet(ctx, packet) >= 0)
                out.assign(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
}

}  // namespace

// ---- the face -------------------------------------------------------------------------

struct OnvifFace::Impl {
    // The owner's callbacks and limits. device() fills the current spec and says whether the
    // device is up; streamUri() gives stream addresses; restart() reboots; rebootMs and
    // maxFirmwareBytes set timings and size limits.
    OnvifHost host;
    std::atomic<bool> stop{false};
    // 64 random hex characters chosen when the face is built. Nonces from another face instance
    // fail the HMAC and count as unknown.
    std::string secret;   // keys the digest nonces

    // One device's sockets and counters. The counters are atomic because worker threads and the
    // poller update them while the owner reads them through Requests, UploadBytes and
    // ProbesAnswered.
    struct Device {
        int index = -1;
        std::string address;
        int fd = -1;         // HTTP listener
        int udp = -1;        // WS-Discovery
        int port = 0;
        int discoveryPort = 0;
        std::atomic<int> requests{0};
        std::atomic<long long> uploadBytes{0};
        std::atomic<int> probes{0};
    };
    std::vector<std::unique_ptr<Device>> devices;
    // Maps a camera index to its Device for the counter queries. Only Start writes it.
    std::map<int, Device*> byIndex;
    // A pipe whose read end sits in the poller's fd set, so that Stop can wake a blocked poll by
    // writing one byte.
    int wake[2] = {-1, -1};
    std::thread poller;

    // One connection thread. The thread resets fd to -1 under workersMu before closing the socket,
    // so Stop only shuts sockets that are still open. done lets the poller reap finished threads.
    struct Worker {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done{false};
    };
    std::mutex workersMu;
    // A std::list keeps each Worker at a fixed address while others are added or spliced out,
    // which the reference captured by each thread relies on.
    std::list<Worker> workers;

    // Binds an upload token to the device that issued it and to an expiry time, both checked in
    // Upload.
    struct UploadToken {
        int index;
        Clock::time_point expires;
    };
    std::mutex tokensMu;
    std::map<std::string, UploadToken> tokens;

    std::mutex snapshotsMu;
    // Keyed by serial and stream index, so devices that share a serial share images.
    std::map<std::string, std::string> snapshots;   // serial + "/" + stream -> JPEG

    // ---- authentication ----

    std::string NewNonce()
    {
        // A nonce is "seconds:mac", where mac is an HMAC of the seconds under the face's secret.
        // No table of issued nonces is kept; CheckNonce recomputes the mac.
        std::string ts = std::to_string(static_cast<long long>(std::time(nullptr)));
        return ts + ":" + NonceMac(ts);
    }

    std::string NonceMac(const std::string& ts)
    {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        HMAC(EVP_sha256(), secret.data(), int(secret.size()), reinterpret_cast<const unsigned char*>(ts.data()),
             ts.size(), mac, &len);
        // The HMAC-SHA256 output is cut to its first 16 bytes, giving 32 hex characters.
        return Hex(mac, 16);
    }

    // 1: a nonce of ours, still fresh; 0: ours but too old; -1: not ours.
    int CheckNonce(const std::string& nonce)
    {
        // A colon past position 20 cannot follow a plain seconds count and is refused at once.
        // After the mac matches, a nonce issued at t reads as fresh through t+300 and stale from
        // t+301; a timestamp more than one second ahead reads as stale.
        size_t colon = nonce.find(':');
        if (colon == std::string::npos || colon > 20)
            return -1;
        std::string ts = nonce.substr(0, colon);
        if (!ConstantTimeEqual(NonceMac(ts), nonce.substr(colon + 1)))
            return -1;
        long long t = std::atoll(ts.c_str());
        long long now = static_cast<long long>(std::time(nullptr));
        return now - t <= kNonceLifetimeSeconds && t <= now + 1 ? 1 : 0;
    }

    // Splits comma-separated key=value pairs. Keys are trimmed and lowered; a quoted value runs
    // verbatim to the next quote, an unquoted one is trimmed up to the next comma. A missing '='
    // or an unclosed quote stops parsing and keeps what came before. A repeated key overwrites,
    // and at most 16 distinct keys are kept.
    static std::map<std::string, std::string> ParseDigestHeader(const std::string& value)
    {
        std::map<std::string, std::string> out;
        size_t i = 0;
        while (i < value.size() && out.size() < 16) {
            while (i < value.size() && (value[i] == ' ' || value[i] == ','))
                ++i;
            size_t eq = value.find('=', i);
            if (eq == std::string::npos)
                break;
            std::string key = Lower(Trim(value.substr(i, eq - i)));
            i = eq + 1;
            std::string v;
            if (i < value.size() && value[i] == '"') {
                size_t close = value.find('"', i + 1);
                if (close == std::string::npos)
                    break;
                v = value.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                size_t comma = value.find(',', i);
                v = Trim(value.substr(i, comma == std::string::npos ? std::string::npos : comma - i));
                i = comma == std::string::npos ? value.size() : comma;
            }
            out[key] = v;
        }
        return out;
    }

    // 1: a valid digest for this device; 0: a stale nonce; -1: missing or wrong.
    int CheckDigest(const Request& req, const CameraSpec& spec)
    {
        // The scheme word is compared without regard to case. username, realm and uri must then
        // match exactly, uri against the raw request target.
        std::string auth = req.Header("authorization");
        if (Lower(auth.substr(0, 7)) != "digest ")
            return -1;
        auto p = ParseDigestHeader(auth.substr(7));
        if (p["username"] != spec.loginUser || p["realm"] != kRealm || p["uri"] != req.target)
            return -1;
        // Only MD5, named or left implicit, is accepted.
        std::string algorithm = Lower(p["algorithm"]);
        if (!algorithm.empty() && algorithm != "md5")
            return -1;
        // HA1 covers user, realm and password, and HA2 covers method and uri. When qop is given,
        // the response also covers nc, cnonce and qop as the client sent them; otherwise only the
        // nonce and HA2.
        std::string ha1 = Md5Hex(spec.loginUser + ":" + kRealm + ":" + spec.loginPassword);
        std::string ha2 = Md5Hex(req.method + ":" + p["uri"]);
        std::string expected = p["qop"].empty()
                                   ? Md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2)
                                   : Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
        if (!ConstantTimeEqual(expected, Lower(p["response"])))
            return -1;
        // The hash is checked before the nonce, so a correct answer under an old nonce gives 0.
        // The challenge then carries stale=true, and the client can retry without asking for the
        // password again.
        return CheckNonce(p["nonce"]) == 1 ? 1 : CheckNonce(p["nonce"]) == 0 ? 0 : -1;
    }

    std::string Challenge(bool stale)
    {
        return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" + NewNonce() +
               "\"" + (stale ? ", stale=true" : "");
    }

    // 1: a valid UsernameToken; 0: none in the header; -1: present but refused.
    int CheckUsernameToken(const XmlNode* header, const CameraSpec& spec)
    {
        // Security must be in the WS-Security namespace; the elements inside it are found by local
        // name alone.
        const XmlNode* security = header ? header->Child("Security") : nullptr;
        const XmlNode* token = security && security->ns == kWsse ? security->Child("UsernameToken") : nullptr;
        if (!token)
            return 0;
        const XmlNode* user = token->Child("Username");
        const XmlNode* password = token->Child("Password");
        const XmlNode* nonce = token->Child("Nonce");
        const XmlNode* created = token->Child("Created");
        // All four elements are required, and the username is compared after trimming.
        if (!user || !password || !nonce || !created || Trim(user->text) != spec.loginUser)
            return -1;
        // Only digest passwords are taken, recognised by a Type attribute ending in
        // "#PasswordDigest". Any other type, such as plain text, is refused.
        std::string type = password->Attr("Type");
        if (type.size() < 15 || type.compare(type.size() - 15, 15, "#PasswordDigest") != 0)
            return -1;
        std::string nonceBytes;
        long long createdAt = 0;
        if (!FromBase64(nonce->text, nonceBytes) || !ParseUtc(Trim(created->text), createdAt))
            return -1;
        // Created is compared with the device's skewed clock, so a client must follow
        // GetSystemDateAndTime. With a skew of 3600, Created must lie within 60 s of real time
        // plus one hour.
        long long deviceNow = static_cast<long long>(std::time(nullptr)) + spec.clockSkewSeconds;
        if (std::llabs(createdAt - deviceNow) > kCreatedWindowSeconds)
            return -1;
        // The expected value is Base64(SHA-1(nonce bytes + Created + password)). Created is used
        // as the trimmed text exactly as sent, not re-formatted from the parsed time.
        std::string expected = Base64(DigestOf(EVP_sha1(), nonceBytes + Trim(created->text) + spec.loginPassword));
        return ConstantTimeEqual(expected, Trim(password->text)) ? 1 : -1;
    }

    // Empty when the request may go on; else the answer that refuses it.
    std::optional<Answer> Authorize(const Request& req, const XmlNode* soapHeader, const CameraSpec& spec)
    {
        // A valid token wins first, then a valid digest. A token that is present but wrong gets a
        // plain 400 fault with no challenge, even where digest is allowed. Otherwise a device that
        // takes digest answers 401 with a fresh challenge, marked stale when only the nonce had
        // expired.
        bool digestTaken = spec.onvifAuth != OnvifAuth::UsernameTokenOnly;
        bool tokenTaken = spec.onvifAuth != OnvifAuth::DigestOnly;
        int token = tokenTaken ? CheckUsernameToken(soapHeader, spec) : 0;
        if (token == 1)
            return std::nullopt;
        int digest = digestTaken ? CheckDigest(req, spec) : -1;
        if (digest == 1)
            return std::nullopt;
        if (token == -1) {
            Answer a = Fault(true, "ter:NotAuthorized", "Sender not authorized");
            return a;
        }
        if (digestTaken) {
            Answer a = Fault(true, "ter:NotAuthorized", "Sender not authorized", 401);
            a.headers.emplace_back("WWW-Authenticate", Challenge(digest == 0));
            return a;
        }
        // A token-only device that received no token answers 400 without a challenge, since there
        // is no digest to offer.
        return Fault(true, "ter:NotAuthorized", "Sender not authorized");
    }

    // For plain HTTP resources (snapshots, uploads): digest where the device takes it.
    std::optional<Answer> AuthorizeHttp(const Request& req, const CameraSpec& spec)
    {
        if (spec.onvifAuth == OnvifAuth::UsernameTokenOnly)
            return std::nullopt;   // such devices guard these by the secret in their path alone
        int digest = CheckDigest(req, spec);
        if (digest == 1)
            return std::nullopt;
        Answer a;
        a.status = 401;
        a.reason = "Unauthorized";
        a.contentType = "text/plain";
        a.body = "401 Unauthorized\n";
        a.soap = false;
        a.headers.emplace_back("WWW-Authenticate", Challenge(digest == 0));
        return a;
    }

    // ---- answers ----

    std::string BaseUrl(const Device& d) const
    {
        return "http://" + d.address + ":" + std::to_string(d.port);
    }

    // Dispatches on the operation's local name. Only SystemReboot sets restartAfter here; an
    // unknown operation gets ActionNotSupported.
    Answer Operation(const std::string& op, const XmlNode& opNode, const Device& d, const CameraSpec& spec,
                     bool& restartAfter)
    {
        const std::string base = BaseUrl(d);
        if (op == "GetSystemDateAndTime") {
            // The device clock is real time plus the configured skew. Local time is fixed at
            // UTC+8, which matches the POSIX zone string CST-8, where the sign is inverted.
            std::time_t now = std::time(nullptr) + spec.clockSkewSeconds;
            std::tm utc{}, local{};
            gmtime_r(&now, &utc);
            std::time_t localT = now + 8 * 3600;
            gmtime_r(&localT, &local);
            return Ok("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
                      "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
                      "<tt:TimeZone><tt:TZ>CST-8</tt:TZ></tt:TimeZone>" +
                      (spec.noUtcTime ? std::string() : DateTimeXml("UTCDateTime", utc)) +
                      DateTimeXml("LocalDateTime", local) +
                      "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
        }
        if (op == "GetServices") {
            if (spec.noGetServices)
                return Fault(false, "ter:ActionNotSupported", "GetServices is not supported");
            // Service addresses are built from the device's own address and port, so each device
            // points clients back to its own listener.
            auto service = [&](const std::string& ns, const std::string& path) {
                return "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace><tds:XAddr>" + base + path +
                       "</tds:XAddr><tds:Version><tt:Major>2</tt:Major><tt:Minor>5</tt:Minor></tds:Version></tds:Service>";
            };
            return Ok("<tds:GetServicesResponse>" +
                      service("http://www.onvif.org/ver10/device/wsdl", "/onvif/device_service") +
                      service("http://www.onvif.org/ver10/media/wsdl", "/onvif/media_service") +
                      "</tds:GetServicesResponse>");
        }
        if (op == "GetCapabilities") {
            return Ok("<tds:GetCapabilitiesResponse><tds:Capabilities>"
                      "<tt:Device><tt:XAddr>" + base + "/onvif/device_service</tt:XAddr>"
                      "<tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve><tt:DiscoveryBye>false</tt:DiscoveryBye>"
                      "<tt:RemoteDiscovery>false</tt:RemoteDiscovery><tt:SystemBackup>false</tt:SystemBackup>"
                      "<tt:SystemLogging>false</tt:SystemLogging><tt:FirmwareUpgrade>true</tt:FirmwareUpgrade>"
                      "<tt:SupportedVersions><tt:Major>2</tt:Major><tt:Minor>5</tt:Minor></tt:SupportedVersions>"
                      "</tt:System></tt:Device>"
                      "<tt:Media><tt:XAddr>" + base + "/onvif/media_service</tt:XAddr>"
                      "<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true</tt:RTP_TCP>"
                      "<tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>"
                      "</tds:Capabilities></tds:GetCapabilitiesResponse>");
        }
        if (op == "GetDeviceInformation") {
            return Ok("<tds:GetDeviceInformationResponse><tds:Manufacturer>" + Esc(spec.manufacturer) +
                      "</tds:Manufacturer><tds:Model>" + Esc(ModelOf(spec)) + "</tds:Model><tds:FirmwareVersion>" +
                      Esc(spec.firmwareVersion) + "</tds:FirmwareVersion><tds:SerialNumber>" + Esc(spec.serialNo) +
                      "</tds:SerialNumber><tds:HardwareId>" + Esc(spec.deviceType) +
                      "</tds:HardwareId></tds:GetDeviceInformationResponse>");
        }
        if (op == "GetNetworkInterfaces") {
            // The MAC address is the first six bytes of the serial's SHA-1, joined with colons, so
            // a given serial always gets the same one.
            std::string mac = Hex(reinterpret_cast<const unsigned char*>(DigestOf(EVP_sha1(), spec.serialNo).data()), 6);
            std::string hw;
            for (size_t i = 0; i < mac.size(); i += 2)
                hw += (i ? ":" : "") + mac.substr(i, 2);
            // hw[1] is the low hex digit of the first byte. Forcing it to 2 sets the
            // locally-administered bit and clears the multicast bit: 0x5f becomes 0x52.
            hw[1] = '2';   // a locally administered address
            return Ok("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
                      "<tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>" + hw +
                      "</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config>"
                      "<tt:Manual><tt:Address>" + d.address + "</tt:Address><tt:PrefixLength>8</tt:PrefixLength></tt:Manual>"
                      "<tt:DHCP>false</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
        }
        if (op == "GetScopes") {
            std::string body = "<tds:GetScopesResponse>";
            for (const std::string& s : ScopesOf(spec))
                body += "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>" + Esc(s) + "</tt:ScopeItem></tds:Scopes>";
            return Ok(body + "</tds:GetScopesResponse>");
        }
        if (op == "GetProfiles")
            return Ok("<trt:GetProfilesResponse>" + Profile(1) + Profile(2) + "</trt:GetProfilesResponse>");
        // Only the two fixed tokens exist; a missing or other token is a sender fault.
        if (op == "GetProfile") {
            const XmlNode* t = opNode.Child("ProfileToken");
            std::string token = t ? Trim(t->text) : "";
            if (token != "Profile_1" && token != "Profile_2")
                return Fault(true, "ter:InvalidArgVal", "No such profile");
            std::string p = Profile(token == "Profile_1" ? 1 : 2);
            // The same content, under the element name GetProfile answers with.
            p.replace(0, std::strlen("<trt:Profiles"), "<trt:Profile");
            p.replace(p.size() - std::strlen("</trt:Profiles>"), std::strlen("</trt:Profiles>"), "</trt:Profile>");
            return Ok("<trt:GetProfileResponse>" + p + "</trt:GetProfileResponse>");
        }
        if (op == "GetVideoSources") {
            return Ok("<trt:GetVideoSourcesResponse><trt:VideoSources token=\"VideoSource_1\"><tt:Framerate>" +
                      std::to_string(kStreamFps) + "</tt:Framerate><tt:Resolution><tt:Width>1280</tt:Width>"
                      "<tt:Height>720</tt:Height></tt:Resolution></trt:VideoSources></trt:GetVideoSourcesResponse>");
        }
        if (op == "GetStreamUri" || op == "GetSnapshotUri") {
            const XmlNode* t = opNode.Child("ProfileToken");
            std::string token = t ? Trim(t->text) : "";
            if (token != "Profile_1" && token != "Profile_2")
                return Fault(true, "ter:InvalidArgVal", "No such profile");
            std::string uri;
            if (op == "GetStreamUri") {
                const XmlNode* setup = opNode.Child("StreamSetup");
                const XmlNode* stream = setup ? setup->Child("Stream") : nullptr;
                // Only an explicit multicast request is refused; any other stream type, or none,
                // gets the host's URI.
                if (stream && Trim(stream->text) == "RTP-Multicast")
                    return Fault(true, "ter:InvalidArgVal", "Multicast streaming is not offered");
                uri = host.streamUri(d.index, token == "Profile_1" ? OnvifStream::Main : OnvifStream::Sub);
            } else {
                // Serve routes this path to Snapshot, which knows exactly the two names built
                // here.
                uri = base + "/snapshot/" + token + ".jpg";
            }
            std::string element = op + "Response";
            return Ok("<trt:" + element + "><trt:MediaUri><tt:Uri>" + Esc(uri) +
                      "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
                      "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:" +
                      element + ">");
        }
        if (op == "SystemReboot") {
            restartAfter = true;
            // Rounds up to whole seconds: a rebootMs of 1500 is reported as 2 seconds.
            return Ok("<tds:SystemRebootResponse><tds:Message>Rebooting in " + std::to_string((host.rebootMs + 999) / 1000) +
                      " seconds</tds:Message></tds:SystemRebootResponse>");
        }
        if (op == "StartFirmwareUpgrade") {
            if (spec.mtomOnly)
                return Fault(false, "ter:ActionNotSupported", "Upload the image with UpgradeSystemFirmware");
            // The token is 32 hex characters. Expired tokens are purged first, and a token is
            // evicted only if the map is still at the cap.
            std::string token = RandomHex(16);
            {
                std::lock_guard lock(tokensMu);
                auto now = Clock::now();
                for (auto it = tokens.begin(); it != tokens.end();)
                    it = it->second.expires < now ? tokens.erase(it) : std::next(it);
                if (tokens.size() >= kMaxUploadTokens)
                    tokens.erase(tokens.begin());
                // Valid for five minutes, and only on the device that issued it.
                tokens[token] = UploadToken{d.index, now + std::chrono::minutes(5)};
            }
            return Ok("<tds:StartFirmwareUpgradeResponse><tds:UploadUri>" + base + "/firmware/" + token +
                      "</tds:UploadUri><tds:UploadDelay>PT0S</tds:UploadDelay><tds:ExpectedDownTime>PT" +
                      std::to_string((host.rebootMs + 999) / 1000) + "S</tds:ExpectedDownTime></tds:StartFirmwareUpgradeResponse>");
        }
        // Reaching this point means the request was not multipart, because Soap handles the
        // multipart case before calling Operation.
        if (op == "UpgradeSystemFirmware")
            return Fault(true, "ter:InvalidArgVal", "The image must come as an MTOM attachment");
        return Fault(false, "ter:ActionNotSupported", "Optional action not implemented");
    }

    // The image check shared by the upload URI and MTOM: empty or the reason it is refused.
    std::string CheckImage(const char* data, uint64_t size, std::string& version)
    {
        // FirmwareCheck is told the total size up front and is fed the whole image in one piece.
        // Finish runs only if Feed found no fault. The version is read even when the image is
        // refused.
        FirmwareCheck check(size);
        std::string why = check.Feed(reinterpret_cast<const uint8_t*>(data), size_t(size));
        if (why.empty())
            why = check.Finish();
        version = check.Version();
        return why;
    }

    // ---- serving one connection ----

    Answer Soap(Link& link, const Request& req, Device& d, const CameraSpec& spec, bool& restartAfter,
                std::string& restartVersion, bool& fatal)
    {
        // A single kRequestWait deadline covers the whole body read, attachment included.
        auto deadline = Clock::now() + kRequestWait;
        std::string contentType = Lower(req.Header("content-type"));
        bool multipart = contentType.rfind("multipart/related", 0) == 0;
        uint64_t limit = multipart ? uint64_t(host.maxFirmwareBytes) + kMaxSoapBody : kMaxSoapBody;
        if (Lower(req.Header("expect")) == "100-continue") {
            // A digest-only device can refuse an attachment before it is sent; any other may
            // find its login inside the body.
            if (multipart && spec.onvifAuth == OnvifAuth::DigestOnly) {
                // The refusal keeps AuthorizeHttp's 401 status and challenge but carries a SOAP
                // fault body. It closes the connection because the announced attachment is never
                // read.
                if (auto refusal = AuthorizeHttp(req, spec)) {
                    refusal->soap = true;
                    refusal->contentType = "application/soap+xml; charset=utf-8";
                    refusal->body = Fault(true, "ter:NotAuthorized", "Sender not authorized").body;
                    refusal->close = true;
                    fatal = true;
                    return *refusal;
                }
            }
            // Any other request with Expect gets an interim 100 before the body is read; if
            // sending it fails, the connection is dropped.
            if (!link.Send("HTTP/1.1 100 Continue\r\n\r\n")) {
                fatal = true;
                return Fault(false, "ter:Action", "The connection failed");
            }
        }
        std::string body;
        // The whole body, attachment included, is collected in memory before anything is parsed.
        ReadStatus st = link.ReadBody(req, limit, deadline, [&](const char* p, size_t n) { body.append(p, n); });
        // The upload counter includes every multipart body read, including ones refused later.
        if (multipart)
            d.uploadBytes += static_cast<long long>(body.size());
        // After a failed read the position in the byte stream is unknown, so fatal makes Serve
        // close the connection after answering.
        if (st != ReadStatus::Ok) {
            fatal = true;
            if (st == ReadStatus::TooLarge) {
                Answer a = Fault(true, "ter:InvalidArgVal", "The request is too large");
                a.status = 413;
                a.reason = "Payload Too Large";
                return a;
            }
            return Fault(true, "ter:WellFormed", "The request could not be read");
        }
        if (body.empty()) {
            // A client's first try without its digest (curl sends no body then): the challenge.
            if (spec.onvifAuth == OnvifAuth::UsernameTokenOnly)
                return Fault(true, "ter:NotAuthorized", "Sender not authorized");
            if (auto refusal = AuthorizeHttp(req, spec)) {
                refusal->soap = true;
                refusal->contentType = "application/soap+xml; charset=utf-8";
                refusal->body = Fault(true, "ter:NotAuthorized", "Sender not authorized").body;
                return *refusal;
            }
            // Reached only when the digest passed but no body came.
            return Fault(true, "ter:WellFormed", "The request is empty");
        }
        std::string xml = body;
        std::string attachment;
        bool hasAttachment = false;
        if (multipart) {
            std::string why;
            if (!SplitMtom(req.Header("content-type"), body, xml, attachment, hasAttachment, why))
                return Fault(true, "ter:InvalidArgVal", why);
        }
        // The SOAP part of a multipart body must still fit the plain-body limit.
        if (xml.size() > kMaxSoapBody)
            return Fault(true, "ter:InvalidArgVal", "The SOAP part is too large");
        std::string error;
        auto root = ParseXml(xml, error);
        if (!root)
            return Fault(true, "ter:WellFormed", "The request is not well-formed XML: " + error);
        if (root->name != "Envelope" || (root->ns != kSoap12 && root->ns != kSoap11))
            return Fault(true, "ter:WellFormed", "The request is not a SOAP envelope");
        // A SOAP 1.1 envelope is recognised but answered with a version-mismatch fault rather than
        // served.
        if (root->ns == kSoap11)
            return Fault(true, "env:VersionMismatch", "SOAP 1.2 envelopes only");
        const XmlNode* header = root->Child("Header");
        const XmlNode* soapBody = root->Child("Body");
        if (!soapBody || soapBody->children.empty())
            return Fault(true, "ter:WellFormed", "The envelope has no operation");
        // Only the first child of Body is the operation; any further children are ignored.
        const XmlNode& opNode = *soapBody->children.front();
        const std::string& op = opNode.name;
        // These three operations need no login, so a client can read the device clock before
        // building a UsernameToken and can find the service addresses.
        bool open = op == "GetSystemDateAndTime" || op == "GetServices" || op == "GetCapabilities";
        if (!open) {
            if (auto refusal = Authorize(req, header, spec))
                return *refusal;
        }
        if (op == "UpgradeSystemFirmware" && multipart) {
            // The Include element may be a direct child of Firmware or one level further down; the
            // first one found in child order is used.
            const XmlNode* firmware = opNode.Child("Firmware");
            const XmlNode* include = nullptr;
            if (firmware)
                for (const auto& c : firmware->children)
                    if (!include)
                        include = c->name == "Include" ? c.get() : c->Child("Include");
            if (!include || !hasAttachment)
                return Fault(true, "ter:InvalidArgVal", "The image attachment is missing");
            // The forced statuses answer before the image is examined. 415 is a sender fault and
            // 500 a receiver fault.
            if (spec.uploadStatus == 415 || spec.uploadStatus == 500) {
                Answer a = Fault(spec.uploadStatus == 415, "ter:InvalidArgVal", "The device refuses this upload",
                                 spec.uploadStatus);
                a.reason = spec.uploadStatus == 415 ? "Unsupported Media Type" : "Internal Server Error";
                return a;
            }
            std::string version;
            std::string why = CheckImage(attachment.data(), attachment.size(), version);
            // A clean image that is larger than the host allows is still refused, with its own
            // reason.
            if (!why.empty() || attachment.size() > uint64_t(host.maxFirmwareBytes))
                return Fault(true, "ter:InvalidFirmware", why.empty() ? "The image is too large" : why);
            // Serve sees restartAfter and calls host.restart before sending this answer.
            restartAfter = true;
            restartVersion = version;
            return Ok("<tds:UpgradeSystemFirmwareResponse><tds:Message>Upgrade successful, rebooting in " +
                      std::to_string((host.rebootMs + 999) / 1000) + " seconds</tds:Message></tds:UpgradeSystemFirmwareResponse>");
        }
        return Operation(op, opNode, d, spec, restartAfter);
    }

    // Splits a multipart/related body into its root part (the SOAP) and the first other part
    // (the attachment).
    static bool SplitMtom(const std::string& contentType, const std::string& body, std::string& xml,
                          std::string& attachment, bool& hasAttachment, std::string& why)
    {
        // The boundary is located in a lower-cased copy but taken from the original, because
        // boundaries are case-sensitive. The offsets agree since Lower keeps the length.
        std::string lower = Lower(contentType);
        size_t b = lower.find("boundary=");
        if (b == std::string::npos) {
            why = "The multipart request has no boundary";
            return false;
        }
        std::string boundary = contentType.substr(b + 9);
        size_t semi = boundary.find(';');
        if (semi != std::string::npos)
            boundary = boundary.substr(0, semi);
        boundary = Trim(boundary);
        if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
            boundary = boundary.substr(1, boundary.size() - 2);
        if (boundary.empty() || boundary.size() > 200) {
            why = "The multipart boundary is bad";
            return false;
        }
        const std::string delimiter = "--" + boundary;
        std::vector<std::string> parts;
        size_t pos = body.find(delimiter);
        // At most 8 parts are taken. Each runs from just after a delimiter (and its CRLF) to the
        // CRLF before the next delimiter; the closing "--boundary--" ends the loop.
        while (pos != std::string::npos && parts.size() < 8) {
            size_t start = pos + delimiter.size();
            if (body.compare(start, 2, "--") == 0)
                break;
            size_t next = body.find("\r\n" + delimiter, start);
            if (next == std::string::npos)
                break;
            if (body.compare(start, 2, "\r\n") == 0)
                start += 2;
            parts.push_back(body.substr(start, next - start));
            // next + 2 skips the CRLF so that pos lands on the next delimiter itself.
            pos = next + 2;
        }
        if (parts.empty()) {
            why = "The multipart request has no parts";
            return false;
        }
        // Drops a part's headers. A part with no blank line yields empty content.
        auto content = [](const std::string& part) {
            size_t e = part.find("\r\n\r\n");
            return e == std::string::npos ? std::string() : part.substr(e + 4);
        };
        // The first part is taken as the SOAP root and the second as the attachment, whatever
        // their content types.
        xml = content(parts[0]);
        hasAttachment = parts.size() > 1;
        if (hasAttachment)
            attachment = content(parts[1]);
        return true;
    }

    // The token is checked first, under tokensMu. An unknown token, an expired one or one from
    // another device gets 404, and the connection closes because the body is left unread.
    Answer Upload(Link& link, const Request& req, Device& d, const CameraSpec& spec, const std::string& token,
                  bool& restartAfter, std::string& restartVersion, bool& fatal)
    {
        {
            std::lock_guard lock(tokensMu);
            auto it = tokens.find(token);
            if (it == tokens.end() || it->second.index != d.index || it->second.expires < Clock::now()) {
                fatal = true;
                Answer a;
                a.status = 404;
                a.reason = "Not Found";
                a.contentType = "text/plain";
                a.body = "no such upload\n";
                a.soap = false;
                return a;
            }
        }
        auto plain = [](int status, const std::string& reason, const std::string& text) {
            Answer a;
            a.status = status;
            a.reason = reason;
            a.contentType = "text/plain; charset=utf-8";
            a.body = text + "\n";
            a.soap = false;
            return a;
        };
        auto deadline = Clock::now() + kRequestWait;
        bool expects = Lower(req.Header("expect")) == "100-continue";
        // With Expect set, a refused client never sends the image, so the connection is closed
        // instead of waiting for it.
        if (auto refusal = AuthorizeHttp(req, spec)) {
            if (expects) {
                refusal->close = true;   // the image never comes on this connection
                fatal = true;
                return *refusal;
            }
            // Sent without a challenge first: the image is read (and counted) and refused.
            ReadStatus st = link.ReadBody(req, uint64_t(host.maxFirmwareBytes), deadline,
                                          [&](const char*, size_t n) { d.uploadBytes += static_cast<long long>(n); });
            if (st != ReadStatus::Ok)
                fatal = true;
            return *refusal;
        }
        // A numeric Content-Length is required here, so a chunked upload gets 411 without being
        // read.
        std::string cl = req.Header("content-length");
        char* endp = nullptr;
        unsigned long long length = std::strtoull(cl.c_str(), &endp, 10);
        if (cl.empty() || *endp != '\0' || cl[0] == '-') {
            fatal = true;
            return plain(411, "Length Required", "the image's length is required");
        }
        // An image larger than the host allows is refused unread, and the connection closes.
        if (length > uint64_t(host.maxFirmwareBytes)) {
            fatal = true;
            Answer a = plain(413, "Payload Too Large", "the image is too large for this device");
            a.close = true;
            return a;
        }
        if (expects && !link.Send("HTTP/1.1 100 Continue\r\n\r\n")) {
            fatal = true;
            return plain(500, "Internal Server Error", "");
        }
        // The image is checked as it streams in. Every byte is counted and fed to the check until
        // the first fault; bytes after a fault are still read so the connection stays in step.
        FirmwareCheck check(length);
        std::string why;
        ReadStatus st = link.ReadBody(req, length, deadline, [&](const char* p, size_t n) {
            d.uploadBytes += static_cast<long long>(n);
            if (why.empty())
                why = check.Feed(reinterpret_cast<const uint8_t*>(p), n);
        });
        if (st != ReadStatus::Ok) {
            fatal = true;
            return plain(400, "Bad Request", "the image did not arrive whole");
        }
        // The forced statuses apply only after the whole image has been read.
        if (spec.uploadStatus == 415)
            return plain(415, "Unsupported Media Type", "not an image for this device");
        if (spec.uploadStatus == 500)
            return plain(500, "Internal Server Error", "the upgrade failed");
        if (why.empty())
            why = check.Finish();
        if (!why.empty())
            return plain(415, "Unsupported Media Type", why);
        {
            std::lock_guard lock(tokensMu);
            // The token is erased only on success, so after a refused image the same token can be
            // used again until it expires.
            tokens.erase(token);
        }
        restartAfter = true;
        restartVersion = check.Version();
        Answer a = plain(200, "OK", "upgrade accepted, rebooting");
        // The connection closes because the device is restarting.
        a.close = true;
        return a;
    }

    Answer Snapshot(const Request& req, const CameraSpec& spec, const std::string& name)
    {
        if (auto refusal = AuthorizeHttp(req, spec))
            return *refusal;
        // Only the two names that GetSnapshotUri hands out are served.
        int stream = name == "Profile_1.jpg" ? 0 : name == "Profile_2.jpg" ? 1 : -1;
        Answer a;
        a.soap = false;
        if (stream < 0) {
            a.status = 404;
            a.reason = "Not Found";
            a.contentType = "text/plain";
            a.body = "no such snapshot\n";
            return a;
        }
        std::string key = spec.serialNo + "/" + std::to_string(stream);
        {
            std::lock_guard lock(snapshotsMu);
            auto it = snapshots.find(key);
            if (it != snapshots.end())
                a.body = it->second;
        }
        // Encoding happens outside the lock. Two threads may encode the same key, and the later
        // store wins with an identical image.
        if (a.body.empty()) {
            StreamSize size = SizeOfStream(stream);
            a.body = EncodeSnapshot(spec.serialNo, size.width, size.height);
            std::lock_guard lock(snapshotsMu);
            // When the cache holds 64 images it is emptied completely rather than losing a single
            // entry.
            if (snapshots.size() >= 64)
                snapshots.clear();
            if (!a.body.empty())
                snapshots[key] = a.body;
        }
        if (a.body.empty()) {
            a.status = 500;
            a.reason = "Internal Server Error";
            a.contentType = "text/plain";
            a.body = "no JPEG encoder\n";
            return a;
        }
        a.contentType = "image/jpeg";
        return a;
    }

    bool Write(Link& link, Answer a, const CameraSpec& spec, bool close)
    {
        // For example, a 1000-byte body is cut to 600 bytes and "<tt:" is appended. Only SOAP
        // answers are cut.
        if (spec.onvifMalformed && a.soap && a.body.size() > 8) {
            // Cut inside an element and left open: no parser can take it.
            a.body.resize(a.body.size() * 3 / 5);
            a.body += "<tt:";
        }
        std::vector<std::pair<std::string, std::string>> h;
        h.emplace_back("Content-Type", a.contentType);
        h.emplace_back("Server", "camsim");
        // The Date header follows the device's skewed clock, like GetSystemDateAndTime.
        h.emplace_back("Date", HttpDate(std::time(nullptr) + spec.clockSkewSeconds));
        for (auto& x : a.headers)
            h.push_back(x);
        h.emplace_back("Connection", close ? "close" : "keep-alive");
        std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
        // In chunked mode header names are sent in lower case; otherwise they keep the case
        // written here.
        if (spec.onvifChunked) {
            h.emplace_back("Transfer-Encoding", "chunked");
            for (auto& [k, v] : h)
                out += Lower(k) + ": " + v + "\r\n";
            out += "\r\n";
            // Pieces of uneven sizes, so that no piece boundary falls where a reader expects.
            static const size_t sizes[] = {1, 17, 300, 5, 4096, 64};
            size_t off = 0;
            for (int i = 0; off < a.body.size(); ++i) {
                // The sizes cycle through the table: a 30-byte body goes out as chunks of 1, 17
                // and 12.
                size_t n = std::min(sizes[size_t(i) % 6], a.body.size() - off);
                char len[32];
                // The chunk length is written in hex, as HTTP chunking requires.
                std::snprintf(len, sizeof len, "%zx\r\n", n);
                out += len;
                out.append(a.body, off, n);
                out += "\r\n";
                off += n;
            }
            out += "0\r\n\r\n";
        } else {
            h.emplace_back("Content-Length", std::to_string(a.body.size()));
            for (auto& [k, v] : h)
                out += k + ": " + v + "\r\n";
            out += "\r\n" + a.body;
        }
        return link.Send(out);
    }

    void Serve(int fd, Device& d)
    {
        Link link(fd, stop);
        while (!stop) {
            Request req;
            // Each request head gets a fresh deadline; the body read inside Soap or Upload starts
            // its own.
            ReadStatus st = link.ReadHead(req, Clock::now() + kRequestWait);
            CameraSpec spec;
            // The spec is fetched again for each request, so changed settings apply from the next
            // request. A device that is down drops the connection without answering, even after a
            // bad head.
            bool up = host.device(d.index, spec);
            if (!up)
                break;
            if (st != ReadStatus::Ok) {
                if (st == ReadStatus::Bad || st == ReadStatus::TooLarge) {
                    Answer a;
                    a.status = st == ReadStatus::Bad ? 400 : 431;
                    a.reason = st == ReadStatus::Bad ? "Bad Request" : "Request Header Fields Too Large";
                    a.contentType = "text/plain";
                    a.soap = false;
                    Write(link, a, spec, true);
                }
                break;
            }
            // Only requests with a well-formed head are counted.
            ++d.requests;
            bool fatal = false, restartAfter = false;
            std::string restartVersion;
            Answer a;
            const std::string& t = req.target;
            if (req.method == "POST" && t.rfind("/onvif/", 0) == 0) {
                a = Soap(link, req, d, spec, restartAfter, restartVersion, fatal);
            } else if (req.method == "POST" && t.rfind("/firmware/", 0) == 0) {
                // substr(10) removes "/firmware/"; the "/snapshot/" prefix below is also 10
                // characters long.
                a = Upload(link, req, d, spec, t.substr(10), restartAfter, restartVersion, fatal);
            } else if (req.method == "GET" && t.rfind("/snapshot/", 0) == 0) {
                a = Snapshot(req, spec, t.substr(10));
            } else {
                a.status = 404;
                a.reason = "Not Found";
                a.contentType = "text/plain";
                a.body = "not found\n";
                a.soap = false;
                fatal = true;   // its body, if any, was not read
            }
            // Under the silent setting the computed answer is never sent, and no restart happens
            // either, because host.restart is only reached further down.
            if (spec.onvifSilent) {
                link.HoldSilent();
                break;
            }
            // The connection closes after an unread or unreliable body, an answer that asks to
            // close, a restart, or a client that did not ask to keep the connection alive.
            bool close = fatal || a.close || restartAfter || !req.keepAlive;
            // Down before the answer leaves: whoever asks next finds the device restarting,
            // never the old version still up.
            if (restartAfter)
                host.restart(d.index, restartVersion);
            bool sent = Write(link, a, spec, close);
            if (close || !sent)
                break;
        }
        // Every connection ends here, so a peer that is still sending gets the final answer rather
        // than a reset.
        link.Linger();
    }

    // ---- WS-Discovery ----

    void AnswerProbe(Device& d)
    {
        // Handles up to 64 queued datagrams per wake-up so one busy socket does not starve the
        // others. MSG_DONTWAIT makes recvfrom return as soon as the queue is empty.
        for (int round = 0; round < 64; ++round) {
            char buf[65536];
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = ::recvfrom(d.udp, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0)
                return;
            // Answers go only to loopback senders.
            if ((ntohl(from.sin_addr.s_addr) >> 24) != 127)
                continue;
            CameraSpec spec;
            // Probes to a device that is down are ignored.
            if (!host.device(d.index, spec))
                continue;
            std::string error;
            auto root = ParseXml(std::string(buf, size_t(n)), error);
            // Only SOAP 1.2 envelopes are answered; anything unparsable is skipped without a
            // reply.
            if (!root || root->name != "Envelope" || root->ns != kSoap12)
                continue;
            const XmlNode* header = root->Child("Header");
            const XmlNode* body = root->Child("Body");
            const XmlNode* probe = body ? body->Child("Probe") : nullptr;
            const XmlNode* messageId = header ? header->Child("MessageID") : nullptr;
            // The Probe must be in the discovery namespace and a MessageID must be present, since
            // the reply has to echo it as RelatesTo.
            if (!probe || probe->ns != kDiscoveryNs || !messageId)
                continue;
            std::string relatesTo = Trim(messageId->text);
            if (relatesTo.empty() || relatesTo.size() > 256)
                continue;
            // The same scope list is used for matching and in the reply.
            std::vector<std::string> scopes = ScopesOf(spec);
            if (!Matches(probe, scopes))
                continue;
            std::string scopeText;
            for (const std::string& s : scopes)
                scopeText += (scopeText.empty() ? "" : " ") + s;
            // The reply's MessageID is fresh random hex in UUID form; the endpoint address is the
            // stable id derived from the serial. MessageNumber is one more than the number of
            // probes already answered.
            std::string reply =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
                " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
                " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
                " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
                " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><env:Header>"
                "<wsa:MessageID>urn:uuid:" + DeviceUuid(RandomHex(16)) + "</wsa:MessageID>"
                "<wsa:RelatesTo>" + Esc(relatesTo) + "</wsa:RelatesTo>"
                "<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
                "<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>"
                "<d:AppSequence InstanceId=\"1\" MessageNumber=\"" + std::to_string(d.probes + 1) + "\"/>"
                "</env:Header><env:Body><d:ProbeMatches><d:ProbeMatch>"
                "<wsa:EndpointReference><wsa:Address>urn:uuid:" + DeviceUuid(spec.serialNo) +
                "</wsa:Address></wsa:EndpointReference>"
                "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"
                "<d:Scopes>" + Esc(scopeText) + "</d:Scopes>"
                "<d:XAddrs>" + BaseUrl(d) + "/onvif/device_service</d:XAddrs>"
                "<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></env:Body></env:Envelope>\n";
            // The malformed setting cuts discovery replies the same way Write cuts SOAP answers.
            if (spec.onvifMalformed)
                reply = reply.substr(0, reply.size() * 3 / 5) + "<d:";
            ::sendto(d.udp, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLen);
            // The counter goes up for each reply attempted, whether sendto succeeded or not.
            ++d.probes;
        }
    }

    // A probe's Types (by local name) and Scopes (by prefix, RFC 3986 rule) must all fit.
    static bool Matches(const XmlNode* probe, const std::vector<std::string>& scopes)
    {
        // Every listed type must have the local name NetworkVideoTransmitter or Device; its prefix
        // is not resolved. A probe without Types, or with an empty list, matches.
        if (const XmlNode* types = probe->Child("Types")) {
            std::string list = types->text;
            size_t i = 0;
            while (i < list.size()) {
                while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i])))
                    ++i;
                size_t e = i;
                while (e < list.size() && !std::isspace(static_cast<unsigned char>(list[e])))
                    ++e;
                if (e > i) {
                    std::string qn = list.substr(i, e - i);
                    size_t colon = qn.find(':');
                    std::string local = colon == std::string::npos ? qn : qn.substr(colon + 1);
                    if (local != "NetworkVideoTransmitter" && local != "Device")
                        return false;
                }
                i = e;
            }
        }
        if (const XmlNode* wanted = probe->Child("Scopes")) {
            std::string list = wanted->text;
            size_t i = 0;
            while (i < list.size()) {
                while (i < list.size() && std::isspace(static_cast<unsigned char>(list[i])))
                    ++i;
                size_t e = i;
                while (e < list.size() && !std::isspace(static_cast<unsigned char>(list[e])))
                    ++e;
                if (e > i) {
                    std::string w = list.substr(i, e - i);
                    // Trailing slashes are stripped, then a wanted scope matches when it equals a
                    // scope or is a prefix ending at a '/'. So "…/type" matches
                    // "…/type/video_encoder", while "…/Prof" does not match "…/Profile/Streaming".
                    // Comparison is case-sensitive.
                    while (w.size() > 1 && w.back() == '/')
                        w.pop_back();
                    bool any = false;
                    for (const std::string& s : scopes)
                        if (s == w || (s.rfind(w, 0) == 0 && s[w.size()] == '/'))
                            any = true;
                    if (!any)
                        return false;
                }
                i = e;
            }
        }
        return true;
    }

    // ---- threads ----

    void ReapWorkers(bool all)
    {
        // Finished workers are spliced out under the lock and joined after it is released. A
        // finishing thread takes workersMu itself, so joining while holding the lock could
        // deadlock. With all set, every worker is joined.
        std::list<Worker> finished;
        {
            std::lock_guard lock(workersMu);
            for (auto it = workers.begin(); it != workers.end();) {
                if (all || it->done) {
                    auto next = std::next(it);
                    finished.splice(finished.end(), workers, it);
                    it = next;
                } else {
                    ++it;
                }
            }
        }
        for (Worker& w : finished)
            if (w.thread.joinable())
                w.thread.join();
    }

    void Accept(Device& d)
    {
        for (;;) {
            // The listener is non-blocking, so the loop drains every pending connection and
            // returns once accept fails.
            int fd = ::accept4(d.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            CameraSpec spec;
            bool up = host.device(d.index, spec);
            std::lock_guard lock(workersMu);
            // A connection is closed straight away when the device is down, the face is stopping,
            // or kMaxConnections workers exist. That count includes finished workers not yet
            // reaped.
            if (!up || stop || workers.size() >= size_t(kMaxConnections)) {
                ::close(fd);
                continue;
            }
            int one = 1;
            // Disables Nagle's algorithm, so small answers and the interim 100 are sent without
            // delay.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            workers.emplace_back();
            Worker& w = workers.back();
            w.fd = fd;
            // The thread holds a reference to its Worker, which the list keeps in place. It clears
            // fd under the lock before closing it, so Stop cannot shut a descriptor number that
            // has since been reused.
            w.thread = std::thread([this, &w, &d, fd] {
                Serve(fd, d);
                {
                    std::lock_guard lock(workersMu);
                    w.fd = -1;
                }
                ::close(fd);
                w.done = true;
            });
        }
    }

    void Poll()
    {
        // The fd set is built once. Index 0 is the wake pipe, followed by each device's TCP and
        // UDP sockets, with owners kept parallel to fds.
        std::vector<pollfd> fds;
        std::vector<std::pair<Device*, bool>> owners;   // device, is the UDP socket
        fds.push_back(pollfd{wake[0], POLLIN, 0});
        owners.emplace_back(nullptr, false);
        for (auto& d : devices) {
            fds.push_back(pollfd{d->fd, POLLIN, 0});
            owners.emplace_back(d.get(), false);
            fds.push_back(pollfd{d->udp, POLLIN, 0});
            owners.emplace_back(d.get(), true);
        }
        while (!stop) {
            int r = ::poll(fds.data(), fds.size(), 500);
            // Reaping runs on every pass, timeouts included, so finished threads are joined within
            // about 500 ms.
            ReapWorkers(false);
            if (r <= 0)
                continue;
            // Index 0 is skipped: the wake byte is never read, and the stop check ends the loop.
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                if (owners[i].second)
                    AnswerProbe(*owners[i].first);
                else
                    Accept(*owners[i].first);
            }
        }
    }

    void CloseSockets()
    {
        // Closes the listeners and discovery sockets and the wake pipe, marking each -1 so a
        // second call does nothing. Worker sockets are left to their threads.
        for (auto& d : devices) {
            if (d->fd >= 0)
                ::close(d->fd);
            if (d->udp >= 0)
                ::close(d->udp);
            d->fd = d->udp = -1;
        }
        for (int& w : wake)
            if (w >= 0) {
                ::close(w);
                w = -1;
            }
    }
};

// Each face gets its own 32 random bytes as the nonce key, so nonces do not carry over between
// faces.
OnvifFace::OnvifFace(OnvifHost host) : impl(std::make_unique<Impl>())
{
    impl->host = std::move(host);
    impl->secret = RandomHex(32);
}

OnvifFace::~OnvifFace()
{
    Stop();
}

namespace {

// Binds to a 127.x address only. TCP sockets are non-blocking for Accept's drain loop, while the
// UDP socket relies on MSG_DONTWAIT in AnswerProbe. Returns the fd, or -1 with error set.
int BindSocket(int type, const std::string& address, int port, int& boundPort, std::string& error)
{
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
        error = "bad device address " + address;
        return -1;
    }
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | (type == SOCK_STREAM ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = a;
    // Port 0 lets the kernel choose a port; getsockname then reports the port actually bound.
    sa.sin_port = htons(uint16_t(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
        error = std::string(type == SOCK_STREAM ? "cannot listen on " : "cannot bind the discovery port of ") + address +
                ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    boundPort = ntohs(sa.sin_port);
    return fd;
}

}  // namespace

// Binds the same HTTP and discovery ports on each device's own loopback address, so many devices
// share port numbers. The bound ports are written back into the caller's specs. Returns an empty
// string on success; on any failure every socket is closed and the error is returned.
std::string OnvifFace::Start(std::vector<CameraSpec>& devices, int httpPort, int discoveryPort)
{
    Impl& d = *impl;
    if (d.poller.joinable())
        return "the ONVIF face is already running";
    d.stop = false;
    std::string error;
    for (size_t i = 0; i < devices.size(); ++i) {
        CameraSpec& spec = devices[i];
        if (!spec.onvif)
            continue;
        auto dev = std::make_unique<Impl::Device>();
        dev->index = int(i);
        dev->address = spec.ipAddress;
        dev->fd = BindSocket(SOCK_STREAM, spec.ipAddress, httpPort, dev->port, error);
        // The discovery socket is bound only if the listener succeeded, so error holds the first
        // failure.
        if (dev->fd >= 0)
            dev->udp = BindSocket(SOCK_DGRAM, spec.ipAddress, discoveryPort, dev->discoveryPort, error);
        // The device is pushed before the error check so that CloseSockets also closes a listener
        // that was opened just now.
        d.devices.push_back(std::move(dev));
        if (!error.empty()) {
            d.CloseSockets();
            d.devices.clear();
            return error;
        }
        spec.onvifPort = d.devices.back()->port;
        spec.onvifDiscoveryPort = d.devices.back()->discoveryPort;
        d.byIndex[int(i)] = d.devices.back().get();
    }
    if (::pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        d.CloseSockets();
        d.devices.clear();
        return std::string("pipe: ") + std::strerror(errno);
    }
    // The poller captures Impl by reference; Impl lives until the destructor, which calls Stop and
    // joins the poller first.
    d.poller = std::thread([&d] { d.Poll(); });
    return {};
}

void OnvifFace::Stop()
{
    Impl& d = *impl;
    if (!d.poller.joinable())
        return;
    // The order matters. Setting the flag and writing the wake byte end the poller. Joining it
    // ensures no new workers start. Shutting the remaining worker sockets makes their reads fail
    // at once, so the join below does not wait out timeouts.
    d.stop = true;
    char c = 1;
    [[maybe_unused]] ssize_t w = ::write(d.wake[1], &c, 1);
    d.poller.join();
    {
        std::lock_guard lock(d.workersMu);
        for (auto& worker : d.workers)
            if (worker.fd >= 0)
                ::shutdown(worker.fd, SHUT_RDWR);
    }
    d.ReapWorkers(true);
    d.CloseSockets();
}

// Gives 0 for an index without a device. Counters survive Stop, because the devices are not
// cleared.
int OnvifFace::Requests(int index) const
{
    auto it = impl->byIndex.find(index);
    return it == impl->byIndex.end() ? 0 : it->second->requests.load();
}

long long OnvifFace::UploadBytes(int index) const
{
    auto it = impl->byIndex.find(index);
    return it == impl->byIndex.end() ? 0 : it->second->uploadBytes.load();
}

int OnvifFace::ProbesAnswered(int index) const
{
    auto it = impl->byIndex.find(index);
    return it == impl->byIndex.end() ? 0 : it->second->probes.load();
}

}  // namespace camsim
