// The ONVIF client against small devices on loopback written here: a well-behaved one that
// checks both logins itself (UsernameToken and HTTP digest, computed here with OpenSSL from
// the request's own fields), one with a skewed clock, one without GetServices or
// StartFirmwareUpgrade, hostile answers, and WS-Discovery responders over UDP.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <ctime>

#include "FakeDevice.h"
#include "Responder.h"
#include "onvif/Discovery.h"
#include "onvif/OnvifDevice.h"

using namespace kestrel::onvif;

using namespace onvif_test;

TEST(OnvifDevice, EveryCallAgainstAWellBehavedDeviceWithEitherLogin)
{
    // A fresh device for each login kind, with clocks skewed in opposite directions so both signs
    // of the offset are checked.
    for (AuthKind kind : {AuthKind::UsernameToken, AuthKind::Digest}) {
        SCOPED_TRACE(kind == AuthKind::Digest ? "digest" : "username token");
        Device d;
        d.fake.auth = kind;
        d.fake.skew = kind == AuthKind::Digest ? -7200 : 3600;
        d.Start();
        OnvifDevice c = d.Client();

        auto clock = c.GetSystemDateAndTime();
        ASSERT_TRUE(clock) << clock.reason();
        EXPECT_FALSE(clock->fromHttpDate);
        // The 3 s tolerance absorbs the time that passes between the device's answer and this
        // check.
        EXPECT_NEAR(static_cast<double>(c.clockOffset()), static_cast<double>(d.fake.skew), 3.0);

        auto services = c.GetServices();
        ASSERT_TRUE(services) << services.reason();
        // The media service named another host; it is kept on the device's.
        EXPECT_EQ(services->media, d.server->Url("/onvif/media"));

        auto info = c.GetDeviceInformation();
        ASSERT_TRUE(info) << info.reason();
        EXPECT_EQ(info->model, "X1");
        EXPECT_EQ(info->serialNumber, "SN0001");
        EXPECT_EQ(info->firmwareVersion, "1.2.3");

        auto nics = c.GetNetworkInterfaces();
        ASSERT_TRUE(nics) << nics.reason();
        ASSERT_EQ(nics->size(), 1u);
        EXPECT_EQ((*nics)[0].hwAddress, "00:11:22:33:44:55");
        EXPECT_EQ((*nics)[0].ipv4, std::vector<std::string>{"127.0.0.1"});

        auto scopes = c.GetScopes();
        ASSERT_TRUE(scopes) << scopes.reason();
        EXPECT_EQ(*scopes, (std::vector<std::string>{"onvif://www.onvif.org/type/video_encoder",
                               "onvif://www.onvif.org/name/X1"}));

        auto profiles = c.GetProfiles();
        ASSERT_TRUE(profiles) << profiles.reason();
        ASSERT_EQ(profiles->size(), 2u);
        EXPECT_EQ((*profiles)[1].token, "main");
        EXPECT_EQ((*profiles)[1].width, 1920);

        auto stream = c.GetStreamUri("main");
        ASSERT_TRUE(stream) << stream.reason();
        EXPECT_EQ(*stream, "rtsp://127.0.0.1:554/live/main");
        auto snapshot = c.GetSnapshotUri("sub");
        ASSERT_TRUE(snapshot) << snapshot.reason();
        EXPECT_EQ(*snapshot, "http://127.0.0.1/snap.jpg");

        auto reboot = c.SystemReboot();
        EXPECT_TRUE(reboot) << reboot.reason;

        // Media calls went to the media address, on the device's host.
        int mediaCalls = 0;
        // The count covers the three media calls above: GetProfiles, GetStreamUri and
        // GetSnapshotUri.
        for (const auto& r : d.server->Requests())
            mediaCalls += r.target == "/onvif/media";
        EXPECT_GE(mediaCalls, 3);
        // Digest: one challenge for the whole session; its nonce answered every later call.
        EXPECT_EQ(d.fake.challenges.load(), kind == AuthKind::Digest ? 1 : 0);
        EXPECT_EQ(c.usesHttpDigest(), kind == AuthKind::Digest);
    }
}

