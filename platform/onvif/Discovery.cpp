/*
 * Runs WS-Discovery over UDP. Target text becomes numeric addresses; Probe sends each a SOAP Probe
 * with a fresh random MessageID, optionally also to the IPv4 multicast group, and records where
 * each ID went. It then polls the IPv4 and IPv6 sockets until the wait ends, parses each datagram
 * with ParseProbeMatches and keeps matches whose RelatesTo is one of its IDs and whose sender fits
 * that ID. Each kept match gets one device service URL from its XAddrs, and repeats from the same
 * device and address are dropped.
 */
#include "onvif/Discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "onvif/Auth.h"
#include "onvif/Http.h"
#include "onvif/Xml.h"

namespace kestrel::onvif {

namespace {

constexpr std::string_view kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr std::string_view kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kMulticastGroup = "239.255.255.250";
// Largest datagram read at once, also the XML byte limit for one answer; the next two cap matches
// kept per datagram and words per SplitSpace list.
constexpr std::size_t kMaxDatagram = 65536;
constexpr std::size_t kMaxMatchesPerMessage = 64;
constexpr std::size_t kMaxListItems = 64;

// Owns one descriptor and closes it when destroyed; -1 means none. A move hands the descriptor
// over and leaves -1 behind, so it is closed exactly once.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() { if (fd_ >= 0) ::close(fd_); }
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept
    {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Splits on any whitespace, so "a  b\n c" gives a, b, c; words after the 64th are dropped.
std::vector<std::string> SplitSpace(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < kMaxListItems) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

std::string Trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Shapes 16 random bytes as a version-4 UUID: byte 6 gets version nibble 4, byte 8 variant bits
// 10, and the 32 hex digits are grouped 8-4-4-4-12. Empty when the generator fails.
std::string NewMessageId()
{
    std::string r = RandomBytes(16);
    if (r.size() != 16)
        return {};
    r[6] = static_cast<char>((r[6] & 0x0f) | 0x40);
    r[8] = static_cast<char>((r[8] & 0x3f) | 0x80);
    std::string h = HexLower(r);
    return "urn:uuid:" + h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
        h.substr(20);
}

// Numeric text of an address, the same way for the target and for an answer's source.
std::string AddressText(const sockaddr_storage& sa)
{
    // inet_ntop gives canonical text, so 0:0:0:0:0:0:0:1 and ::1 both become ::1 and a target
    // compares equal to its answer's source; other families give an empty string.
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, buf, sizeof buf);
    else if (sa.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr, buf, sizeof buf);
    return buf;
}

// Only IPv4 or IPv6 literals are accepted, so no name lookup ever happens; zeroing first leaves
// unused fields such as the IPv6 scope id at 0.
bool ToSockaddr(const std::string& address, std::uint16_t port, sockaddr_storage& out, socklen_t& len)
{
    std::memset(&out, 0, sizeof out);
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        len = sizeof v4;
        return true;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        len = sizeof v6;
        return true;
    }
    return false;
}

}  // namespace

Result<DiscoveryTarget> ParseDiscoveryTarget(std::string_view text)
{
    std::string s = Trim(std::string(text));
    DiscoveryTarget t;
    std::string portText;
    bool hasPort = false;
    // "[::1]:3703" gives address ::1 and port text 3703; anything other than ':' after ']' fails,
    // and "[::1]:" fails on its empty port.
    if (!s.empty() && s.front() == '[') {
        auto close = s.find(']');
        if (close == std::string::npos || (close + 1 < s.size() && s[close + 1] != ':'))
            return Result<DiscoveryTarget>::Fail("地址格式错误：" + ReasonText(s, 80));
        t.address = s.substr(1, close - 1);
        hasPort = close + 1 < s.size();
        if (hasPort)
            portText = s.substr(close + 2);
    } else if (std::count(s.begin(), s.end(), ':') == 1) {
        auto colon = s.find(':');
        t.address = s.substr(0, colon);
        portText = s.substr(colon + 1);
        hasPort = true;
    } else {
        t.address = s;  // IPv4, or IPv6 without a port
    }
    sockaddr_storage sa;
    socklen_t len;
    if (t.address.empty() || !ToSockaddr(t.address, 0, sa, len))
        return Result<DiscoveryTarget>::Fail("不是 IP 地址：" + ReasonText(s, 80));
    // Stored in the same canonical text AddressText later gives an answer's source, so the two
    // compare equal.
    t.address = AddressText(sa);
    if (hasPort) {
        // Five digits at most keep std::stol from overflowing; the range check then refuses 0 and
        // values such as 70000.
        if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return Result<DiscoveryTarget>::Fail("端口无效：" + ReasonText(s, 80));
        long port = std::stol(portText);
        if (port < 1 || port > 65535)
            return Result<DiscoveryTarget>::Fail("端口无效：" + ReasonText(s, 80));
        t.port = static_cast<std::uint16_t>(port);
    }
    return t;
}

