/*
 * Serves simulated RTSP cameras: Start binds one loopback TCP listener per device and starts an
 * accept thread that polls every listener and hands each accepted connection to a Session on a
 * thread of its own. A Session parses RTSP requests and checks digest credentials when the device
 * asks for them. It answers DESCRIBE with SDP built from the first picture of the shared stream
 * loop, and after SETUP and PLAY sends the loop's H.264 pictures as RTP, either interleaved on the
 * connection or as UDP datagrams to the viewer. Per-device counters and connection counts live in
 * Device under its own mutex, while the server's conns list under mu holds session threads until
 * Reap or Stop joins them. Stop sets the stop flag that every loop polls.
 */
#include "camsim/RtspServer.h"

#include "camsim/StreamLoop.h"
#include "sdk/wire/Posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace camsim {

using sdkwire::Fd;
using Clock = std::chrono::steady_clock;

namespace {

// Limits on one request: Consume closes the connection when a head grows past 8192 bytes or a
// Content-Length exceeds 4096.
constexpr size_t kMaxHead = 8 << 10;
constexpr size_t kMaxBody = 4 << 10;
// Largest RTP payload SendFrame asks PacketizeH264 for; with the two FU-A bytes, each fragment
// carries at most 1398 bytes of a NAL unit.
constexpr size_t kMtu = 1400;
constexpr int kPollMs = 100;
constexpr auto kIdleLimit = std::chrono::seconds(60);
// Both values use integer division of the frame rate; for example, at 25 frames a second a frame
// lasts 40 ms and advances the 90 kHz RTP clock by 3600 ticks.
constexpr auto kFrameTime = std::chrono::milliseconds(1000 / kStreamFps);
constexpr uint32_t kRtpTicksPerFrame = 90000 / kStreamFps;
// Used both in the WWW-Authenticate challenge and in HA1, so a viewer's answer only matches if it
// echoes this realm.
constexpr const char* kRealm = "camsim";

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Leading spaces and tabs and trailing spaces, tabs and CR are cut; a string of only those
// characters gives an empty string.
std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Two lower-case hex digits per byte, high nibble first; Authorized relies on the lower case when
// it lowers the viewer's response.
std::string Hex(const unsigned char* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// MD5 through OpenSSL's EVP interface as lower-case hex (32 characters); an empty string comes
// back if OpenSSL reports failure.
std::string Md5Hex(const std::string& text)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text.data(), text.size(), out, &len, EVP_md5(), nullptr) != 1)
        return {};
    return Hex(out, len);
}

