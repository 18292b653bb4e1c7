/*
 * Serves a scripted ONVIF camera over the loopback Responder for client tests. Responder passes
 * each HTTP request to Device's handler, which lands in FakeDevice::Handle. Handle counts image
 * uploads and serves /upload. It answers the date, services and capabilities calls without a
 * login, then checks the login and answers the other operations, found by their name under any
 * prefix. Settings are plain fields read on the server thread; the counters the test reads back
 * are atomic. UdpResponder runs its own polling thread for WS-Discovery probes, and Match builds
 * the ProbeMatches answer it sends.
 */
#pragma once
// A well-behaved ONVIF device for the tests, on a loopback Responder: it checks both logins
// itself (UsernameToken and HTTP digest, computed here with OpenSSL from the request's own
// fields), may skew its clock, lack GetServices or StartFirmwareUpgrade, and refuse uploads;
// and a UDP responder for WS-Discovery.
// Its answers use prefixes unlike the client's, so that a match by prefix text would fail.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Responder.h"
#include "onvif/OnvifDevice.h"

namespace onvif_test {

using namespace kestrel::onvif;

// Binds the prefixes env, dev, med, sch and err that every canned answer uses.
inline const char* kNs = "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
                  "xmlns:dev=\"http://www.onvif.org/ver10/device/wsdl\" "
                  "xmlns:med=\"http://www.onvif.org/ver10/media/wsdl\" "
                  "xmlns:sch=\"http://www.onvif.org/ver10/schema\" "
                  "xmlns:err=\"http://www.onvif.org/ver10/error\"";

inline std::string Soap(const std::string& body)
{
    // Prefixes unlike ours, so that a match by prefix text would fail.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope ") + kNs + "><env:Body>" + body +
        "</env:Body></env:Envelope>";
}

inline std::string Fault(const std::string& subcode, const std::string& text)
{
    // A SOAP 1.2 fault whose subcode value is placed as given, so callers pass it already
    // prefixed, such as err:NotAuthorized.
    return Soap("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>" + subcode +
        "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" + text +
        "</env:Text></env:Reason></env:Fault>");
}

inline std::string Hex(const unsigned char* p, unsigned n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    // Two lowercase hex digits per byte, high nibble first: 0xa5 becomes "a5".
    for (unsigned i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::string Md5Hex(const std::string& s)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    // MD5 gives 16 bytes, so the result is 32 hex digits, the form the digest response is compared
    // in.
    EVP_Digest(s.data(), s.size(), out, &n, EVP_md5(), nullptr);
    return Hex(out, n);
}

inline std::string Sha1Base64(const std::string& s)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(s.data(), s.size(), out, &n, EVP_sha1(), nullptr);
    // SHA-1 gives 20 bytes, which base64-encode to 28 characters plus a NUL, well inside 64.
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, out, static_cast<int>(n));
    return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(len));
}

inline std::string FromBase64(const std::string& s)
{
    std::string out(s.size(), '\0');
    // EVP_DecodeBlock returns -1 on bad input, and otherwise a length that also counts the bytes
    // behind the padding.
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    // Trailing = signs are subtracted back out: "YQ==" decodes to a length of 3, minus 2 for the
    // padding, leaving 1 byte; a negative result gives an empty string.
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - (s.size() >= 2 && s[s.size() - 2] == '=' ? 2 : s.size() && s.back() == '=' ? 1 : 0));
    return out;
}

// A parameter of an Authorization header, quoted or not ("" when absent). (No std::regex:
// the responders run on threads of their own.)
inline std::string Field(const std::string& header, const std::string& name)
{
    for (std::size_t at = header.find(name + "="); at != std::string::npos; at = header.find(name + "=", at + 1)) {
        // A match must start the header or follow a space or comma, so looking up nonce skips the
        // tail of cnonce=.
        if (at > 0 && header[at - 1] != ' ' && header[at - 1] != ',')
            continue;
        std::size_t v = at + name.size() + 1;
        // A quoted value runs to the next quote; an unquoted one runs to the next comma or space,
        // or to the end when neither follows.
        if (v < header.size() && header[v] == '"')
            return header.substr(v + 1, header.find('"', v + 1) - v - 1);
        return header.substr(v, header.find_first_of(", ", v) - v);
    }
    return {};
}

