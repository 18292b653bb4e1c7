// The ONVIF back end of the camera session against fake devices on loopback: discovery on the
// configured addresses, a login to each, facts for the table, refused logins kept with their
// reason, one listing per device and search.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeDevice.h"
#include "camera/OnvifBackend.h"

using namespace onvif_test;

namespace {

// Keeps every merged fact in order, so the size counts how many times a device was reported.
struct Sink : CameraFactSink {
    std::vector<CameraFacts> facts;
    void Merge(const CameraFacts& f) override { facts.push_back(f); }
};

}  // namespace

// Each fake device sits on its own loopback address, so a failure's address names the device. The
// refusing one uses digest and another password, which makes the shared user and password wrong
// for it, while the good one has a clock 900 s ahead.
TEST(OnvifBackend, FindsDevicesOnTheConfiguredAddressesAndKeepsRefusedLogins)
{
    Device good;
    good.fake.skew = 900;
    good.Start("127.0.0.1");
    Device refusing;
    refusing.fake.password = "another password";
    refusing.fake.auth = AuthKind::Digest;
    refusing.Start("127.0.0.2");
    const std::string goodUrl = good.server->Url("/onvif/device_service");
    const std::string refusingUrl = refusing.server->Url("/onvif/device_service");
    // Each UDP responder answers a probe with a match carrying that probe's id and pointing at its
    // device's HTTP service.
    UdpResponder goodProbe("127.0.0.1", [&](const std::string& id) {
        return std::vector<std::string>{Match(id, "urn:uuid:good", goodUrl)};
    });
    UdpResponder refusingProbe("127.0.0.2", [&](const std::string& id) {
        return std::vector<std::string>{Match(id, "urn:uuid:refusing", refusingUrl)};
    });

    Sink sink;
    OnvifBackend::Settings settings;
    // Entries are host:port pairs split by a comma and a space, aimed at the UDP responders'
    // ports.
    settings.targets = "127.0.0.1:" + std::to_string(goodProbe.port()) + ", 127.0.0.2:" +
        std::to_string(refusingProbe.port());
    settings.user = good.fake.user;
    settings.password = good.fake.password;
    settings.probeWaitMs = 400;
    OnvifBackend backend(sink, settings);
    ASSERT_TRUE(backend.Start("127.0.0.1:9999").ok);
    backend.StartSearch();

    std::vector<OnvifBackend::Failure> failures;
    // One turn of the backend as this test drives it: Poll and WorkOff each get a 50 ms deadline,
    // failures are collected and a 20 ms pause follows.
    auto step = [&] {
        auto now = std::chrono::steady_clock::now();
        backend.Poll(now + std::chrono::milliseconds(50));
        backend.WorkOff(now + std::chrono::milliseconds(50));
        for (auto& f : backend.TakeFailures())
            failures.push_back(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    // Bounded so that a fault ends the test instead of hanging it; no time is measured.
    auto until = [&](const std::function<bool()>& done) {
        // done is checked once more on return, so the result reflects the state when the loop
        // stopped.
        auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < bound)
            step();
        return done();
    };
    backend.Probe();
    // One fact from the good device and one failure from the refusing one.
    ASSERT_TRUE(until([&] { return sink.facts.size() == 1 && failures.size() == 1; }));
    EXPECT_EQ(sink.facts[0].serialNo, "SN0001");
    EXPECT_EQ(sink.facts[0].address, "127.0.0.1");
    EXPECT_EQ(sink.facts[0].deviceType, "NVS-IPCAM-X1");
    // The fact carries the HTTP server's port, not the UDP probe port.
    EXPECT_EQ(sink.facts[0].port, good.server->port());
    EXPECT_EQ(failures[0].address, "127.0.0.2");
    EXPECT_TRUE(kestrel::onvif::IsLoginRefused(failures[0].reason)) << failures[0].reason;

    // Another round of the same search lists nobody again and asks no device again.
    const std::size_t asked = good.server->Requests().size();
    // Waiting for a second probe at both responders proves the second round ran; the 40 further
    // turns (at least 0.8 s of pauses) leave time for any late report or request before the counts
    // are compared.
    backend.Probe();
    ASSERT_TRUE(until([&] { return goodProbe.probes() >= 2 && refusingProbe.probes() >= 2; }));
    for (int i = 0; i < 40; ++i)
        step();
    EXPECT_EQ(sink.facts.size(), 1u);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(good.server->Requests().size(), asked);

    // A new search finds it anew.
    backend.StartSearch();
    backend.Probe();
    // After StartSearch the good device is reported a second time, so the sink holds two facts.
    ASSERT_TRUE(until([&] { return sink.facts.size() == 2; }));
    backend.Stop();
}

// A host name among the targets makes Start fail with a reason naming it. DeviceTypeText gives the
// recorder prefix for either recorder type scope, but a name scope containing "recorder" leaves a
// camera.
TEST(OnvifBackend, BadTargetsAreRefusedAtStartAndScopesNameRecorders)
{
    Sink sink;
    OnvifBackend::Settings settings;
    settings.targets = "127.0.0.1, camera.example.com";
    OnvifBackend backend(sink, settings);
    kestrel::Outcome started = backend.Start("");
    EXPECT_FALSE(started.ok);
    EXPECT_NE(started.reason.find("camera.example.com"), std::string::npos) << started.reason;

    EXPECT_EQ(OnvifBackend::DeviceTypeText({"onvif://www.onvif.org/type/Network_Video_Recorder"}, "R8"), "NVS-NVR-R8");
    EXPECT_EQ(OnvifBackend::DeviceTypeText({"onvif://www.onvif.org/type/NVR"}, "R8"), "NVS-NVR-R8");
    EXPECT_EQ(OnvifBackend::DeviceTypeText({"onvif://www.onvif.org/type/video_encoder",
                  "onvif://www.onvif.org/name/recorder-room"}, "X1"), "NVS-IPCAM-X1");
}

TEST(OnvifBackend, StopEndsARoundWaitingOnASilentDevice)
{
    // The handler hangs until the responder is destroyed, so the client's call never gets an
    // answer.
    Responder silent([](int, const HttpRequestSeen&, Responder& s) {
        s.Hang();
        return false;
    });
    const std::string url = silent.Url("/onvif/device_service");
    UdpResponder probe("127.0.0.1", [&](const std::string& id) {
        return std::vector<std::string>{Match(id, "urn:uuid:silent", url)};
    });
    Sink sink;
    OnvifBackend::Settings settings;
    settings.targets = "127.0.0.1:" + std::to_string(probe.port());
    settings.probeWaitMs = 200;
    // Waits far longer than any test: only Stop's cancel can end the call.
    settings.device.http.totalTimeoutMs = 3600 * 1000;
    OnvifBackend backend(sink, settings);
    ASSERT_TRUE(backend.Start("").ok);
    backend.StartSearch();
    backend.Probe();
    auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stop must come while the HTTP call is in flight, so the test waits until the request has
    // reached the server.
    while (silent.Requests().empty() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(silent.Requests().empty());
    backend.Stop();  // returns: the call in flight was cancelled
    // Nothing is reported, because the device never answered.
    EXPECT_TRUE(sink.facts.empty());
}