std::string Base64(const std::string& bytes)
{
    // The encoded length from libsodium includes a terminating NUL, so the buffer is cut back to
    // the text before it; output uses the standard alphabet with padding.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The NAL units of an Annex B buffer, without their start codes.
std::vector<std::string> SplitNals(const std::string& annexB)
{
    // Each 00 00 01 closes the NAL begun after the previous start code. For example, 00 00 00 01
    // 67 AA 00 00 01 68 BB yields 67 AA and 68 BB; bytes before the first start code are dropped.
    std::vector<std::string> out;
    const size_t n = annexB.size();
    size_t start = std::string::npos;
    for (size_t i = 0; i + 2 < n;) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                // Zero bytes just before a start code belong to a four-byte start code or to
                // trailing padding, not to the NAL unit.
                while (end > start && annexB[end - 1] == 0)
                    --end;
                out.push_back(annexB.substr(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // Whatever follows the last start code is the final NAL; a start code ending the buffer adds
    // nothing, and a buffer with no start code gives an empty list.
    if (start != std::string::npos && start < n)
        out.push_back(annexB.substr(start));
    return out;
}

// `Key: value` headers of a request, keys in lower case.
struct Request {
    // Header takes the key already in lower case and returns an empty string for a missing header.
    std::string method, url, version;
    std::map<std::string, std::string> headers;
    std::string Header(const std::string& key) const
    {
        auto it = headers.find(key);
        return it == headers.end() ? std::string() : it->second;
    }
};

// False only when the request line lacks two spaces or its version is not exactly RTSP/1.0;
// Consume then answers 400 and closes.
bool ParseHead(const std::string& head, Request& r)
{
    size_t eol = head.find("\r\n");
    const std::string first = head.substr(0, eol);
    size_t a = first.find(' ');
    size_t b = a == std::string::npos ? a : first.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos)
        return false;
    r.method = first.substr(0, a);
    r.url = first.substr(a + 1, b - a - 1);
    r.version = first.substr(b + 1);
    if (r.version != "RTSP/1.0")
        return false;
    // A head with no CRLF is a bare request line with no headers.
    size_t pos = eol == std::string::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        // Lines without a colon are skipped; a repeated key keeps its last value.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        r.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    }
    return true;
}

// The parameters of a digest Authorization header (`Digest k="v", k=v`).
std::map<std::string, std::string> DigestParams(const std::string& header)
{
    // Matching of the scheme is case-insensitive and needs one space after it. For example, Digest
    // username="a", nc=00000001 gives username=a and nc=00000001. A quoted value ends at the next
    // quote with no escapes, and an unmatched quote stops parsing with the pairs read so far.
    std::map<std::string, std::string> out;
    if (Lower(header.substr(0, 7)) != "digest ")
        return out;
    size_t i = 7;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ','))
            ++i;
        size_t eq = header.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string key = Lower(Trim(header.substr(i, eq - i)));
        std::string value;
        i = eq + 1;
        if (i < header.size() && header[i] == '"') {
            size_t close = header.find('"', i + 1);
            if (close == std::string::npos)
                break;
            value = header.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            size_t comma = header.find(',', i);
            if (comma == std::string::npos)
                comma = header.size();
            value = Trim(header.substr(i, comma - i));
            i = comma;
        }
        out[key] = value;
    }
    return out;
}