// The text of the first element with that local name, whatever its prefix ("" when absent).
inline std::string Text(const std::string& xml, const std::string& local)
{
    for (std::size_t at = xml.find(":" + local); at != std::string::npos; at = xml.find(":" + local, at + 1)) {
        // The name must end right there, followed by >, a space or /, so a longer name that starts
        // the same is skipped; the leading colon means an unprefixed element is never found.
        char next = at + local.size() + 1 < xml.size() ? xml[at + local.size() + 1] : '\0';
        if (next != '>' && next != ' ' && next != '/')
            continue;
        std::size_t open = xml.find('>', at);
        // A self-closing element has no text and gives "".
        if (open == std::string::npos || xml[open - 1] == '/')
            return {};
        // Only text up to the next tag is returned, so an element whose content starts with a
        // child gives "".
        return xml.substr(open + 1, xml.find('<', open) - open - 1);
    }
    return {};
}

inline std::int64_t Now()
{
    // Seconds since the epoch; the device's clock is this plus skew.
    return static_cast<std::int64_t>(std::time(nullptr));
}

enum class AuthKind { UsernameToken, Digest };

// A device service and media service on one port, and a firmware upload address.
struct FakeDevice {
    // Which login the device demands past the open calls: a UsernameToken in the SOAP body or HTTP
    // digest.
    AuthKind auth = AuthKind::UsernameToken;
    std::string user = "admin";
    // Holds a space and a double quote, which both logins must carry through their hashes as they
    // are.
    std::string password = "pa ss\"1";
    // Seconds added to the real clock in every date the device gives and in the token freshness
    // check.
    std::int64_t skew = 0;
    // When false, the date answer carries only DateTimeType, without a UTC time.
    bool utcInAnswer = true;
    bool hasGetServices = true;
    bool hasStartFirmwareUpgrade = true;
    // Status for a non-empty upload; any value other than 200 also makes UpgradeSystemFirmware
    // refuse the image.
    int uploadStatus = 200;
    bool hangOnUpload = false;  // takes the image, then never answers
    // When set, every request whose body contains these bytes adds one to imagesReceived.
    std::string image;

    std::atomic<int> challenges{0};  // 401 answers sent
    std::atomic<int> imagesReceived{0};
    // Highest digest nonce count accepted so far; each new request must exceed it.
    std::atomic<unsigned> lastNc{0};
    // The only nonce issued and accepted; being const, it never changes.
    const std::string nonce = "srv-nonce-7";

    bool DigestOk(const HttpRequestSeen& r)
    {
        std::string h = r.Header("authorization");
        if (h.rfind("Digest ", 0) != 0)
            return false;
        std::string uri = Field(h, "uri");
        std::string nc = Field(h, "nc");
        std::string cnonce = Field(h, "cnonce");
        // The qop=auth response: MD5 of HA1:nonce:nc:cnonce:auth:HA2, with HA1 =
        // MD5(user:cam:password) on the realm cam that Challenge announces and HA2 =
        // MD5(method:uri).
        std::string expected = Md5Hex(Md5Hex(user + ":cam:" + password) + ":" + nonce + ":" + nc + ":" + cnonce +
            ":auth:" + Md5Hex(r.method + ":" + uri));
        // nc is read as hex; an absent nc counts as 0, which can never exceed lastNc.
        unsigned count = nc.empty() ? 0 : static_cast<unsigned>(std::stoul(nc, nullptr, 16));
        // The uri field must equal the request's own target, and a count at or below the last
        // accepted one is refused: after 00000002 succeeds, a second 00000002 fails.
        bool ok = Field(h, "username") == user && uri == r.target &&
            Field(h, "nonce") == nonce && Field(h, "response") == expected &&
            count > lastNc;
        if (ok)
            lastNc = count;
        return ok;
    }