Result<std::vector<DiscoveryTarget>> ParseDiscoveryTargets(std::string_view text)
{
    std::vector<DiscoveryTarget> out;
    std::size_t pos = 0;
    // The <= reads the item after the last comma; empty items as in "a,,b" are skipped, the first
    // bad item fails the whole list, and empty text gives an empty list.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string item = Trim(std::string(text.substr(pos, comma - pos)));
        if (!item.empty()) {
            auto t = ParseDiscoveryTarget(item);
            if (!t)
                return t.outcome();
            out.push_back(t.value());
        }
        pos = comma + 1;
    }
    return out;
}

std::string ProbeMessage(std::string_view messageId)
{
    std::string m =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
        "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
        "<s:Header><a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
        "<a:MessageID>";
    m += XmlEscape(messageId);
    m += "</a:MessageID><a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
         "</a:Address></a:ReplyTo><a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
         "</s:Header><s:Body><d:Probe/></s:Body></s:Envelope>";
    return m;
}

Result<std::vector<ProbeMatch>> ParseProbeMatches(std::string_view datagram)
{
    XmlLimits limits;
    limits.maxBytes = kMaxDatagram;
    limits.maxDepth = 32;
    limits.maxElements = 4096;
    auto doc = ParseXml(datagram, limits);
    if (!doc)
        return doc.outcome();
    // Only SOAP 1.2 envelopes with a RelatesTo header and a ProbeMatches body pass; Probe silently
    // ignores any datagram that fails here.
    if (!doc->Is(kSoap, "Envelope"))
        return Result<std::vector<ProbeMatch>>::Fail("不是 SOAP 1.2 报文（wrong namespace）");
    const XmlElement* header = doc->Child(kSoap, "Header");
    const XmlElement* body = doc->Child(kSoap, "Body");
    std::string relatesTo = header ? Trim(header->TextAt({{kAddressing, "RelatesTo"}})) : std::string();
    const XmlElement* matches = body ? body->Child(kDiscovery, "ProbeMatches") : nullptr;
    if (!matches)
        return Result<std::vector<ProbeMatch>>::Fail("不是 ProbeMatches 报文");
    if (relatesTo.empty())
        return Result<std::vector<ProbeMatch>>::Fail("ProbeMatches 没有 RelatesTo");
    std::vector<ProbeMatch> out;
    // The cap counts kept matches, so matches dropped for lacking XAddrs do not use it up.
    for (const XmlElement* m : matches->Children(kDiscovery, "ProbeMatch")) {
        if (out.size() >= kMaxMatchesPerMessage)
            break;
        ProbeMatch pm;
        pm.relatesTo = relatesTo;
        pm.endpoint = Trim(m->TextAt({{kAddressing, "EndpointReference"}, {kAddressing, "Address"}}));
        pm.types = SplitSpace(m->TextAt({{kDiscovery, "Types"}}));
        pm.scopes = SplitSpace(m->TextAt({{kDiscovery, "Scopes"}}));
        pm.xaddrs = SplitSpace(m->TextAt({{kDiscovery, "XAddrs"}}));
        if (pm.xaddrs.empty())
            continue;  // nothing to talk to
        out.push_back(std::move(pm));
    }
    return out;
}