bool SameText(const std::string& a, const std::string& b)
{
    // Lengths are compared first; sodium_memcmp then takes the same time wherever the bytes
    // differ.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// "rtsp://host:port/main/trackID=0" -> "main/trackID=0"; "*" and the root -> "".
std::string PathOf(const std::string& url)
{
    // A URL without "://" also gives an empty path, which StreamOfPath maps to -1 and LoadLoop
    // answers with 404.
    size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    size_t slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? std::string() : url.substr(slash + 1);
}

// 0 main, 1 sub, -1 none.
int StreamOfPath(const std::string& path)
{
    // Only the first segment counts: "main/trackID=0" gives "main", so 0.
    const std::string first = path.substr(0, path.find('/'));
    if (first == "main")
        return 0;
    if (first == "sub")
        return 1;
    return -1;
}

bool SendAll(int fd, const char* data, size_t size)
{
    // Partial sends are resumed and EINTR is retried; MSG_NOSIGNAL turns a closed peer into an
    // error instead of SIGPIPE. A zero return, an error or the send timeout set in Run makes it
    // return false.
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool IsLoopback(const sockaddr_in& a)
{
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
}

}  // namespace

// NAL units up to mtu bytes go out whole as single-NAL payloads; larger ones are split into FU-A
// fragments. For example, a 3000-byte NAL with mtu 1400 gives fragments of 1398, 1398 and 203
// bytes of data after its header byte, the first with the start bit 0x80 and the last with the end
// bit 0x40.
std::vector<std::string> PacketizeH264(const std::string& annexB, size_t mtu)
{
    std::vector<std::string> out;
    for (const std::string& nal : SplitNals(annexB)) {
        if (nal.empty())
            continue;
        if (nal.size() <= mtu) {
            out.push_back(nal);
            continue;
        }
        const uint8_t header = uint8_t(nal[0]);
        // The FU indicator keeps the F and NRI bits of the NAL header with type 28; the FU header
        // carries the original type, and the receiver rebuilds the header byte, which is why data
        // starts at offset 1.
        const char indicator = char((header & 0xE0) | 28);
        const size_t chunk = mtu - 2;
        for (size_t pos = 1; pos < nal.size(); pos += chunk) {
            const size_t len = std::min(chunk, nal.size() - pos);
            uint8_t fu = header & 0x1F;
            if (pos == 1)
                fu |= 0x80;
            if (pos + len >= nal.size())
                fu |= 0x40;
            std::string packet;
            packet.reserve(len + 2);
            packet += indicator;
            packet += char(fu);
            packet.append(nal, pos, len);
            out.push_back(std::move(packet));
        }
    }
    return out;
}

// State shared by the accept thread, each Session of this device and Counts; connections counts
// only sessions admitted under kMaxRtspConnections.
struct RtspServer::Device {
    RtspDevice settings;
    Fd listener;
    mutable std::mutex mu;
    RtspCounts counts;          // under mu
    int connections = 0;        // under mu
};

namespace {

// One viewer's connection, served on its own thread.
class Session {
public:
    Session(RtspServer::Device& device, Fd fd, const std::atomic<bool>& stop) : dev(device), fd(std::move(fd)), stop(stop)
    {
        // Random SSRC, first sequence number and timestamp base per connection. The 32-hex-digit
        // nonce is fresh per connection, so a digest answer only works on the connection that was
        // challenged. Session ids fall in 10000000..99999998.
        randombytes_buf(&ssrc, sizeof ssrc);
        uint16_t seq0 = 0;
        randombytes_buf(&seq0, sizeof seq0);
        seq = seq0;
        randombytes_buf(&tsBase, sizeof tsBase);
        unsigned char n[16];
        randombytes_buf(n, sizeof n);
        nonce = Hex(n, sizeof n);
        sessionId = std::to_string(10000000 + randombytes_uniform(89999999));
    }

    // An over-cap session still reads its first request, so it can answer 503 to it. The 2-second
    // send timeout makes a stalled viewer fail SendAll and end the session instead of blocking the
    // thread.
    void Run(bool overCap)
    {
        timeval tv{2, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        lastRequest = Clock::now();
        std::string in;
        char buf[4096];
        while (!stop.load()) {
            int wait = kPollMs;
            // While playing, the wait is cut to the time left before the next frame, so frames
            // leave on time even with no input.
            if (playing) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - Clock::now()).count();
                wait = int(std::clamp<long long>(ms, 0, kPollMs));
            }
            pollfd p{fd.get(), POLLIN, 0};
            int r = ::poll(&p, 1, wait);
            if (r < 0 && errno != EINTR)
                break;
            if (r > 0) {
                ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, size_t(n));
                if (!Consume(in, overCap))
                    break;
            }
            if (playing && Clock::now() >= nextFrame && !SendFrame())
                break;
            // A session with no request for 60 seconds ends, except while playing over TCP; a UDP
            // viewer has to keep sending requests such as GET_PARAMETER.
            if (!(playing && tcp) && Clock::now() - lastRequest > kIdleLimit)
                break;
        }
        // Play counted this session once in playing, so it is taken off once on the way out.
        if (playing) {
            std::lock_guard lock(dev.mu);
            --dev.counts.playing;
        }
    }

private:
    // Handles every whole message in `in`; false when the connection is to close.
    bool Consume(std::string& in, bool overCap)
    {
        for (;;) {
            if (in.empty())
                return true;
            // An interleaved frame has a four-byte header with a big-endian 16-bit length; it is
            // dropped only once complete, otherwise the bytes wait for more input.
            if (in[0] == '$') {   // the viewer's interleaved RTCP: read past it
                if (in.size() < 4)
                    return true;
                size_t len = (uint8_t(in[2]) << 8) | uint8_t(in[3]);
                if (in.size() < 4 + len)
                    return true;
                in.erase(0, 4 + len);
                continue;
            }
            size_t end = in.find("\r\n\r\n");
            // An incomplete head is kept while it stays within kMaxHead; beyond that the
            // connection closes.
            if (end == std::string::npos)
                return in.size() <= kMaxHead;
            if (end > kMaxHead)
                return false;
            Request req;
            if (!ParseHead(in.substr(0, end), req)) {
                SendAll(fd.get(), "RTSP/1.0 400 Bad Request\r\n\r\n", 28);
                return false;
            }
            const std::string lengthText = req.Header("content-length");
            size_t body = 0;
            if (!lengthText.empty()) {
                char* stop = nullptr;
                // strtoul must consume the whole value, so text such as "12x" or a length over
                // kMaxBody closes the connection.
                unsigned long v = std::strtoul(lengthText.c_str(), &stop, 10);
                if (*stop != '\0' || v > kMaxBody)
                    return false;
                body = v;
            }
            // The body is waited for and then discarded with the head; no handler reads it.
            if (in.size() < end + 4 + body)
                return true;
            in.erase(0, end + 4 + body);
            lastRequest = Clock::now();
            // A silent device reads and drops requests without answering, so its viewers hit their
            // own timeouts while the connection stays open until the idle limit.
            if (dev.settings.silent)
                continue;
            if (overCap) {
                Reply(req, 503, "Service Unavailable");
                return false;
            }
            if (!Handle(req))
                return false;
        }
    }

    bool Reply(const Request& req, int code, const std::string& words, const std::string& headers = {},
               const std::string& body = {})
    {
        std::string out = "RTSP/1.0 " + std::to_string(code) + " " + words + "\r\n";
        const std::string cseq = req.Header("cseq");
        // CSeq is echoed only when it is digits alone and shorter than 16 characters, which keeps
        // CR or LF from a request out of the reply head.
        if (!cseq.empty() && cseq.size() < 16 && cseq.find_first_not_of("0123456789") == std::string::npos)
            out += "CSeq: " + cseq + "\r\n";
        out += "Server: camsim\r\n";
        // Each line in `headers` must already end in CRLF; Content-Length is written only for a
        // non-empty body.
        out += headers;
        if (!body.empty())
            out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        out += "\r\n";
        out += body;
        return SendAll(fd.get(), out.data(), out.size());
    }

    bool Authorized(const Request& req)
    {
        // OPTIONS never needs credentials. Otherwise username, realm and this connection's nonce
        // must match and uri must be present. HA1 is MD5(user:realm:password), HA2 is
        // MD5(method:uri taken from the header), and with qop set nc, cnonce and qop join the
        // final hash.
        if (!dev.settings.digest || req.method == "OPTIONS")
            return true;
        auto p = DigestParams(req.Header("authorization"));
        if (p["username"] == dev.settings.user && p["realm"] == kRealm && p["nonce"] == nonce && !p["uri"].empty()) {
            const std::string ha1 = Md5Hex(dev.settings.user + ":" + kRealm + ":" + dev.settings.password);
            const std::string ha2 = Md5Hex(req.method + ":" + p["uri"]);
            std::string expected;
            if (p["qop"].empty())
                expected = Md5Hex(ha1 + ":" + nonce + ":" + ha2);
            else
                expected = Md5Hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
            if (SameText(Lower(p["response"]), expected))
                return true;
        }
        // Each failed check, including a missing Authorization header, counts one login refusal.
        std::lock_guard lock(dev.mu);
        ++dev.counts.loginRefusals;
        return false;
    }

    std::string SessionHeader() const { return "Session: " + sessionId + ";timeout=60\r\n"; }

    bool Handle(const Request& req)
    {
        // The challenge carries this connection's nonce, which the viewer must use on its next
        // request.
        if (!Authorized(req))
            return Reply(req, 401, "Unauthorized",
                         std::string("WWW-Authenticate: Digest realm=\"") + kRealm + "\", nonce=\"" + nonce + "\"\r\n");
        const std::string& m = req.method;
        if (m == "OPTIONS")
            return Reply(req, 200, "OK", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n");
        if (m == "DESCRIBE")
            return Describe(req);
        if (m == "SETUP")
            return Setup(req);
        if (m == "PLAY")
            return Play(req);
        if (m == "GET_PARAMETER" || m == "SET_PARAMETER")
            return Reply(req, 200, "OK", SessionHeader());
        if (m == "TEARDOWN") {
            // TEARDOWN answers and then returns false so Run closes the connection and drops the
            // playing count.
            Reply(req, 200, "OK", SessionHeader());
            return false;
        }
        return Reply(req, 501, "Not Implemented");
    }

    // The loop of the stream the request's address names; null (answered) when there is none.
    bool LoadLoop(const Request& req, bool& answered)
    {
        // Returns Reply's send result when it answered, otherwise true with loop and stream set. A
        // loop already loaded for the same stream is reused; one that cannot be loaded, or has no
        // pictures, gives 500.
        answered = false;
        const int s = StreamOfPath(PathOf(req.url));
        if (s < 0) {
            answered = true;
            return Reply(req, 404, "Not Found");
        }
        if (loop && stream == s)
            return true;
        std::string error;
        auto l = SharedLoop(dev.settings.serial, s, error);
        if (!l || l->pictures.empty()) {
            answered = true;
            return Reply(req, 500, "Internal Server Error");
        }
        loop = std::move(l);
        stream = s;
        return true;
    }

    bool Describe(const Request& req)
    {
        bool answered = false;
        bool ok = LoadLoop(req, answered);
        if (answered)
            return ok;
        std::string sps, pps;
        // SPS (type 7) and PPS (type 8) come from the first picture; the first of each is kept.
        for (const std::string& nal : SplitNals(loop->pictures.front().data)) {
            if (!nal.empty() && (nal[0] & 0x1F) == 7 && sps.empty())
                sps = nal;
            if (!nal.empty() && (nal[0] & 0x1F) == 8 && pps.empty())
                pps = nal;
        }
        const std::string base = "rtsp://" + dev.settings.address + ":" + std::to_string(dev.settings.port) + "/" +
                                 (stream == 0 ? "main" : "sub") + "/";
        std::string sdp = "v=0\r\no=- " + sessionId + " 1 IN IP4 " + dev.settings.address + "\r\ns=" + dev.settings.serial +
                          "\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\na=range:npt=0-\r\n"
                          "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1";
        // profile-level-id is the three SPS bytes after its header byte in hex, which needs at
        // least four bytes of SPS.
        if (sps.size() >= 4)
            sdp += ";profile-level-id=" + Hex(reinterpret_cast<const unsigned char*>(sps.data()) + 1, 3) +
                   ";sprop-parameter-sets=" + Base64(sps) + "," + Base64(pps);
        sdp += "\r\na=framerate:" + std::to_string(kStreamFps) + "\r\na=control:trackID=0\r\n";
        return Reply(req, 200, "OK", "Content-Type: application/sdp\r\nContent-Base: " + base + "\r\n", sdp);
    }

    bool Setup(const Request& req)
    {
        bool answered = false;
        bool ok = LoadLoop(req, answered);
        if (answered)
            return ok;
        // A playing session cannot change transport; the 455 keeps the current one.
        if (playing)
            return Reply(req, 455, "Method Not Valid in This State", SessionHeader());
        // The viewer may offer several transports, comma separated: the first one served wins.
        const std::string offers = req.Header("transport");
        bool sawTcp = false;
        size_t pos = 0;
        // Using <= lets an empty Transport header yield one empty offer, which fails the rtp/avp
        // prefix and ends in 461.
        while (pos <= offers.size()) {
            size_t comma = offers.find(',', pos);
            if (comma == std::string::npos)
                comma = offers.size();
            const std::string offer = Trim(offers.substr(pos, comma - pos));
            pos = comma + 1;
            const std::string lower = Lower(offer);
            // Offers are skipped when they are multicast or do not start with RTP/AVP;
            // "RTP/AVP/UDP" passes and is served as UDP.
            if (lower.find("multicast") != std::string::npos || lower.find("rtp/avp") != 0)
                continue;
            if (lower.rfind("rtp/avp/tcp", 0) == 0) {
                sawTcp = true;
                if (dev.settings.refuseTcp)
                    continue;
                int a = 0, b = 1;
                size_t at = lower.find("interleaved=");
                // For example, interleaved=2-3 gives channel 2; a missing or unreadable value, or
                // one outside 0..254, becomes 0 so the RTCP channel a+1 still fits in a byte.
                if (at != std::string::npos && std::sscanf(lower.c_str() + at, "interleaved=%d-%d", &a, &b) < 1)
                    a = 0;
                if (a < 0 || a > 254)
                    a = 0;
                tcp = true;
                channel = a;
                return Reply(req, 200, "OK",
                             "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(a) + "-" + std::to_string(a + 1) +
                                 "\r\n" + SessionHeader());
            }
            size_t at = lower.find("client_port=");
            int rtp = 0, rtcp = 0;
            // The first client port must be 1..65535; a missing or invalid second one becomes
            // rtp+1, so client_port=5000 is answered as 5000-5001.
            if (at == std::string::npos || std::sscanf(lower.c_str() + at, "client_port=%d-%d", &rtp, &rtcp) < 1 ||
                rtp <= 0 || rtp > 65535)
                continue;
            if (rtcp <= 0 || rtcp > 65535)
                rtcp = rtp + 1;
            std::string serverPorts;
            // A failure to open UDP ports answers 500 at once, without trying the offers that
            // follow.
            if (!OpenUdp(rtp, serverPorts))
                return Reply(req, 500, "Internal Server Error");
            tcp = false;
            return Reply(req, 200, "OK",
                         "Transport: RTP/AVP;unicast;client_port=" + std::to_string(rtp) + "-" + std::to_string(rtcp) +
                             ";server_port=" + serverPorts + "\r\n" + SessionHeader());
        }
        // tcpRefusals counts only a SETUP that failed after seeing a TCP offer this device
        // refuses.
        if (sawTcp && dev.settings.refuseTcp) {
            std::lock_guard lock(dev.mu);
            ++dev.counts.tcpRefusals;
        }
        return Reply(req, 461, "Unsupported Transport");
    }

    // RTP to the viewer's own address (a loopback one: the connection's peer), from a pair of
    // ports on the device's address.
    bool OpenUdp(int clientRtp, std::string& serverPorts)
    {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // Datagrams go only to the connection's peer, and only when that peer is a loopback
        // address.
        if (::getpeername(fd.get(), reinterpret_cast<sockaddr*>(&peer), &len) != 0 || !IsLoopback(peer))
            return false;
        uint32_t local = 0;
        if (!sdkwire::ParseIPv4(dev.settings.address, local))
            return false;
        // Each attempt binds an ephemeral port on the device address and keeps it only if it is
        // even and below 65534 and the next port also binds. A rejected socket closes when its Fd
        // leaves scope; 16 failed attempts give false.
        for (int attempt = 0; attempt < 16; ++attempt) {
            Fd a(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = local;
            if (!a.valid() || ::bind(a.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
                return false;
            socklen_t sl = sizeof sa;
            getsockname(a.get(), reinterpret_cast<sockaddr*>(&sa), &sl);
            const int port = ntohs(sa.sin_port);
            if (port % 2 != 0 || port == 65534)
                continue;
            Fd b(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            sa.sin_port = htons(uint16_t(port + 1));
            if (!b.valid() || ::bind(b.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
                continue;
            // The RTCP socket stays open so the port pair remains bound for the session.
            udpRtp = std::move(a);
            udpRtcp = std::move(b);
            udpTo = peer;
            udpTo.sin_port = htons(uint16_t(clientRtp));
            serverPorts = std::to_string(port) + "-" + std::to_string(port + 1);
            return true;
        }
        return false;
    }

    bool Play(const Request& req)
    {
        // A loaded loop is needed (DESCRIBE or SETUP) plus a transport; since tcp starts true,
        // PLAY after only DESCRIBE streams interleaved on channel 0.
        if (!loop || (!tcp && !udpRtp.valid()))
            return Reply(req, 455, "Method Not Valid in This State");
        const std::string base = "rtsp://" + dev.settings.address + ":" + std::to_string(dev.settings.port) + "/" +
                                 (stream == 0 ? "main" : "sub") + "/trackID=0";
        // RTP-Info gives the sequence number and timestamp of the next packet to be sent, so a
        // repeated PLAY reports where the stream is now.
        const uint32_t rtptime = tsBase + uint32_t(frames) * kRtpTicksPerFrame;
        if (!Reply(req, 200, "OK",
                   "Range: npt=0.000-\r\nRTP-Info: url=" + base + ";seq=" + std::to_string(seq) +
                       ";rtptime=" + std::to_string(rtptime) + "\r\n" + SessionHeader()))
            return false;
        // A repeated PLAY answers again without counting the play twice.
        if (!playing) {
            playing = true;
            nextFrame = Clock::now();
            std::lock_guard lock(dev.mu);
            ++dev.counts.playing;
            ++(tcp ? dev.counts.tcpPlays : dev.counts.udpPlays);
        }
        return true;
    }

    bool SendFrame()
    {
        // frames modulo the number of pictures loops the stream; every packet of one picture
        // shares the timestamp.
        const CodedPicture& picture = loop->pictures[size_t(frames % uint64_t(loop->pictures.size()))];
        const uint32_t ts = tsBase + uint32_t(frames) * kRtpTicksPerFrame;
        std::vector<std::string> payloads = PacketizeH264(picture.data, kMtu);
        for (size_t i = 0; i < payloads.size(); ++i) {
            // Over TCP the packet starts with the four-byte interleave header: '$', channel and
            // the 16-bit RTP size, which fits since a packet is at most 12+1400 bytes.
            std::string packet(tcp ? 16 : 12, '\0');
            size_t h = tcp ? 4 : 0;
            const size_t rtpSize = 12 + payloads[i].size();
            if (tcp) {
                packet[0] = '$';
                packet[1] = char(channel);
                packet[2] = char(rtpSize >> 8);
                packet[3] = char(rtpSize & 0xFF);
            }
            // Version 2 and payload type 96, with the marker bit set on the last packet of the
            // picture; sequence number, timestamp and SSRC are big-endian, and seq wraps at 65536.
            packet[h + 0] = char(0x80);
            packet[h + 1] = char((i + 1 == payloads.size() ? 0x80 : 0) | 96);
            packet[h + 2] = char(seq >> 8);
            packet[h + 3] = char(seq & 0xFF);
            for (int k = 0; k < 4; ++k) {
                packet[h + 4 + size_t(k)] = char(ts >> (24 - 8 * k));
                packet[h + 8 + size_t(k)] = char(ssrc >> (24 - 8 * k));
            }
            ++seq;
            packet += payloads[i];
            if (tcp) {
                if (!SendAll(fd.get(), packet.data(), packet.size()))
                    return false;
            } else {
                // A viewer's port that is gone makes the datagram bounce; the session ends on
                // TEARDOWN, the connection's end or the idle limit.
                ::sendto(udpRtp.get(), packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&udpTo),
                         sizeof udpTo);
            }
        }
        ++frames;
        // Frames are paced from the planned time, not from now, so a late frame does not shift the
        // later ones.
        nextFrame += kFrameTime;
        if (Clock::now() - nextFrame > std::chrono::seconds(1))
            nextFrame = Clock::now();   // fell behind: no burst to catch up
        return true;
    }

    RtspServer::Device& dev;
    Fd fd;
    const std::atomic<bool>& stop;
    std::shared_ptr<const StreamLoop> loop;
    int stream = -1;
    // True until a UDP SETUP succeeds.
    bool tcp = true;
    int channel = 0;
    Fd udpRtp, udpRtcp;
    sockaddr_in udpTo{};
    bool playing = false;
    Clock::time_point nextFrame;
    Clock::time_point lastRequest;
    // Frames sent so far; it picks the picture and, times kRtpTicksPerFrame, the timestamp offset,
    // which wraps through the uint32 cast.
    uint64_t frames = 0;
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t tsBase = 0;
    std::string nonce;
    std::string sessionId;
};

}  // namespace

RtspServer::RtspServer() = default;

RtspServer::~RtspServer()
{
    Stop();
}

std::string RtspServer::Start(std::vector<RtspDevice>& list)
{
    // A second Start while the accept thread runs is refused. libsodium must be initialised before
    // the sessions draw random numbers.
    if (acceptor.joinable())
        return "the RTSP server is already running";
    if (sodium_init() < 0)
        return "libsodium cannot start";
    stop = false;
    devices.clear();
    for (RtspDevice& d : list) {
        uint32_t address = 0;
        // Only numeric 127.x.x.x addresses are accepted.
        if (!sdkwire::ParseIPv4(d.address, address) || (ntohl(address) >> 24) != 127)
            return "the RTSP address must be a numeric loopback address: " + d.address;
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid())
            return std::string("socket: ") + std::strerror(errno);
        int one = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address;
        sa.sin_port = htons(uint16_t(d.port));
        // On failure the devices bound so far are closed, but ports already written back into
        // `list` stay there.
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 16) != 0) {
            devices.clear();
            return "cannot listen for RTSP on " + d.address + ":" + std::to_string(d.port) + ": " + std::strerror(errno);
        }
        socklen_t len = sizeof sa;
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
        // A port of 0 binds an ephemeral one, which is written back so the caller learns it.
        d.port = ntohs(sa.sin_port);
        auto dev = std::make_unique<Device>();
        dev->settings = d;
        dev->listener = std::move(fd);
        devices.push_back(std::move(dev));
    }
    try {
        // Thread creation can throw system_error; the listeners are then closed and the error
        // returned.
        acceptor = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error& e) {
        devices.clear();
        return std::string("cannot start the RTSP thread: ") + e.what();
    }
    return {};
}

void RtspServer::AcceptLoop()
{
    std::vector<pollfd> fds;
    // fds[i] belongs to devices[i], which is how an accepted connection finds its device.
    for (auto& d : devices)
        fds.push_back(pollfd{d->listener.get(), POLLIN, 0});
    while (!stop.load()) {
        // Finished session threads are joined at least once per poll interval.
        Reap();
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        int r = ::poll(fds.data(), fds.size(), kPollMs);
        if (r <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            Fd conn(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn.valid())
                continue;
            Device& dev = *devices[i];
            bool overCap = false;
            {
                std::lock_guard lock(dev.mu);
                // A connection over the cap still gets a Session, which answers its first request
                // with 503; it is not added to connections.
                overCap = dev.connections >= kMaxRtspConnections;
                if (!overCap)
                    ++dev.connections;
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            auto session = std::make_shared<Session>(dev, std::move(conn), stop);
            try {
                // The session is held by the thread's shared_ptr; done is set last so Reap joins
                // only a thread that has finished.
                std::thread t([session, done, &dev, overCap] {
                    session->Run(overCap);
                    if (!overCap) {
                        std::lock_guard lock(dev.mu);
                        --dev.connections;
                    }
                    done->store(true);
                });
                std::lock_guard lock(mu);
                conns.push_back(Conn{std::move(t), done});
            } catch (const std::system_error&) {
                // When the thread cannot start, the connection closes as the Session is destroyed,
                // and its slot is given back.
                if (!overCap) {
                    std::lock_guard lock(dev.mu);
                    --dev.connections;
                }
            }
        }
    }
}

void RtspServer::Reap()
{
    // Only finished threads are joined, so the lock is never held while waiting on a running
    // session.
    std::lock_guard lock(mu);
    for (auto it = conns.begin(); it != conns.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = conns.erase(it);
        } else {
            ++it;
        }
    }
}

void RtspServer::Stop()
{
    // The acceptor is joined first so no new connection is added after the list is taken. Sessions
    // see the flag within one poll interval, or when a send times out. Devices are cleared only
    // after every session ended, since sessions hold references into them; a second call finds
    // nothing to join.
    stop = true;
    if (acceptor.joinable())
        acceptor.join();
    std::list<Conn> left;
    {
        std::lock_guard lock(mu);
        left.swap(conns);
    }
    for (Conn& c : left)
        c.thread.join();
    devices.clear();
}

RtspCounts RtspServer::Counts(int device) const
{
    // An index out of range gives zeroed counts; otherwise a copy is taken under the device's
    // mutex.
    if (device < 0 || size_t(device) >= devices.size())
        return {};
    std::lock_guard lock(devices[size_t(device)]->mu);
    return devices[size_t(device)]->counts;
}

}  // namespace camsim