    bool TokenOk(const std::string& body)
    {
        std::string created = Text(body, "Created");
        std::string nonceText = Text(body, "Nonce");
        std::string digest = Text(body, "Password");
        std::tm tm{};
        // Created must be UTC in exactly this form; anything else, such as fractional seconds,
        // fails the parse and so the login.
        if (!strptime(created.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm))
            return false;
        std::int64_t when = timegm(&tm);
        // The password digest is base64 of SHA-1 over the decoded nonce bytes, Created and the
        // password. Created must lie within 5 seconds of the device clock: with skew 3600, a
        // client stamping its own clock is 3600 seconds off and refused.
        return Text(body, "Username") == user &&
            digest == Sha1Base64(FromBase64(nonceText) + created + password) && std::llabs(when - (Now() + skew)) <= 5;
    }

    // Two challenges, the one we answer in a lower-case header line.
    bool Challenge(int fd)
    {
        // Counted before answering so a test can tell how many 401s a login took.
        ++challenges;
        // A Basic challenge comes first and the Digest one follows under a lower-case header name,
        // so a client must pick Digest among several and match the header name regardless of case.
        Responder::Answer(fd, 401, "", "text/plain",
            "WWW-Authenticate: Basic realm=\"cam\"\r\nwww-authenticate: Digest realm=\"cam\", qop=\"auth\", nonce=\"" +
                nonce + "\", algorithm=MD5\r\n");
        // Always true, so Handle can return its result directly.
        return true;
    }

    // Checks the login of a request; answers and returns false when it fails.
    bool LoginOk(int fd, const HttpRequestSeen& r)
    {
        // Digest failures get a fresh 401 challenge; UsernameToken failures get a 400
        // NotAuthorized SOAP fault.
        if (auth == AuthKind::Digest) {
            if (DigestOk(r))
                return true;
            Challenge(fd);
            return false;
        }
        if (TokenOk(r.body))
            return true;
        Responder::Answer(fd, 400, Fault("err:NotAuthorized", "Sender not authorized"));
        return false;
    }

    std::string DateTimeAnswer()
    {
        // The device's skewed clock in UTC; numbers are written without zero padding, so hour 7
        // becomes <sch:Hour>7</sch:Hour>.
        std::time_t t = static_cast<std::time_t>(Now() + skew);
        std::tm tm{};
        gmtime_r(&t, &tm);
        std::string utc = "<sch:UTCDateTime><sch:Time><sch:Hour>" + std::to_string(tm.tm_hour) + "</sch:Hour><sch:Minute>" +
            std::to_string(tm.tm_min) + "</sch:Minute><sch:Second>" + std::to_string(tm.tm_sec) +
            "</sch:Second></sch:Time><sch:Date><sch:Year>" + std::to_string(tm.tm_year + 1900) + "</sch:Year><sch:Month>" +
            std::to_string(tm.tm_mon + 1) + "</sch:Month><sch:Day>" + std::to_string(tm.tm_mday) +
            "</sch:Day></sch:Date></sch:UTCDateTime>";
        // DateTimeType is always Manual; utcInAnswer decides whether the UTC part follows.
        return Soap("<dev:GetSystemDateAndTimeResponse><dev:SystemDateAndTime><sch:DateTimeType>Manual</sch:DateTimeType>" +
            (utcInAnswer ? utc : std::string()) + "</dev:SystemDateAndTime></dev:GetSystemDateAndTimeResponse>");
    }

