// The ONVIF client's pure parts: the login digests against published vectors (recomputed with
// Python's hashlib when these cases were written), the XML reader's refusals and namespace
// matching, challenges, discovery addresses and answers.

#include <gtest/gtest.h>

#include "onvif/Auth.h"
#include "onvif/Discovery.h"
#include "onvif/Http.h"
#include "onvif/OnvifDevice.h"
#include "onvif/Xml.h"

using namespace kestrel::onvif;

TEST(OnvifAuth, UsernameTokenDigestMatchesThePublishedExample)
{
    auto nonce = Base64Decode("LKqI6G/AikKCQrN0zqZFlg==");
    ASSERT_TRUE(nonce);
    EXPECT_EQ(PasswordDigest(*nonce, "2010-09-16T07:50:45Z", "userpassword"), "tuOSpGlFlIXsozq4HFNeeGeFLEI=");
    EXPECT_EQ(UtcTimestamp(1284623445), "2010-09-16T07:50:45Z");
}

TEST(OnvifAuth, HttpDigestResponsesMatchTheRfcExamples)
{
    struct Case {
        const char* challenge;
        const char* password;
        const char* cnonce;
        const char* response;
    };
    const Case cases[] = {
        // RFC 2617 section 3.5
        {R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
            "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
        // RFC 7616 section 3.9.1, MD5 and SHA-256
        {R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
            "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
        {R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=SHA-256, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
            "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        // Without qop (the older form) and with MD5-sess, same inputs as RFC 2617's.
        {R"(Digest realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")", "Circle Of Life",
            "0a4f113b", "670fd8c2df070c60b045671b8b24ff02"},
        {R"(Basic realm="x", Digest realm="testrealm@host.com", qop="auth", algorithm=MD5-sess, nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")",
            "Circle Of Life", "0a4f113b", "8e3825c57e897f5a0dec6c2d4e5059d0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        auto challenge = ParseDigestChallenge({c.challenge});
        ASSERT_TRUE(challenge) << challenge.reason();
        std::string h = DigestAuthorization(*challenge, "Mufasa", c.password, "GET", "/dir/index.html", 1, c.cnonce);
        EXPECT_NE(h.find(std::string("response=\"") + c.response + "\""), std::string::npos) << h;
        EXPECT_EQ(h.find('\n'), std::string::npos);
    }
}

TEST(OnvifAuth, ChallengesWeCannotAnswerSaySo)
{
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{R"(Basic realm="cam")"}, "basic"},
        {{R"(Digest realm="cam", nonce="n", algorithm=SHA-512-256)"}, "unsupported"},
        {{R"(Digest realm="cam", nonce="unterminated)"}, "malformed"},
        {{R"(Digest realm="cam")"}, "malformed"},
        {{"Digest realm=\"a\\\"b\", nonce=\"n\""}, "malformed"},  // a quote would reach our header
        {{}, "no WWW-Authenticate"},
    };
    for (const auto& [headers, words] : cases) {
        auto c = ParseDigestChallenge(headers);
        ASSERT_FALSE(c);
        EXPECT_NE(c.reason().find(words), std::string::npos) << c.reason();
    }
    // Two header lines: the digest one is found after the other.
    auto two = ParseDigestChallenge({R"(Basic realm="cam")", R"(Digest realm="cam", nonce="abc", stale=TRUE)"});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->nonce, "abc");
    EXPECT_TRUE(two->stale);
}

TEST(OnvifXml, NamesAreMatchedByNamespaceNeverByPrefix)
{
    auto doc = ParseXml(R"(<?xml version="1.0"?>
<x:Envelope xmlns:x="http://www.w3.org/2003/05/soap-envelope" xmlns:tt="urn:wrong">
  <x:Body><q:Fault xmlns:q="http://www.w3.org/2003/05/soap-envelope">
    <q:Code><q:Value>q:Sender</q:Value><q:Subcode><q:Value xmlns:e="http://www.onvif.org/ver10/error">e:NotAuthorized</q:Value></q:Subcode></q:Code>
    <tt:Model>prefix only</tt:Model>
  </q:Fault></x:Body></x:Envelope>)");
    ASSERT_TRUE(doc) << doc.reason();
    EXPECT_TRUE(doc->Is(ns::kSoap, "Envelope"));
    const XmlElement* fault = doc->Child(ns::kSoap, "Body")->Child(ns::kSoap, "Fault");
    ASSERT_NE(fault, nullptr);
    EXPECT_EQ(fault->Find(ns::kSchema, "Model"), nullptr);  // "tt:" bound to another namespace
    const XmlElement* sub = fault->Find(ns::kSoap, "Subcode")->Child(ns::kSoap, "Value");
    EXPECT_EQ(sub->textNs, ns::kError);
    EXPECT_EQ(sub->textLocal, "NotAuthorized");
    std::string reason = FaultReason(*doc);
    EXPECT_NE(reason.find("Sender/NotAuthorized"), std::string::npos) << reason;
}