Result<std::vector<ProbeMatch>> Probe(const std::vector<DiscoveryTarget>& targets, const DiscoveryOptions& options)
{
    // Either family may fail to open; Probe fails only when both do.
    Socket v4(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    Socket v6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (v4.get() < 0 && v6.get() < 0)
        return Result<std::vector<ProbeMatch>>::Fail(std::string("无法创建搜索套接字（") + std::strerror(errno) + "）");

    // MessageID -> the address its Probe went to (empty: the multicast group, any sender).
    std::map<std::string, std::string> sent;
    std::string lastError;
    // Each failure only records lastError and returns, so remaining targets are still tried, and
    // only the last error is reported, only when nothing was sent. A sent ID maps to the canonical
    // destination, or to empty for the group so any sender may answer.
    auto send = [&](const std::string& address, std::uint16_t port, bool group) {
        sockaddr_storage sa;
        socklen_t len = 0;
        if (!ToSockaddr(address, port, sa, len)) {
            lastError = "不是 IP 地址：" + ReasonText(address, 80);
            return;
        }
        int fd = sa.ss_family == AF_INET ? v4.get() : v6.get();
        if (fd < 0) {
            lastError = "本机不支持这种地址";
            return;
        }
        std::string id = NewMessageId();
        if (id.empty()) {
            lastError = "无法生成随机数（RAND_bytes）";
            return;
        }
        std::string message = ProbeMessage(id);
        if (::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&sa), len) < 0) {
            lastError = std::string("搜索包发送失败（") + std::strerror(errno) + "）";
            return;
        }
        sent[id] = group ? std::string() : AddressText(sa);
    };
    for (const DiscoveryTarget& t : targets)
        send(t.address, t.port, false);
    // The multicast Probe goes over IPv4 only, with TTL 1 so it stays on the local link.
    if (options.multicast && v4.get() >= 0) {
        unsigned char ttl = 1;
        setsockopt(v4.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        send(kMulticastGroup, kDiscoveryPort, true);
    }
    if (sent.empty())
        return Result<std::vector<ProbeMatch>>::Fail(lastError.empty() ? "没有可搜索的地址" : lastError);

    std::vector<ProbeMatch> found;
    std::set<std::pair<std::string, std::string>> seen;
    // A waitMs of 0 or less ends collecting at once, returning an empty list after the Probes are
    // sent.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.waitMs);
    std::string buffer(kMaxDatagram, '\0');
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fds[2] = {{v4.get(), POLLIN, 0}, {v6.get(), POLLIN, 0}};
        // poll ignores entries with a negative fd, so a missing family needs no special case; the
        // timeout is the time left to the deadline.
        int n = ::poll(fds, 2, static_cast<int>(left.count()));
        // An interrupted poll retries with the recomputed time left; a timeout or other error ends
        // collecting and returns what was found.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (const pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & POLLIN))
                continue;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            // MSG_DONTWAIT keeps a readiness report without data from blocking; one datagram is
            // read per ready socket per round.
            ssize_t got = ::recvfrom(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (got <= 0)
                continue;
            auto matches = ParseProbeMatches(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            if (!matches)
                continue;  // not an answer of a device to us
            std::string source = AddressText(from);
            for (ProbeMatch& m : matches.value()) {
                auto it = sent.find(m.relatesTo);
                // A match counts only if RelatesTo is one of our MessageIDs and, for a unicast
                // Probe, the sender is the address that Probe went to.
                if (it == sent.end() || (!it->second.empty() && it->second != source))
                    continue;
                m.from = source;
                // The device service on the address that answered; another host's never.
                for (const std::string& x : m.xaddrs) {
                    auto parts = ParseUrl(x);
                    if (parts && parts->scheme != "rtsp" && parts->host == source) {
                        m.deviceUrl = KeepOnHost(x, source).value();
                        break;
                    }
                }
                // Otherwise the first XAddr that parses and is not RTSP is used with the answering
                // address; a match with no such XAddr is dropped.
                if (m.deviceUrl.empty())
                    for (const std::string& x : m.xaddrs) {
                        auto parts = ParseUrl(x);
                        if (parts && parts->scheme != "rtsp") {
                            m.deviceUrl = KeepOnHost(x, source).value();
                            break;
                        }
                    }
                if (m.deviceUrl.empty())
                    continue;
                // The key is the endpoint, or the device URL when the device gave none, plus the
                // sender, so a device answering both a unicast and the multicast Probe is kept
                // once.
                if (!seen.insert({m.endpoint.empty() ? m.deviceUrl : m.endpoint, source}).second)
                    continue;
                found.push_back(std::move(m));
            }
        }
    }
    return found;
}

}  // namespace kestrel::onvif