    std::string HttpDate()
    {
        std::time_t t = static_cast<std::time_t>(Now() + skew);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[64];
        // A whole Date header line with its CRLF, passed as an extra header, on the same skewed
        // clock as the SOAP date.
        std::strftime(buf, sizeof buf, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
        return buf;
    }

    bool Handle(int fd, const HttpRequestSeen& r, Responder& server)
    {
        const std::string& b = r.body;
        // Counted before any routing, whatever the target and whatever the login outcome.
        if (!image.empty() && b.find(image) != std::string::npos)
            ++imagesReceived;
        if (r.target == "/upload") {
            // Only digest mode checks the login on uploads; in token mode any upload is accepted.
            if (auth == AuthKind::Digest && !DigestOk(r))
                return Challenge(fd);
            // With hangOnUpload the body is taken and the connection left unanswered; an empty
            // body is never hung and gets 400 instead.
            if (hangOnUpload && !b.empty()) {
                server.Hang();
                return false;
            }
            Responder::Answer(fd, b.empty() ? 400 : uploadStatus, b.empty() ? "empty" : "done", "text/plain");
            return true;
        }
        // An operation is found by a colon before its name, whatever prefix the client chose; the
        // trailing > or /> also decides which form matches, so GetDeviceInformation is only seen
        // self-closed.
        auto has = [&](const char* op) { return b.find(std::string(":") + op) != std::string::npos; };
        if (has("GetSystemDateAndTime>") || has("GetSystemDateAndTime/>")) {
            // The date call needs no login and carries the skewed clock in both the body and the
            // Date header.
            Responder::Answer(fd, 200, DateTimeAnswer(), "application/soap+xml", HttpDate());
        } else if (has("GetServices>")) {
            // With GetServices turned off, the call gets a 400 ActionNotSupported fault.
            if (!hasGetServices) {
                Responder::Answer(fd, 400, Fault("err:ActionNotSupported", "no such call"));
                return true;
            }
            std::string port = std::to_string(server.port());
            // The device address is the loopback one; the media address names another host with
            // the same port and the path /onvif/media.
            Responder::Answer(fd, 200, Soap("<dev:GetServicesResponse><dev:Service><dev:Namespace>"
                "http://www.onvif.org/ver10/device/wsdl</dev:Namespace><dev:XAddr>http://127.0.0.1:" + port +
                "/onvif/device_service</dev:XAddr></dev:Service><dev:Service><dev:Namespace>"
                "http://www.onvif.org/ver10/media/wsdl</dev:Namespace><dev:XAddr>http://10.9.9.9:" + port +
                "/onvif/media</dev:XAddr></dev:Service></dev:GetServicesResponse>"));
        } else if (has("GetCapabilities>")) {
            std::string port = std::to_string(server.port());
            // Answered without a login like GetServices; its media path /onvif/media2 differs from
            // the GetServices one, so a test can tell which answer the client used.
            Responder::Answer(fd, 200, Soap("<dev:GetCapabilitiesResponse><dev:Capabilities><sch:Device><sch:XAddr>"
                "http://127.0.0.1:" + port + "/onvif/device_service</sch:XAddr></sch:Device><sch:Media><sch:XAddr>"
                "http://10.9.9.9:" + port + "/onvif/media2</sch:XAddr></sch:Media></dev:Capabilities>"
                "</dev:GetCapabilitiesResponse>"));
        } else if (!LoginOk(fd, r)) {
            // Every operation below needs a login, and a failed one has already been answered by
            // LoginOk.
            return true;
        } else if (has("GetDeviceInformation/>")) {
            // The firmware version carries a space on each side of its text.
            Responder::Answer(fd, 200, Soap("<dev:GetDeviceInformationResponse><dev:Manufacturer>Maker</dev:Manufacturer>"
                "<dev:Model>X1</dev:Model><dev:FirmwareVersion> 1.2.3 </dev:FirmwareVersion>"
                "<dev:SerialNumber>SN0001</dev:SerialNumber><dev:HardwareId>HW9</dev:HardwareId>"
                "</dev:GetDeviceInformationResponse>"));
        } else if (has("GetNetworkInterfaces/>")) {
            Responder::Answer(fd, 200, Soap("<dev:GetNetworkInterfacesResponse><dev:NetworkInterfaces token=\"eth0\">"
                "<sch:Enabled>true</sch:Enabled><sch:Info><sch:Name>eth0</sch:Name><sch:HwAddress>00:11:22:33:44:55"
                "</sch:HwAddress></sch:Info><sch:IPv4><sch:Enabled>true</sch:Enabled><sch:Config><sch:Manual>"
                "<sch:Address>127.0.0.1</sch:Address><sch:PrefixLength>8</sch:PrefixLength></sch:Manual>"
                "<sch:DHCP>false</sch:DHCP></sch:Config></sch:IPv4></dev:NetworkInterfaces>"
                "</dev:GetNetworkInterfacesResponse>"));
        } else if (has("GetScopes/>")) {
            Responder::Answer(fd, 200, Soap("<dev:GetScopesResponse><dev:Scopes><sch:ScopeDef>Fixed</sch:ScopeDef>"
                "<sch:ScopeItem>onvif://www.onvif.org/type/video_encoder</sch:ScopeItem></dev:Scopes><dev:Scopes>"
                "<sch:ScopeDef>Fixed</sch:ScopeDef><sch:ScopeItem>onvif://www.onvif.org/name/X1</sch:ScopeItem>"
                "</dev:Scopes></dev:GetScopesResponse>"));
        } else if (has("GetProfiles/>")) {
            auto profile = [](const char* token, int w, int h) {
                return std::string("<med:Profiles token=\"") + token + "\" fixed=\"true\"><sch:Name>" + token +
                    "</sch:Name><sch:VideoEncoderConfiguration token=\"v\"><sch:Encoding>H264</sch:Encoding>"
                    "<sch:Resolution><sch:Width>" + std::to_string(w) + "</sch:Width><sch:Height>" + std::to_string(h) +
                    "</sch:Height></sch:Resolution></sch:VideoEncoderConfiguration></med:Profiles>";
            };
            // Two profiles, sub at 640x360 listed before main at 1920x1080.
            Responder::Answer(fd, 200, Soap("<med:GetProfilesResponse>" + profile("sub", 640, 360) +
                profile("main", 1920, 1080) + "</med:GetProfilesResponse>"));
        } else if (has("GetStreamUri>")) {
            std::string token = Text(b, "ProfileToken");
            bool rtspRequested = b.find("RTP-Unicast") != std::string::npos && b.find(">RTSP<") != std::string::npos;
            Responder::Answer(fd, 200, Soap("<med:GetStreamUriResponse><med:MediaUri><sch:Uri>rtsp://10.9.9.9:554/live/" +
                std::string(rtspRequested ? token : "wrong") + "</sch:Uri></med:MediaUri></med:GetStreamUriResponse>"));
        } else if (has("GetSnapshotUri>")) {
            Responder::Answer(fd, 200, Soap("<med:GetSnapshotUriResponse><med:MediaUri><sch:Uri>http://10.9.9.9/snap.jpg"
                "</sch:Uri></med:MediaUri></med:GetSnapshotUriResponse>"));
        } else if (has("SystemReboot/>")) {
            Responder::Answer(fd, 200, Soap("<dev:SystemRebootResponse><dev:Message>Rebooting</dev:Message>"
                "</dev:SystemRebootResponse>"));
        } else if (has("StartFirmwareUpgrade/>")) {
            if (!hasStartFirmwareUpgrade) {
                Responder::Answer(fd, 500, Fault("err:ActionNotSupported", "not here"));
                return true;
            }
            // The upload address uses the non-loopback host with this server's port and the path
            // /upload, with no upload delay.
            Responder::Answer(fd, 200, Soap("<dev:StartFirmwareUpgradeResponse><dev:UploadUri>http://10.9.9.9:" +
                std::to_string(server.port()) + "/upload</dev:UploadUri><dev:UploadDelay>PT0S</dev:UploadDelay>"
                "<dev:ExpectedDownTime>PT60S</dev:ExpectedDownTime></dev:StartFirmwareUpgradeResponse>"));
        } else if (has("UpgradeSystemFirmware>")) {
            // The image counts as attached only in a multipart/related request whose body refers
            // to cid:firmware@kestrel.
            bool attached = r.Header("content-type").rfind("multipart/related", 0) == 0 &&
                b.find("cid:firmware@kestrel") != std::string::npos;
            if (uploadStatus != 200 || !attached)
                Responder::Answer(fd, 500, Fault("err:InvalidFirmware", "image refused"));
            else
                Responder::Answer(fd, 200, Soap("<dev:UpgradeSystemFirmwareResponse><dev:Message>ok</dev:Message>"
                    "</dev:UpgradeSystemFirmwareResponse>"));
        } else {
            // Any other operation, once logged in, gets a 400 ActionNotSupported fault.
            Responder::Answer(fd, 400, Fault("err:ActionNotSupported", "unknown"));
        }
        // Every path that answers returns true; only the hung upload returns false.
        return true;
    }
};

// The fake's settings are made before its server thread starts (Start), never while it runs.
struct Device {
    FakeDevice fake;
    // Empty until Start, so the fake's settings can be changed freely beforehand.
    std::optional<Responder> server;
    Device& Start(const char* address = "127.0.0.1")
    {
        // The handler captures this, so the Device must stay in place once started.
        server.emplace([this](int fd, const HttpRequestSeen& r, Responder& s) { return fake.Handle(fd, r, s); }, address);
        return *this;
    }
    OnvifDevice Client(const std::string& password = "")
    {
        // Call only after Start. An empty password means the fake's own, while a different one
        // lets a test try a failed login.
        return OnvifDevice(server->Url("/onvif/device_service"),
            {fake.user, password.empty() ? fake.password : password});
    }
};

// A UDP discovery responder on address:ephemeral port; answers each Probe through reply(),
// which returns the datagrams to send and the local address to send them from.
class UdpResponder {
public:
    using Reply = std::function<std::vector<std::string>(const std::string& messageId)>;
    UdpResponder(const char* address, Reply reply, const char* answerFrom = nullptr) : reply_(std::move(reply))
    {
        // The zeroed address has port 0, which asks for an ephemeral port; getsockname then reads
        // it back.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // With answerFrom, replies leave from a second socket bound to that address instead of the
        // listening one.
        if (answerFrom) {
            out_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in b{};
            b.sin_family = AF_INET;
            inet_pton(AF_INET, answerFrom, &b.sin_addr);
            ::bind(out_, reinterpret_cast<sockaddr*>(&b), sizeof b);
        }
        // The thread starts last, once both sockets are set up.
        thread_ = std::thread([this] { Run(); });
    }
    ~UdpResponder()
    {
        // Run checks stop_ after each poll, which times out every 20 ms while idle, so join does
        // not wait long.
        stop_ = true;
        thread_.join();
        ::close(fd_);
        if (out_ >= 0)
            ::close(out_);
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
    int probes() const { return probes_; }

private:
    void Run()
    {
        // 65536 bytes hold any UDP datagram whole.
        char buf[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            // Every datagram counts as a probe, whatever it holds.
            ++probes_;
            // A probe without a MessageID hands reply an empty id.
            std::string id = Text(std::string(buf, static_cast<std::size_t>(n)), "MessageID");
            // Each returned string goes out as one datagram, back to the probe's source address
            // and port.
            for (const std::string& d : reply_(id))
                ::sendto(out_ >= 0 ? out_ : fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    Reply reply_;
    int fd_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> probes_{0};
    std::thread thread_;
};

// A ProbeMatches message answering the probe named by relatesTo, for one endpoint with the given
// XAddrs; its own MessageID is fixed.
inline std::string Match(const std::string& relatesTo, const std::string& endpoint, const std::string& xaddrs)
{
    return "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:A=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:D=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><S:Header><A:MessageID>urn:uuid:x"
           "</A:MessageID><A:RelatesTo>" + relatesTo + "</A:RelatesTo></S:Header><S:Body><D:ProbeMatches><D:ProbeMatch>"
           "<A:EndpointReference><A:Address>" + endpoint + "</A:Address></A:EndpointReference><D:Types>"
           "dn:NetworkVideoTransmitter</D:Types><D:Scopes>onvif://www.onvif.org/type/video_encoder</D:Scopes>"
           "<D:XAddrs>" + xaddrs + "</D:XAddrs><D:MetadataVersion>1</D:MetadataVersion></D:ProbeMatch>"
           "</D:ProbeMatches></S:Body></S:Envelope>";
}

}  // namespace onvif_test
