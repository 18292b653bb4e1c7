// camsim's ONVIF face, checked from outside: HTTP by libcurl, XML by expat, JPEG by
// libavcodec, WS-Discovery over a plain UDP socket, all on loopback.
#include "camsim/FirmwareImage.h"
#include "camsim/Fleet.h"
#include "camsim/OnvifFace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <expat.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

using camsim::CameraSpec;
using camsim::Fleet;
using camsim::FleetOptions;
using camsim::OnvifAuth;

namespace {

// Every device built by Device uses these credentials, and Http always sends kUser as the digest
// user name, so the cases below vary only the password.
const char* const kUser = "admin";
const char* const kPassword = "s3cret pass";

// Builds an ONVIF-enabled spec whose maker-protocol login and entry credentials equal the ONVIF
// ones. Its answer carries Firmware "V1.0.0", and the tests later expect that as FirmwareVersion.
// The tests also expect deviceType "NVS-IPCAM-Q3-4G" to show as Model "Q3-4G".
CameraSpec Device(const std::string& serial)
{
    CameraSpec c;
    c.serialNo = serial;
    c.deviceType = "NVS-IPCAM-Q3-4G";
    c.loginUser = kUser;
    c.loginPassword = kPassword;
    c.entryUser = kUser;
    c.entryPassword = kPassword;
    c.onvif = true;
    c.answer = "<Network4GStatus Firmware=\"V1.0.0\"/>";
    return c;
}

// A running fleet of the given devices on its own loopback range.
struct Sim {
    // Both fleet-wide discovery ports are set to 0, and the tests probe each camera's own
    // onvifDiscoveryPort instead. Each test passes a different first address (.1, .20, .30, …), so
    // the fleets of different tests do not share addresses. A failed Start is only an EXPECT here,
    // so the test goes on and fails at its first request.
    explicit Sim(std::vector<CameraSpec> devices, const std::string& first = "127.0.96.1", int rebootMs = 300)
    {
        FleetOptions o;
        o.discoveryPort = 0;
        o.onvifDiscoveryPort = 0;
        o.firstCameraAddress = first;
        o.rebootMs = rebootMs;
        o.maxFirmwareBytes = 1 << 20;
        fleet = std::make_unique<Fleet>(o, std::move(devices));
        std::string error = fleet->Start();
        EXPECT_EQ(error, "");
    }
    // Returns the spec by value, so each call reads the fleet's current state. The upgrade test
    // relies on this when it reads firmwareVersion after a reboot.
    CameraSpec At(int i) const { return fleet->Cameras()[size_t(i)]; }
    std::string Base(int i) const { return "http://" + At(i).ipAddress + ":" + std::to_string(At(i).onvifPort); }
    std::unique_ptr<Fleet> fleet;
};

// status stays 0 when no HTTP response arrived, for example on a timeout. headers gathers the raw
// header lines of every response in the exchange, including the 401 that precedes a digest retry.
struct Reply {
    long status = 0;
    std::string body;
    std::string headers;
    CURLcode code = CURLE_OK;
};

// libcurl body and header callback. Returning exactly size * n tells curl every byte was taken;
// any other value would abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
}

enum class Login { None, Digest };

// Performs one blocking request on a fresh easy handle. A non-null body makes it a POST with an
// explicit size, so binary images containing NUL bytes are sent whole; a null body gives a GET.
// With Login::Digest, curl answers the server's 401 challenge itself and resends. extraHeader adds
// one raw header line, such as "Expect: 100-continue".
Reply Http(const std::string& url, const std::string* body, Login login = Login::None,
           const std::string& password = kPassword, const std::string& contentType = "application/soap+xml",
           long timeoutMs = 10000, const char* extraHeader = nullptr)
{
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals for its timeouts, which matters in a process with other
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
    if (extraHeader)
        headers = curl_slist_append(headers, extraHeader);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    if (body) {
        // libcurl does not copy POSTFIELDS data, so the caller's string must outlive
        // curl_easy_perform. It does, because the function blocks until the transfer ends.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
    }
    if (login == Login::Digest) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_DIGEST));
        curl_easy_setopt(c, CURLOPT_USERNAME, kUser);
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    }
    r.code = curl_easy_perform(c);
    // Read even when perform failed; status is then left at 0.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // The header list is freed only after perform, because curl reads it during the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return r;
}

std::string Base64(const std::string& s)
{
    // EVP_EncodeBlock writes 4 characters for every 3 input bytes, padded, plus a trailing NUL.
    // For example, the 16-byte nonce gives 4 * 6 = 24 characters and a 20-byte SHA-1 gives 28. The
    // string is then trimmed to the returned length, which drops the NUL.
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    out.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(s.data()), int(s.size()))));
    return out;
}

