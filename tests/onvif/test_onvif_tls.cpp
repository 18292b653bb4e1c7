// The ONVIF client over https against a loopback TLS server with a certificate made for the
// test: it talks when told to trust the test's authority, and refuses the same server by
// default (the system's roots) and a self-signed server of the same names.

#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "partnersim/TestPki.h"
#include "onvif/OnvifDevice.h"
#include "support/TempDir.h"

using namespace kestrel::onvif;

namespace {

const char* kAnswer =
    "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:d=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:t=\"http://www.onvif.org/ver10/schema\"><e:Body>"
    "<d:GetSystemDateAndTimeResponse><d:SystemDateAndTime><t:UTCDateTime><t:Time><t:Hour>4</t:Hour>"
    "<t:Minute>5</t:Minute><t:Second>6</t:Second></t:Time><t:Date><t:Year>2031</t:Year><t:Month>7</t:Month>"
    "<t:Day>8</t:Day></t:Date></t:UTCDateTime></d:SystemDateAndTime></d:GetSystemDateAndTimeResponse>"
    "</e:Body></e:Envelope>";

class TlsDevice {
public:
    TlsDevice(const std::string& cert, const std::string& key) : server(cert.c_str(), key.c_str())
    {
        server.Post("/onvif/device_service", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(kAnswer, "application/soap+xml");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
    }
    ~TlsDevice()
    {
        server.stop();
        thread.join();
    }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port) + "/onvif/device_service"; }

private:
    httplib::SSLServer server;
    int port = 0;
    std::thread thread;
};

}  // namespace

TEST(OnvifTls, HttpsWithTheTrustedAuthorityOnly)
{
    partnersim::TestPki pki;
    std::string error;
    ASSERT_TRUE(partnersim::MakeTestPki(pki, error)) << error;
    TempDir dir;
    TempDir::Write(dir / "ca.pem", pki.ca.certificate);
    TempDir::Write(dir / "server.pem", pki.server.certificate);
    TempDir::Write(dir / "server.key", pki.server.privateKey);
    TempDir::Write(dir / "rogue.pem", pki.rogue.certificate);
    TempDir::Write(dir / "rogue.key", pki.rogue.privateKey);

    DeviceOptions trusting;
    trusting.http.caFile = dir / "ca.pem";
    {
        TlsDevice device(dir / "server.pem", dir / "server.key");
        auto clock = OnvifDevice(device.Url(), {"admin", ""}, trusting).GetSystemDateAndTime();
        ASSERT_TRUE(clock) << clock.reason();
        EXPECT_EQ(UtcTimestamp(clock->utc), "2031-07-08T04:05:06Z");

        auto refused = OnvifDevice(device.Url(), {"admin", ""}).GetSystemDateAndTime();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.reason().rfind("加密连接失败：", 0), 0u) << refused.reason();
    }
    TlsDevice rogue(dir / "rogue.pem", dir / "rogue.key");
    auto refused = OnvifDevice(rogue.Url(), {"admin", ""}, trusting).GetSystemDateAndTime();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.reason().rfind("加密连接失败：", 0), 0u) << refused.reason();
}