TEST(OnvifDevice, AWrongPasswordIsARefusedLogin)
{
    for (AuthKind kind : {AuthKind::UsernameToken, AuthKind::Digest}) {
        Device d;
        d.fake.auth = kind;
        d.Start();
        OnvifDevice c = d.Client("wrong");
        // The clock call succeeds even with the wrong password, so the refusal below comes from
        // the login.
        ASSERT_TRUE(c.GetSystemDateAndTime());
        auto info = c.GetDeviceInformation();
        ASSERT_FALSE(info);
        EXPECT_TRUE(IsLoginRefused(info.reason())) << info.reason();
        // A refused digest login is not retried endlessly: one challenge, one answer to it.
        EXPECT_LE(d.server->Requests().size(), 3u);
    }
}

TEST(OnvifDevice, ClockFromTheHttpDateWhenTheAnswerHoldsNoUtcTime)
{
    Device d;
    d.fake.utcInAnswer = false;
    // With no UTC time in the body, the 5000 s skew is visible only through the HTTP Date header.
    d.fake.skew = 5000;
    d.Start();
    OnvifDevice c = d.Client();
    auto clock = c.GetSystemDateAndTime();
    ASSERT_TRUE(clock) << clock.reason();
    EXPECT_TRUE(clock->fromHttpDate);
    EXPECT_NEAR(static_cast<double>(c.clockOffset()), 5000.0, 3.0);
    // The device accepts the token only within seconds of its own clock.
    auto info = c.GetDeviceInformation();
    EXPECT_TRUE(info) << info.reason();
}

TEST(OnvifDevice, GetCapabilitiesWhenTheDeviceDoesNotKnowGetServices)
{
    Device d;
    d.fake.hasGetServices = false;
    d.Start();
    OnvifDevice c = d.Client();
    auto services = c.GetServices();
    ASSERT_TRUE(services) << services.reason();
    // The media address comes from the GetCapabilities fallback, here the fake's media2 path.
    EXPECT_EQ(services->media, d.server->Url("/onvif/media2"));
}

TEST(OnvifDevice, TheFirmwareImageIsSentOnceWithProgress)
{
    struct Case {
        AuthKind auth;
        bool startUpgrade;
        int status;
        const char* reasonWords;  // nullptr: succeeds
    };
    // startUpgrade false means the fake lacks StartFirmwareUpgrade; a non-200 status is the fake's
    // answer to the upload itself.
    const Case cases[] = {
        {AuthKind::UsernameToken, true, 200, nullptr},
        {AuthKind::Digest, true, 200, nullptr},
        {AuthKind::UsernameToken, false, 200, nullptr},
        {AuthKind::Digest, false, 200, nullptr},
        {AuthKind::UsernameToken, true, 415, "HTTP 415"},
        {AuthKind::Digest, true, 500, "HTTP 500"},
        {AuthKind::UsernameToken, false, 500, "image refused"},
    };
    // A 300 KiB image whose bytes follow a fixed formula so they vary, with a readable marker at
    // offset 1000; the fake is given the same image.
    std::string image(300 * 1024, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 2654435761u) >> 13);
    image.replace(1000, 12, "FIRMWARE-IMG");
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.startUpgrade) + " " + std::to_string(k.status) +
            (k.auth == AuthKind::Digest ? " digest" : " token"));
        Device d;
        d.fake.auth = k.auth;
        d.fake.hasStartFirmwareUpgrade = k.startUpgrade;
        d.fake.uploadStatus = k.status;
        d.fake.image = image;
        d.Start();
        OnvifDevice c = d.Client();
        ASSERT_TRUE(c.GetSystemDateAndTime());
        // last starts at -1 so a first report of 0 passes; ordered stays true only while each
        // report is at least the previous one and at most 100.
        int last = -1;
        bool ordered = true;
        auto done = c.UpgradeFirmware(image, [&](int p) {
            ordered = ordered && p >= last && p <= 100;
            last = p;
        });
        // The image arrives exactly once in every case, failures included.
        EXPECT_EQ(d.fake.imagesReceived.load(), 1);
        EXPECT_TRUE(ordered);
        if (!k.reasonWords) {
            EXPECT_TRUE(done) << done.reason;
            EXPECT_EQ(last, 100);
        } else {
            ASSERT_FALSE(done);
            EXPECT_NE(done.reason.find(k.reasonWords), std::string::npos) << done.reason;
        }
        // Only when StartFirmwareUpgrade exists and the upload succeeds is a non-empty body at
        // /upload required.
        if (k.startUpgrade && k.status == 200) {
            // The upload went to the device's own host although it named another.
            auto requests = d.server->Requests();
            EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                [](const HttpRequestSeen& r) { return r.target == "/upload" && !r.body.empty(); }));
        }
    }
}