// A WS-UsernameToken PasswordDigest made at `when` (seconds since the epoch).
std::string UsernameToken(const std::string& password, std::time_t when)
{
    unsigned char nonce[16];
    // A fresh random nonce on each call, so repeated tokens within one test are not identical.
    RAND_bytes(nonce, sizeof nonce);
    std::string n(reinterpret_cast<char*>(nonce), sizeof nonce);
    char created[32];
    std::tm tm{};
    // Created is written in UTC from `when`, so a caller can stamp the token with a device's
    // skewed clock instead of the real one.
    gmtime_r(&when, &tm);
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &tm);
    unsigned char sha[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest input is the raw nonce bytes, then the Created text, then the password. The SHA-1
    // of that, Base64-encoded, becomes the PasswordDigest; the nonce is sent Base64-encoded as
    // well. The user name is fixed to admin in the XML.
    std::string input = n + created + password;
    EVP_Digest(input.data(), input.size(), sha, &len, EVP_sha1(), nullptr);
    return "<s:Header><wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
           " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
           "<wsse:UsernameToken><wsse:Username>admin</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
           "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
           Base64(std::string(reinterpret_cast<char*>(sha), len)) + "</wsse:Password><wsse:Nonce>" + Base64(n) +
           "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
}

std::string Soap(const std::string& operation, const std::string& header = {})
{
    // A SOAP 1.2 envelope declaring the tds, trt and tt prefixes that the operation bodies use.
    // The optional header goes just before Body.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
           header + "<s:Body>" + operation + "</s:Body></s:Envelope>";
}

// Element texts by local name, read by expat (namespace-aware); empty map when not well-formed.
struct Parsed {
    bool ok = false;
    // Entries are added as elements close, and equal keys keep their insertion order. Repeated
    // siblings such as two Width elements therefore stay in document order.
    std::multimap<std::string, std::string> text;   // local name -> text
};