TEST(OnvifXml, HostileDocumentsAreRefusedWithAReason)
{
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<a>";
    for (int i = 0; i < 200; ++i)
        deep += "</a>";
    std::string many = "<r>";
    for (int i = 0; i < 30000; ++i)
        many += "<i/>";
    many += "</r>";
    const std::pair<std::string, const char*> cases[] = {
        {R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]><r>&b;</r>)", "DTD"},
        {R"(<!DOCTYPE r SYSTEM "file:///etc/passwd"><r/>)", "DTD"},
        {deep, "嵌套过深"},
        {many, "元素过多"},
        {std::string(2 << 20, ' '), "过长"},
        {"<r><unclosed></r>", "格式错误"},
        {"<r>&undefined;</r>", "格式错误"},
        {"", "格式错误"},
    };
    for (const auto& [text, words] : cases) {
        auto doc = ParseXml(text);
        ASSERT_FALSE(doc) << text.substr(0, 60);
        EXPECT_NE(doc.reason().find(words), std::string::npos) << doc.reason();
    }
}

TEST(OnvifUrls, DeviceAddressesStayOnTheDeviceHost)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"http://10.1.2.3/onvif/media", "127.0.0.5", "http://127.0.0.5/onvif/media"},
        {"http://10.1.2.3:8080/onvif/media?x=1", "127.0.0.5", "http://127.0.0.5:8080/onvif/media?x=1"},
        {"rtsp://admin:secret@192.168.1.9:554/live/0", "127.0.0.5", "rtsp://127.0.0.5:554/live/0"},
        {"http://127.0.0.5", "127.0.0.5", "http://127.0.0.5/"},
        {"http://[fe80::1]/x", "::1", "http://[::1]/x"},
    };
    for (const auto& [url, host, expected] : cases) {
        auto kept = KeepOnHost(url, host);
        ASSERT_TRUE(kept) << kept.reason();
        EXPECT_EQ(kept.value(), expected);
    }
    for (const char* bad : {"file:///etc/passwd", "gopher://h/", "not a url", ""})
        EXPECT_FALSE(KeepOnHost(bad, "127.0.0.5")) << bad;
}

TEST(OnvifDiscovery, TargetsAreNumericAddressesWithOptionalPorts)
{
    auto list = ParseDiscoveryTargets(" 127.0.0.5, 127.0.0.6:3800 ,[::1]:4000, ::1 ,");
    ASSERT_TRUE(list) << list.reason();
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0].address, "127.0.0.5");
    EXPECT_EQ((*list)[0].port, kDiscoveryPort);
    EXPECT_EQ((*list)[1].port, 3800);
    EXPECT_EQ((*list)[2].address, "::1");
    EXPECT_EQ((*list)[2].port, 4000);
    EXPECT_EQ((*list)[3].port, kDiscoveryPort);
    for (const char* bad : {"camera.example.com", "127.0.0.5:0", "127.0.0.5:70000", "127.0.0.5:", "[::1", "[::1]x", "[::1]:", "1.2.3"})
        EXPECT_FALSE(ParseDiscoveryTarget(bad)) << bad;
}

TEST(OnvifDiscovery, ProbeMatchesAreReadByNamespace)
{
    const std::string answer = R"(<?xml version="1.0" encoding="UTF-8"?>
<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing"
 xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" xmlns:dn="http://www.onvif.org/ver10/network/wsdl">
<e:Header><w:RelatesTo>urn:uuid:1</w:RelatesTo></e:Header>
<e:Body><d:ProbeMatches><d:ProbeMatch>
 <w:EndpointReference><w:Address>urn:uuid:cam-1</w:Address></w:EndpointReference>
 <d:Types>dn:NetworkVideoTransmitter</d:Types>
 <d:Scopes> onvif://www.onvif.org/type/video_encoder  onvif://www.onvif.org/hardware/X1 </d:Scopes>
 <d:XAddrs>http://10.0.0.9/onvif/device_service http://127.0.0.9/onvif/device_service</d:XAddrs>
</d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>)";
    auto m = ParseProbeMatches(answer);
    ASSERT_TRUE(m) << m.reason();
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ((*m)[0].relatesTo, "urn:uuid:1");
    EXPECT_EQ((*m)[0].endpoint, "urn:uuid:cam-1");
    EXPECT_EQ((*m)[0].scopes.size(), 2u);
    EXPECT_EQ((*m)[0].xaddrs.size(), 2u);

    // The same answer in an old SOAP envelope, or with the discovery elements in another
    // namespace, is not a match.
    std::string soap11 = answer;
    soap11.replace(soap11.find("http://www.w3.org/2003/05/soap-envelope"), 39, "http://schemas.xmlsoap.org/soap/envelope/");
    EXPECT_FALSE(ParseProbeMatches(soap11));
    std::string otherNs = answer;
    otherNs.replace(otherNs.find("2005/04/discovery"), 17, "2009/01/discovery");
    EXPECT_FALSE(ParseProbeMatches(otherNs));
}

TEST(OnvifSoap, DurationsOfTheUploadDelay)
{
    EXPECT_EQ(ParseDurationSeconds("PT0S"), 0);
    EXPECT_EQ(ParseDurationSeconds(" PT1M30S "), 90);
    EXPECT_EQ(ParseDurationSeconds("PT2.5S"), 2);
    EXPECT_EQ(ParseDurationSeconds("P1DT1H"), 90000);
    for (const char* bad : {"", "5", "PT", "P1H", "PTS", "-PT5S", "PT99999999999S"})
        EXPECT_FALSE(ParseDurationSeconds(bad)) << bad;
}