TEST(OnvifDevice, AnUploadTheDeviceNeverAnswersEndsWithAReason)
{
    Device d;
    d.fake.hangOnUpload = true;
    d.Start();
    DeviceOptions options;
    options.http.totalTimeoutMs = 1500;  // an image may take longer, but not stand still longer
    // The device's own URL with the fake's user and password, under a 1.5 s total timeout.
    OnvifDevice c(d.server->Url("/onvif/device_service"), {d.fake.user, d.fake.password}, options);
    ASSERT_TRUE(c.GetSystemDateAndTime());
    auto done = c.UpgradeFirmware(std::string(64 * 1024, 'i'));
    ASSERT_FALSE(done);
    EXPECT_NE(done.reason.find("没有及时回答"), std::string::npos) << done.reason;
}

TEST(OnvifDevice, HostileAnswersEndInBoundedTimeWithAReason)
{
    using Script = std::function<bool(int, Responder&)>;
    // 3 MiB, far above the 256 KiB cap set for each case below; deep opens 500 nested elements and
    // closes none.
    const std::string bigBody(3 << 20, 'a');
    std::string deep;
    for (int i = 0; i < 500; ++i)
        deep += "<x:a xmlns:x=\"urn:x\">";
    // A valid GetSystemDateAndTime answer that should read back as 2030-01-02T01:02:03Z.
    const std::string goodAnswer = Soap("<dev:GetSystemDateAndTimeResponse><dev:SystemDateAndTime><sch:UTCDateTime>"
        "<sch:Time><sch:Hour>1</sch:Hour><sch:Minute>2</sch:Minute><sch:Second>3</sch:Second></sch:Time><sch:Date>"
        "<sch:Year>2030</sch:Year><sch:Month>1</sch:Month><sch:Day>2</sch:Day></sch:Date></sch:UTCDateTime>"
        "</dev:SystemDateAndTime></dev:GetSystemDateAndTimeResponse>");
    struct Case {
        const char* name;
        Script script;
        const char* reasonWords;  // nullptr: the answer is good
    };
    const Case cases[] = {
        {"longer than the cap", [&](int fd, Responder&) { Responder::Answer(fd, 200, bigBody); return false; }, "过长"},
        {"endless chunks",
            [&](int fd, Responder& s) {
                // Chunks of 0x4000 bytes follow without end until the responder stops or the
                // client closes and send fails.
                Responder::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
                std::string chunk = "4000\r\n" + std::string(0x4000, 'b') + "\r\n";
                while (!s.stopping() && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
                }
                return false;
            },
            "过长"},
        {"endless headers",
            [&](int fd, Responder& s) {
                // Header lines follow forever and the blank line that ends the header block never
                // comes.
                Responder::Send(fd, "HTTP/1.1 200 OK\r\n");
                std::string line = "x-filler: " + std::string(1000, 'h') + "\r\n";
                while (!s.stopping() && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
                }
                return false;
            },
            "回答头过长"},
        {"silence", [&](int, Responder& s) { s.Hang(); return false; }, "没有及时回答"},
        {"closed without an answer", [&](int, Responder&) { return false; }, "通信失败"},
        {"shorter Content-Length than the body",
            [&](int fd, Responder&) {
                // Content-Length 20 cuts the good answer after its first 20 bytes, and the rest of
                // the bytes follow anyway.
                Responder::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n" + goodAnswer + bigBody);
                return false;
            },
            "无法读取"},
        {"deep XML", [&](int fd, Responder&) { Responder::Answer(fd, 200, deep); return false; }, "嵌套过深"},
        {"entity expansion",
            [&](int fd, Responder&) {
                // Nested entities that would grow the text if expanded; the expected reason names
                // the DTD.
                Responder::Answer(fd, 200, "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaa\">"
                    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><l>&b;&b;&b;</l>");
                return false;
            },
            "DTD"},
        {"old SOAP namespace",
            [&](int fd, Responder&) {
                std::string old = goodAnswer;
                // 39 is the length of the SOAP 1.2 namespace string, so exactly that namespace is
                // swapped for the older one.
                old.replace(old.find("http://www.w3.org/2003/05/soap-envelope"), 39,
                    "http://schemas.xmlsoap.org/soap/envelope/");
                Responder::Answer(fd, 200, old);
                return false;
            },
            "wrong namespace"},
        {"schema elements in another namespace",
            [&](int fd, Responder&) {
                std::string other = goodAnswer;
                // 33 is the length of the ver10 schema namespace. The Date header is unparseable
                // as well, so neither the body nor the header gives a time.
                other.replace(other.find("http://www.onvif.org/ver10/schema"), 33, "http://www.onvif.org/ver20/schema");
                Responder::Answer(fd, 200, other, "application/soap+xml", "Date: nonsense\r\n");
                return false;
            },
            "没有给出它的时间"},
        {"an HTML error page",
            [&](int fd, Responder&) {
                Responder::Answer(fd, 502, "<html><body>Bad gateway</body></html>", "text/html");
                return false;
            },
            "HTTP 502"},
        {"lower-case headers and a chunked body",
            [&](int fd, Responder&) {
                // The one good case: a lower-case status line and headers, a body in two chunks
                // with lengths in hex (300 bytes would be "12c"), then the closing zero-length
                // chunk.
                std::string half = goodAnswer.substr(0, goodAnswer.size() / 2);
                std::string rest = goodAnswer.substr(goodAnswer.size() / 2);
                auto hex = [](std::size_t n) {
                    char b[16];
                    std::snprintf(b, sizeof b, "%zx", n);
                    return std::string(b);
                };
                Responder::Send(fd, "http/1.1 200 OK\r\ncontent-type: application/soap+xml\r\ntransfer-encoding: chunked\r\n\r\n" +
                    hex(half.size()) + "\r\n" + half + "\r\n" + hex(rest.size()) + "\r\n" + rest + "\r\n0\r\n\r\n");
                return false;
            },
            nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new responder for each case; its destruction at the end of the iteration stops scripts
        // that hang or stream.
        Responder server([&](int fd, const HttpRequestSeen&, Responder& s) { return k.script(fd, s); });
        DeviceOptions options;
        options.http.totalTimeoutMs = 1500;
        // A cap of 256 KiB, well below the 3 MiB body.
        options.http.maxAnswerBytes = 256 * 1024;
        OnvifDevice c(server.Url("/onvif/device_service"), {"admin", ""}, options);
        auto clock = c.GetSystemDateAndTime();
        if (!k.reasonWords) {
            ASSERT_TRUE(clock) << clock.reason();
            EXPECT_EQ(UtcTimestamp(clock->utc), "2030-01-02T01:02:03Z");
        } else {
            ASSERT_FALSE(clock);
            EXPECT_NE(clock.reason().find(k.reasonWords), std::string::npos) << clock.reason();
        }
    }
    // Nothing listening.
    int port;
    {
        // The responder is destroyed as the block ends, so its port no longer has anyone listening
        // and the connection is refused.
        Responder gone([](int, const HttpRequestSeen&, Responder&) { return false; });
        port = gone.port();
    }
    OnvifDevice c("http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service", {"admin", ""});
    auto clock = c.GetSystemDateAndTime();
    ASSERT_FALSE(clock);
    // rfind at position 0 checks that the reason starts with the given prefix.
    EXPECT_EQ(clock.reason().rfind("连接失败：", 0), 0u) << clock.reason();
}

TEST(OnvifDiscovery, DirectedProbesKeepOnlyTheAnswersToThemFromTheAddressesProbed)
{
    // A device that answers once for an unknown Probe, then properly; it names another host first.
    UdpResponder good("127.0.0.1", [](const std::string& id) {
        // The first match carries an id other than the probe's, so it is dropped; the third
        // repeats the second and must not add an entry.
        return std::vector<std::string>{
            Match("urn:uuid:00000000-0000-4000-8000-000000000000", "urn:uuid:stranger", "http://127.0.0.1/x"),
            Match(id, "urn:uuid:cam-1", "http://10.0.0.7/onvif/device_service http://127.0.0.1:8080/onvif/device_service"),
            Match(id, "urn:uuid:cam-1", "http://127.0.0.1:8080/onvif/device_service"),  // the same again
        };
    });
    // One that names only another host: it is reached on the address that answered.
    UdpResponder natted("127.0.0.2", [](const std::string& id) {
        return std::vector<std::string>{Match(id, "urn:uuid:cam-2", "http://192.168.9.9:81/onvif/device_service")};
    });
    // An answer with the right id from an address nobody probed.
    UdpResponder spoofed("127.0.0.3", [](const std::string& id) {
        return std::vector<std::string>{Match(id, "urn:uuid:cam-3", "http://127.0.0.4/onvif/device_service")};
    }, "127.0.0.4");
    // A silent one and a garbage one.
    UdpResponder silent("127.0.0.5", [](const std::string&) { return std::vector<std::string>{}; });
    UdpResponder garbage("127.0.0.6", [](const std::string&) {
        // Malformed XML, NUL bytes and a well-formed but unrelated element; none of them may yield
        // a match.
        return std::vector<std::string>{"<<<", std::string(1000, '\0'), "<a:b xmlns:a=\"urn:x\"/>"};
    });

    std::vector<DiscoveryTarget> targets{{"127.0.0.1", good.port()}, {"127.0.0.2", natted.port()},
        {"127.0.0.3", spoofed.port()}, {"127.0.0.5", silent.port()}, {"127.0.0.6", garbage.port()}};
    DiscoveryOptions options;
    options.waitMs = 700;
    auto found = Probe(targets, options);
    ASSERT_TRUE(found) << found.reason();
    std::map<std::string, ProbeMatch> byEndpoint;
    for (const ProbeMatch& m : *found)
        byEndpoint[m.endpoint] = m;
    // Only cam-1 and cam-2 remain: the stranger, the duplicate, the spoofed and the garbage
    // answers are all dropped.
    ASSERT_EQ(found->size(), 2u);
    ASSERT_EQ(byEndpoint.count("urn:uuid:cam-1"), 1u);
    // Of cam-1's two URLs, the one on the host that answered is kept.
    EXPECT_EQ(byEndpoint["urn:uuid:cam-1"].deviceUrl, "http://127.0.0.1:8080/onvif/device_service");
    EXPECT_EQ(byEndpoint["urn:uuid:cam-1"].from, "127.0.0.1");
    ASSERT_EQ(byEndpoint.count("urn:uuid:cam-2"), 1u);
    EXPECT_EQ(byEndpoint["urn:uuid:cam-2"].deviceUrl, "http://127.0.0.2:81/onvif/device_service");
    // Each target gets exactly one probe within the wait, even the silent and spoofed ones.
    EXPECT_EQ(silent.probes(), 1);
    EXPECT_EQ(spoofed.probes(), 1);
}