// Keeps parallel stacks of open element names and their text. A start tag pushes both; an end tag
// stores the pair and pops it. Character data goes only to the innermost open element, so each
// entry holds that element's own text and none of its children's.
Parsed ReadXml(const std::string& xml)
{
    struct State {
        Parsed out;
        std::vector<std::string> names;
        std::vector<std::string> texts;
    } st;
    // With '|' as the separator, expat reports names as "namespace-uri|local". The start handler
    // keeps only the part after the last bar; a name without a namespace has no bar and is kept
    // whole.
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    XML_SetUserData(p, &st);
    XML_SetElementHandler(
        p,
        [](void* u, const XML_Char* name, const XML_Char**) {
            auto* s = static_cast<State*>(u);
            std::string n = name;
            size_t bar = n.rfind('|');
            s->names.push_back(bar == std::string::npos ? n : n.substr(bar + 1));
            s->texts.emplace_back();
        },
        [](void* u, const XML_Char*) {
            auto* s = static_cast<State*>(u);
            s->out.text.emplace(s->names.back(), s->texts.back());
            s->names.pop_back();
            s->texts.pop_back();
        });
    XML_SetCharacterDataHandler(p, [](void* u, const XML_Char* t, int len) {
        auto* s = static_cast<State*>(u);
        // Prevents character data from touching an empty stack when no element is open.
        if (!s->texts.empty())
            s->texts.back().append(t, size_t(len));
    });
    // The whole buffer is passed in one call marked final, so a truncated document counts as an
    // error.
    st.out.ok = XML_Parse(p, xml.data(), int(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return st.out;
}

std::string First(const Parsed& p, const std::string& name)
{
    // find returns the first of equal keys, that is, the earliest-closed element with this name. A
    // missing element and an empty one both give "".
    auto it = p.text.find(name);
    return it == p.text.end() ? std::string() : it->second;
}

std::string Op(const char* name)
{
    // For example Op("GetScopes") gives "<tds:GetScopes/>".
    return std::string("<tds:") + name + "/>";
}

}  // namespace

// Who gets in, by the device's login rule and the proof the client brings.
TEST(OnvifFace, LoginRulesOfEachKindOfDevice)
{
    std::vector<CameraSpec> devices = {Device("ONV000001"), Device("ONV000002"), Device("ONV000003"),
                                       Device("ONV000004")};
    // Device roles: 0 accepts both proofs, 1 accepts digest only, 2 accepts UsernameToken only, 3
    // runs 5400 s (90 minutes) behind the real clock, and 4 runs 7200 s ahead and omits UTC time.
    devices[1].onvifAuth = OnvifAuth::DigestOnly;
    devices[2].onvifAuth = OnvifAuth::UsernameTokenOnly;
    devices[3].clockSkewSeconds = -5400;
    // Pushed before devices[4] is set, since the vector held only four entries until now.
    devices.push_back(Device("ONV000005"));
    devices[4].clockSkewSeconds = 7200;
    devices[4].noUtcTime = true;
    Sim sim(devices);
    const std::time_t now = std::time(nullptr);
    enum Proof { NoProof, Digest, WrongDigest, Token, WrongToken, TokenOnRealClock };
    struct Case {
        int device;
        Proof proof;
        long status;   // 200 in; 401 challenged; 400 refused by a SOAP fault
    } cases[] = {
        {0, NoProof, 401},     {0, Digest, 200},      {0, WrongDigest, 401}, {0, Token, 200},  {0, WrongToken, 400},
        {1, Token, 401},       {1, Digest, 200},      {2, NoProof, 400},     {2, Digest, 400}, {2, Token, 200},
        {3, Token, 200},       {3, TokenOnRealClock, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("device " + std::to_string(c.device) + " proof " + std::to_string(c.proof));
        // Tokens are stamped with the device's own clock. For device 3, deviceNow is now − 5400;
        // TokenOnRealClock uses now instead and is expected to be refused with 400.
        std::time_t deviceNow = now + devices[size_t(c.device)].clockSkewSeconds;
        std::string header = c.proof == Token              ? UsernameToken(kPassword, deviceNow)
                             : c.proof == WrongToken       ? UsernameToken("wrong", deviceNow)
                             : c.proof == TokenOnRealClock ? UsernameToken(kPassword, now)
                                                           : std::string();
        std::string body = Soap(Op("GetDeviceInformation"), header);
        // WrongDigest goes through the digest path but with the password "wrong".
        Login login = c.proof == Digest || c.proof == WrongDigest ? Login::Digest : Login::None;
        Reply r = Http(sim.Base(c.device) + "/onvif/device_service", &body, login,
                       c.proof == WrongDigest ? "wrong" : kPassword);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
        // Every reply, including 401 and 400, is expected to be well-formed XML, so refusals must
        // carry a SOAP fault body.
        Parsed p = ReadXml(r.body);
        ASSERT_TRUE(p.ok) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(First(p, "SerialNumber"), devices[size_t(c.device)].serialNo);
            EXPECT_EQ(First(p, "FirmwareVersion"), "V1.0.0");
            EXPECT_EQ(First(p, "Manufacturer"), "Camsim");
            EXPECT_EQ(First(p, "Model"), "Q3-4G");
        } else {
            // "Value" is the local name of the SOAP 1.2 fault code element; it is non-empty only
            // when a fault came back.
            EXPECT_EQ(First(p, "Value").empty(), false) << "a SOAP fault";
            EXPECT_NE(r.body.find("NotAuthorized"), std::string::npos);
        }
        if (c.status == 401) {
            // Every 401 must carry a digest challenge, because curl needs one to retry with
            // credentials.
            EXPECT_NE(r.headers.find("WWW-Authenticate: Digest realm="), std::string::npos);
        }
    }
    // A device without UTC time in its answer: its skewed clock still reads from the Date header.
    {
        // Sent without a login to device 4, whose answer is expected to carry LocalDateTime but no
        // UTCDateTime.
        std::string body = Soap(Op("GetSystemDateAndTime"));
        Reply r = Http(sim.Base(4) + "/onvif/device_service", &body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.find("UTCDateTime"), std::string::npos);
        EXPECT_NE(r.body.find("LocalDateTime"), std::string::npos);
        size_t at = r.headers.find("Date: ");
        ASSERT_NE(at, std::string::npos);
        std::tm tm{};
        // at + 6 skips "Date: ". strptime reads the HTTP date and timegm reads it as UTC, so shown
        // is epoch seconds on the device's clock.
        ASSERT_NE(strptime(r.headers.c_str() + at + 6, "%a, %d %b %Y %H:%M:%S GMT", &tm), nullptr);
        long long shown = static_cast<long long>(timegm(&tm));
        // The device runs 7200 s ahead; the 5 s margin covers request time and second rounding.
        EXPECT_NEAR(double(shown - std::time(nullptr)), 7200.0, 5.0);
    }
    // Without a login: the clock, the services, the capabilities; the clock carries the skew.
    for (const char* op : {"GetSystemDateAndTime", "GetServices", "GetCapabilities"}) {
        std::string body = Soap(Op(op));
        Reply r = Http(sim.Base(3) + "/onvif/device_service", &body);
        EXPECT_EQ(r.status, 200) << op;
        Parsed p = ReadXml(r.body);
        ASSERT_TRUE(p.ok) << op;
        if (std::string(op) == "GetSystemDateAndTime") {
            // Device 3's clock: the real time minus its 5400 s skew.
            std::time_t deviceNow = std::time(nullptr) - 5400;
            std::tm tm{};
            gmtime_r(&deviceNow, &tm);
            // UTCDateTime comes first: its Hour is the first Hour in the answer.
            int hour = std::atoi(First(p, "Hour").c_str());
            // Also accepts an hour one below the expected one, in case the hour rolled over
            // between the reply and this check. For example, a reply at 09:59:59 reads 9 while tm
            // already says 10, and (9 + 1) % 24 = 10; 23 against 0 works the same way through the
            // modulo.
            EXPECT_TRUE(hour == tm.tm_hour || (hour + 1) % 24 == tm.tm_hour) << hour;
        }
        if (std::string(op) == "GetServices") {
            // The service address must name the device's own base URL, not a fleet-wide one.
            EXPECT_EQ(First(p, "XAddr"), sim.Base(3) + "/onvif/device_service");
        }
    }
}

// The facts and media a client reads once it is in, and the stream URI hook.
TEST(OnvifFace, FactsProfilesUrisAndSnapshot)
{
    std::vector<CameraSpec> devices = {Device("ONV000011"), Device("ONV000012")};
    // The NVR's type "NVS-NVR-8CH-H265" is expected to appear in its scopes as hardware/8CH-H265.
    devices[1].kind = camsim::DeviceKind::Nvr;
    devices[1].deviceType = "NVS-NVR-8CH-H265";
    Sim sim(devices, "127.0.96.20");
    // Every call here uses the digest login and expects 200; the parsed reply is returned even
    // when that expectation fails.
    auto call = [&](int i, const std::string& op) {
        std::string body = Soap(op);
        Reply r = Http(sim.Base(i) + "/onvif/device_service", &body, Login::Digest);
        EXPECT_EQ(r.status, 200) << op << r.body;
        Parsed p = ReadXml(r.body);
        EXPECT_TRUE(p.ok);
        return p;
    };
    // Joins every ScopeItem, each followed by a space. Searching with a trailing space then
    // matches whole items only.
    auto scopes = [](const Parsed& p) {
        std::string all;
        for (auto [it, end] = p.text.equal_range("ScopeItem"); it != end; ++it)
            all += it->second + " ";
        return all;
    };
    EXPECT_NE(scopes(call(0, Op("GetScopes"))).find("onvif://www.onvif.org/type/video_encoder "), std::string::npos);
    std::string nvrScopes = scopes(call(1, Op("GetScopes")));
    EXPECT_NE(nvrScopes.find("onvif://www.onvif.org/type/NetworkVideoRecorder "), std::string::npos);
    EXPECT_NE(nvrScopes.find("onvif://www.onvif.org/hardware/8CH-H265 "), std::string::npos);
    EXPECT_EQ(First(call(1, Op("GetNetworkInterfaces")), "Address"), sim.At(1).ipAddress);

    Parsed profiles = call(0, "<trt:GetProfiles/>");
    std::vector<std::string> widths, heights;
    for (auto [it, end] = profiles.text.equal_range("Width"); it != end; ++it)
        widths.push_back(it->second);
    for (auto [it, end] = profiles.text.equal_range("Height"); it != end; ++it)
        heights.push_back(it->second);
    // Expects two profiles, the main one at 1280x720 first and then the sub one at 640x360.
    EXPECT_EQ(widths, (std::vector<std::string>{"1280", "640"}));
    EXPECT_EQ(heights, (std::vector<std::string>{"720", "360"}));

    auto streamUri = [&](const char* token) {
        return First(call(0, std::string("<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
                                         "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
                                         "<trt:ProfileToken>") + token + "</trt:ProfileToken></trt:GetStreamUri>"),
                     "Uri");
    };
    // Default URIs: Profile_1 maps to /main and Profile_2 maps to /sub, both on port 554 of the
    // camera's own address.
    EXPECT_EQ(streamUri("Profile_1"), "rtsp://" + sim.At(0).ipAddress + ":554/main");
    EXPECT_EQ(streamUri("Profile_2"), "rtsp://" + sim.At(0).ipAddress + ":554/sub");
    // The hook receives the camera index and the stream and replaces the default URI. For camera
    // 0's sub stream it yields ".../dev0/1".
    sim.fleet->SetStreamUri([](int index, camsim::OnvifStream s) {
        return "rtsp://127.0.0.9:8554/dev" + std::to_string(index) + (s == camsim::OnvifStream::Main ? "/0" : "/1");
    });
    EXPECT_EQ(streamUri("Profile_2"), "rtsp://127.0.0.9:8554/dev0/1");

    // The snapshot: a JPEG of the sub stream's size, behind the same digest login.
    std::string uri = First(call(0, "<trt:GetSnapshotUri><trt:ProfileToken>Profile_2</trt:ProfileToken></trt:GetSnapshotUri>"), "Uri");
    // rfind(x, 0) == 0 is a starts-with test: the snapshot must be served from the camera's own
    // base URL.
    ASSERT_EQ(uri.rfind(sim.Base(0) + "/", 0), 0u) << uri;
    EXPECT_EQ(Http(uri, nullptr).status, 401);
    // The same digest credentials unlock the snapshot.
    Reply shot = Http(uri, nullptr, Login::Digest);
    ASSERT_EQ(shot.status, 200);
    // The reply is decoded with libavcodec's MJPEG decoder; a frame of 640x360 shows the JPEG
    // matches Profile_2's size.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ASSERT_GE(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // av_new_packet allocates the size plus libavcodec's input padding; the body is then copied
    // in.
    av_new_packet(pkt, int(shot.body.size()));
    std::memcpy(pkt->data, shot.body.data(), shot.body.size());
    EXPECT_GE(avcodec_send_packet(ctx, pkt), 0);
    EXPECT_GE(avcodec_receive_frame(ctx, frame), 0);
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 360);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
}

namespace {

// ProbeMatches for a directed probe, or empty after `waitMs`.
std::string Probe(const std::string& address, int port, const std::string& probeBody, int waitMs = 2000)
{
    // The socket is never bound; sendto gives it an ephemeral port, and the reply arrives there.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    ::sendto(fd, probeBody.data(), probeBody.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::string out;
    // Waits up to waitMs for a single datagram. A timeout or poll error leaves out empty.
    if (::poll(&p, 1, waitMs) > 0) {
        char buf[65536];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            out.assign(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

std::string ProbeMessage(const std::string& id, const std::string& filters)
{
    // A WS-Discovery Probe whose MessageID is id, which the reply's RelatesTo must echo. An empty
    // filters string sends a probe with no Types or Scopes.
    return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
           "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><e:Header><w:MessageID>" + id +
           "</w:MessageID><w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To><w:Action>"
           "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action></e:Header><e:Body><d:Probe>" +
           filters + "</d:Probe></e:Body></e:Envelope>";
}

}  // namespace

TEST(OnvifFace, DirectedProbeIsAnsweredWithTheDevicesOwnAddress)
{
    std::vector<CameraSpec> devices = {Device("ONV000021"), Device("ONV000022")};
    devices[1].kind = camsim::DeviceKind::Nvr;
    Sim sim(devices, "127.0.96.30");
    const CameraSpec cam = sim.At(0);
    struct Case {
        std::string filters;
        bool answered;
    } cases[] = {
        {"", true},
        {"<d:Types>dn:NetworkVideoTransmitter</d:Types>", true},
        {"<d:Types>dn:NetworkVideoDisplay</d:Types>", false},
        {"<d:Scopes>onvif://www.onvif.org/type/video_encoder</d:Scopes>", true},
        {"<d:Scopes>onvif://www.onvif.org/type/NetworkVideoRecorder</d:Scopes>", false},
        {"<d:Scopes>onvif://www.onvif.org/type/video_enc</d:Scopes>", false},   // prefixes match whole segments
    };
    int answered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filters);
        // 100000000000 + answered keeps the last UUID group at 12 digits.
        std::string id = "urn:uuid:0b1c5e1e-0000-4000-8000-" + std::to_string(100000000000 + answered);
        // Waits 3 s when a reply is expected and 300 ms when silence is expected, which keeps the
        // negative cases short.
        std::string reply = Probe(cam.ipAddress, cam.onvifDiscoveryPort, ProbeMessage(id, c.filters), c.answered ? 3000 : 300);
        EXPECT_EQ(!reply.empty(), c.answered);
        if (reply.empty())
            continue;
        ++answered;
        Parsed p = ReadXml(reply);
        ASSERT_TRUE(p.ok) << reply;
        EXPECT_EQ(First(p, "RelatesTo"), id);
        EXPECT_EQ(First(p, "XAddrs"), "http://" + cam.ipAddress + ":" + std::to_string(cam.onvifPort) + "/onvif/device_service");
        EXPECT_NE(First(p, "Scopes").find("onvif://www.onvif.org/type/video_encoder"), std::string::npos);
        EXPECT_NE(First(p, "Types").find("NetworkVideoTransmitter"), std::string::npos);
    }
    // The device's own counter must equal the replies received, so the filtered-out probes count
    // as unanswered.
    EXPECT_EQ(sim.fleet->OnvifProbesAnswered(0), answered);
    // The NVR says what it is; a probe that is not one gets nothing.
    const CameraSpec nvr = sim.At(1);
    Parsed p = ReadXml(Probe(nvr.ipAddress, nvr.onvifDiscoveryPort, ProbeMessage("urn:uuid:1", "")));
    EXPECT_NE(First(p, "Scopes").find("type/NetworkVideoRecorder"), std::string::npos);
    // A datagram that is not a probe must get no reply within 300 ms.
    EXPECT_EQ(Probe(nvr.ipAddress, nvr.onvifDiscoveryPort, "<not-a-probe/>", 300), "");
}

namespace {

// Writes an image with MakeFirmwareImage in a fresh temporary directory, reads it back into
// memory, then removes the file and the directory. Failures are EXPECTs only, so a broken step
// yields a short or empty image rather than stopping the test.
std::string ImageOf(const std::string& version, size_t size)
{
    char dir[] = "/tmp/camsim-onvif-XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/fw.bin";
    EXPECT_EQ(camsim::MakeFirmwareImage(path, version, size), "");
    std::string image;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            image.append(buf, n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    ::rmdir(dir);
    return image;
}

// Polls GetDeviceInformation until the device answers again (bounded).
std::string VersionOnceBack(const Sim& sim, int i)
{
    std::string body = Soap(Op("GetDeviceInformation"));
    // At most 100 tries, each with a 2 s timeout and then a 100 ms pause. With the 300 ms reboot
    // this normally returns within a few tries; it gives "" if the device never answers 200.
    for (int tries = 0; tries < 100; ++tries) {
        Reply r = Http(sim.Base(i) + "/onvif/device_service", &body, Login::Digest, kPassword, "application/soap+xml", 2000);
        if (r.status == 200)
            return First(ReadXml(r.body), "FirmwareVersion");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

}  // namespace

// StartFirmwareUpgrade and the upload: the image checked as over the maker's protocol, the
// challenge before the image, and the device back with the image's version on both faces.
TEST(OnvifFace, FirmwareUploadsAndTheirRefusals)
{
    std::vector<CameraSpec> devices = {Device("ONV000031"), Device("ONV000032"), Device("ONV000033")};
    // Devices 1 and 2 answer every upload with the forced status, whatever the image.
    devices[1].uploadStatus = 415;
    devices[2].uploadStatus = 500;
    Sim sim(devices, "127.0.96.40");
    const std::string image = ImageOf("V2.3.4", 200000);
    auto start = [&](int i) {
        std::string body = Soap(Op("StartFirmwareUpgrade"));
        Reply r = Http(sim.Base(i) + "/onvif/device_service", &body, Login::Digest);
        EXPECT_EQ(r.status, 200);
        return First(ReadXml(r.body), "UploadUri");
    };
    // A bad image is refused with the reason, the device stays up on its version.
    std::string broken = image;
    // Flipping the lowest bit of the last byte is expected to fail the image check with 415.
    broken[broken.size() - 1] ^= 1;
    std::string uri = start(0);
    ASSERT_EQ(uri.rfind(sim.Base(0) + "/firmware/", 0), 0u) << uri;
    Reply bad = Http(uri, &broken, Login::Digest, kPassword, "application/octet-stream");
    EXPECT_EQ(bad.status, 415);
    EXPECT_FALSE(bad.body.empty());
    // A refused image must not count as an accepted upgrade.
    EXPECT_EQ(sim.fleet->UpgradesAccepted(0), 0);
    // The faulty devices answer as told, whatever the image.
    EXPECT_EQ(Http(start(1), &image, Login::Digest, kPassword, "application/octet-stream").status, 415);
    EXPECT_EQ(Http(start(2), &image, Login::Digest, kPassword, "application/octet-stream").status, 500);
    // An upload without a login is read and refused: the image crossed for nothing.
    const long long before = sim.fleet->OnvifUploadBytes(0);
    EXPECT_EQ(Http(uri, &image).status, 401);
    // The counter grows by the full image size, showing the device read the whole body before
    // answering 401.
    EXPECT_EQ(sim.fleet->OnvifUploadBytes(0) - before, (long long)image.size());
    // A client that waits for "100 Continue" gets the challenge instead, and sends nothing.
    const long long before1 = sim.fleet->OnvifUploadBytes(0);
    // With this header, curl waits for "100 Continue" before sending the body. The device answers
    // 401 first, so the counter must not move.
    Reply waiting = Http(uri, &image, Login::None, kPassword, "application/octet-stream", 10000, "Expect: 100-continue");
    EXPECT_EQ(waiting.status, 401);
    EXPECT_EQ(sim.fleet->OnvifUploadBytes(0), before1);
    // curl takes the challenge before it sends the image: the image crosses once.
    const long long before2 = sim.fleet->OnvifUploadBytes(0);
    Reply good = Http(uri, &image, Login::Digest, kPassword, "application/octet-stream");
    EXPECT_EQ(good.status, 200) << good.body;
    EXPECT_EQ(sim.fleet->OnvifUploadBytes(0) - before2, (long long)image.size());
    EXPECT_EQ(sim.fleet->UpgradesAccepted(0), 1);
    EXPECT_EQ(VersionOnceBack(sim, 0), "V2.3.4");
    // A fresh copy from At shows the maker's side reports the new version too.
    EXPECT_EQ(sim.At(0).firmwareVersion, "V2.3.4");   // the maker's protocol says the same
    // The upload URI served its one upload.
    EXPECT_EQ(Http(uri, &image, Login::Digest, kPassword, "application/octet-stream").status, 404);
}

TEST(OnvifFace, MtomOnlyDeviceTakesTheImageAsAnAttachment)
{
    std::vector<CameraSpec> devices = {Device("ONV000041")};
    // An MTOM-only device is expected to refuse StartFirmwareUpgrade with a 500 ActionNotSupported
    // fault and take the image inline instead.
    devices[0].mtomOnly = true;
    Sim sim(devices, "127.0.96.50");
    std::string start = Soap(Op("StartFirmwareUpgrade"));
    Reply refused = Http(sim.Base(0) + "/onvif/device_service", &start, Login::Digest);
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("ActionNotSupported"), std::string::npos);

    const std::string image = ImageOf("V3.0.0-mtom", 50000);
    const std::string boundary = "----camsim-test-boundary";
    // The xop:Include href "cid:image@test" points at the second part, whose Content-ID is
    // <image@test>.
    std::string root = Soap("<tds:UpgradeSystemFirmware><tds:Firmware><tt:File><xop:Include "
                            "xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:image@test\"/>"
                            "</tt:File></tds:Firmware></tds:UpgradeSystemFirmware>");
    // Each part opens with "--boundary", carries headers, a blank line and its content; the body
    // ends with "--boundary--".
    std::string body = "--" + boundary +
                       "\r\nContent-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
                       "Content-ID: <root@test>\r\n\r\n" + root + "\r\n--" + boundary +
                       "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n"
                       "Content-ID: <image@test>\r\n\r\n" + image + "\r\n--" + boundary + "--\r\n";
    // start names the root part's Content-ID, so the device knows which part holds the SOAP
    // envelope.
    std::string type = "multipart/related; type=\"application/xop+xml\"; start=\"<root@test>\"; "
                       "start-info=\"application/soap+xml\"; boundary=\"" + boundary + "\"";
    // As curl sends a large body: it waits for "100 Continue" first.
    Reply r = Http(sim.Base(0) + "/onvif/device_service", &body, Login::Digest, kPassword, type, 10000,
                   "Expect: 100-continue");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(ReadXml(r.body).ok);
    EXPECT_EQ(VersionOnceBack(sim, 0), "V3.0.0-mtom");
}

// Answers that a client must survive, and requests camsim must survive.
TEST(OnvifFace, FaultyAnswersAndHostileRequests)
{
    std::vector<CameraSpec> devices = {Device("ONV000051"), Device("ONV000052"), Device("ONV000053"),
                                       Device("ONV000054"), Device("ONV000055")};
    // Each of devices 1 to 4 carries one fault; device 0 is the well-behaved target of the hostile
    // requests.
    devices[1].onvifChunked = true;
    devices[2].onvifMalformed = true;
    devices[3].onvifSilent = true;
    devices[4].noGetServices = true;
    Sim sim(devices, "127.0.96.60");
    std::string info = Soap(Op("GetDeviceInformation"));
    std::string services = Soap(Op("GetServices"));

    Reply chunked = Http(sim.Base(1) + "/onvif/device_service", &info, Login::Digest);
    EXPECT_EQ(chunked.status, 200);
    // The search is case-sensitive, so this expects the header name in lower case.
    EXPECT_NE(chunked.headers.find("transfer-encoding: chunked"), std::string::npos);
    EXPECT_EQ(First(ReadXml(chunked.body), "SerialNumber"), "ONV000052");

    Reply malformed = Http(sim.Base(2) + "/onvif/device_service", &info, Login::Digest);
    EXPECT_EQ(malformed.status, 200);
    EXPECT_FALSE(ReadXml(malformed.body).ok);

    // A 700 ms limit; the silent device is expected to let the transfer time out.
    Reply silent = Http(sim.Base(3) + "/onvif/device_service", &services, Login::None, kPassword,
                        "application/soap+xml", 700);
    EXPECT_EQ(silent.code, CURLE_OPERATION_TIMEDOUT);

    // Sent without a login, yet the expected refusal is 500 ActionNotSupported rather than a 401
    // challenge.
    Reply noServices = Http(sim.Base(4) + "/onvif/device_service", &services);
    EXPECT_EQ(noServices.status, 500);
    EXPECT_NE(noServices.body.find("ActionNotSupported"), std::string::npos);

    struct Hostile {
        const char* what;
        std::string body;
        long status;
    } hostile[] = {
        {"a DTD", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]>" + Soap(Op("GetServices")), 400},
        {"deep nesting", Soap(std::string(100 * 3, ' ').replace(0, 300, [] {
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += "<a>";
             return s;
         }()) + [] {
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += "</a>";
             return s;
         }()), 400},
        {"not XML", "GET / HTTP/1.1", 400},
        {"SOAP 1.1", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><GetServices/></s:Body></s:Envelope>", 400},
        {"too large", Soap(Op("GetServices") + std::string(300 * 1024, ' ')), 413},
    };
    for (const Hostile& h : hostile) {
        Reply r = Http(sim.Base(0) + "/onvif/device_service", &h.body);
        EXPECT_EQ(r.status, h.status) << h.what;
    }
    // Header floods: too many lines, too long a head.
    for (int variant = 0; variant < 2; ++variant) {
        CURL* c = curl_easy_init();
        curl_slist* headers = nullptr;
        for (int i = 0; i < (variant == 0 ? 100 : 1); ++i)
            headers = curl_slist_append(headers, ("X-Filler-" + std::to_string(i) + ": " +
                                                  std::string(variant == 0 ? 10 : 20000, 'x')).c_str());
        std::string sink;
        curl_easy_setopt(c, CURLOPT_URL, (sim.Base(0) + "/onvif/device_service").c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, services.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_perform(c);
        // status stays 0 if the connection drops without a response.
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        EXPECT_EQ(status, 431) << variant;
        curl_slist_free_all(headers);
        curl_easy_cleanup(c);
    }
    // Still serving.
    EXPECT_EQ(Http(sim.Base(0) + "/onvif/device_service", &services).status, 200);
}

// A device that answers ONVIF alone is absent from the maker's search and refuses its sessions;
// generated fleets put the faces and their faults where asked.
TEST(OnvifFace, OnvifOnlyDevicesAndGeneratedFleets)
{
    FleetOptions o;
    // Twelve cameras are generated. The expected counts below imply 5 ONVIF faces, that is,
    // onvifDevices (3) plus onvifOnly (2), with the auth and MTOM faults placed among them.
    o.count = 12;
    o.onvifDevices = 3;
    o.onvifOnly = 2;
    o.onvifDigestOnly = 1;
    o.onvifUsernameTokenOnly = 1;
    o.onvifMtomOnly = 2;
    o.seed = 11;
    std::string error;
    auto cams = camsim::GenerateCameras(o, &error);
    ASSERT_EQ(error, "");
    int faces = 0, only = 0, digest = 0, token = 0, mtom = 0;
    for (const CameraSpec& c : cams) {
        faces += c.onvif;
        only += !c.makerProtocol;
        digest += c.onvifAuth == OnvifAuth::DigestOnly;
        token += c.onvifAuth == OnvifAuth::UsernameTokenOnly;
        mtom += c.mtomOnly;
        EXPECT_TRUE(c.onvif || c.makerProtocol);
        // A camera without ONVIF must keep the default Both auth and no MTOM fault.
        EXPECT_TRUE(c.onvif || (c.onvifAuth == OnvifAuth::Both && !c.mtomOnly));
    }
    EXPECT_EQ(faces, 5);
    EXPECT_EQ(only, 2);
    EXPECT_EQ(digest, 1);
    EXPECT_EQ(token, 1);
    EXPECT_EQ(mtom, 2);
    // Asking for 20 ONVIF-only cameras out of 12 is expected to be reported as an error.
    o.onvifOnly = 20;
    camsim::GenerateCameras(o, &error);
    EXPECT_NE(error, "");
    EXPECT_EQ(camsim::ApplyOption("onvif-skew-seconds", "-7200", o), "");
    EXPECT_EQ(o.onvifSkewSeconds, -7200);

    std::vector<CameraSpec> devices = {Device("ONV000061")};
    // The maker protocol is turned off, but the ONVIF face stays on.
    devices[0].makerProtocol = false;
    Sim sim(devices, "127.0.96.70");
    const CameraSpec c = sim.At(0);
    // The maker's control port closes at once.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(c.port));
    inet_pton(AF_INET, c.ipAddress.c_str(), &to.sin_addr);
    // The connect must still succeed; it is the session that is refused.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char b;
    // recv returning 0 means an orderly close before any byte was sent.
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0);   // closed without its login challenge
    ::close(fd);
    std::string body = Soap(Op("GetDeviceInformation"));
    // The ONVIF face of the same device still answers.
    EXPECT_EQ(Http(sim.Base(0) + "/onvif/device_service", &body, Login::Digest).status, 200);
}

// The reader camsim uses for requests: what it refuses and how it names things.
TEST(OnvifFace, XmlReader)
{
    // Covers character references, a DTD, an undefined entity, misnested tags, two roots, an
    // undeclared prefix, a duplicate attribute, trailing text after the root, and empty input.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"<a xmlns=\"urn:x\"><b>t&amp;&#x4e2d;</b></a>", true},
        {"<!DOCTYPE a><a/>", false},
        {"<a>&ext;</a>", false},
        {"<a><b></a></b>", false},
        {"<a/><b/>", false},
        {"<p:a/>", false},   // undeclared prefix
        {"<a x='1' x='2'/>", false},
        {"<a>" + std::string(40, 'x') + "</a>trailing", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(camsim::ParseXml(c.text, error) != nullptr, c.ok) << c.text << " " << error;
    }
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    for (int i = 0; i < 40; ++i)
        deep += "</a>";
    std::string error;
    // The 40-deep document is otherwise well-formed, so it is expected to be refused for its depth
    // alone.
    EXPECT_EQ(camsim::ParseXml(deep, error), nullptr);
    // Prefixes resolve to namespaces. q is declared after q:k on the same start tag, and the
    // attribute is still expected to be found, by its local name "k". b's default namespace is
    // urn:three, and "&lt;" decodes to "<".
    auto root = camsim::ParseXml("<p:a xmlns:p=\"urn:one\" q:k=\"v\" xmlns:q=\"urn:two\"><b xmlns=\"urn:three\">x&lt;y</b></p:a>", error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_EQ(root->ns, "urn:one");
    EXPECT_EQ(root->name, "a");
    EXPECT_EQ(root->Attr("k"), "v");
    ASSERT_NE(root->Child("b"), nullptr);
    EXPECT_EQ(root->Child("b")->ns, "urn:three");
    EXPECT_EQ(root->Child("b")->text, "x<y");
}
