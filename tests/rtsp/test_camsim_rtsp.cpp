// camsim's RTSP face checked by clients nobody here wrote: ffprobe and ffmpeg (libavformat's
// RTSP client) and GStreamer's rtspsrc, over TCP interleaved and UDP, with digest login and
// the faults; and by raw sockets for what a hostile viewer does.
#include "support/RtspPeers.h"
#include "RtspFleet.h"
#include "camsim/Fleet.h"
#include "camsim/RtspServer.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

namespace {

testsupport::Finished RunPeer(const TempDir& dir, const std::string& program, const std::vector<std::string>& args)
{
    static int n = 0;
    return testsupport::RunProcess(program, args, dir / ("run" + std::to_string(++n)));
}

testsupport::Finished Probe(const TempDir& dir, const std::string& url, const char* transport)
{
    return RunPeer(dir, "/usr/bin/ffprobe",
               {"-v", "error", "-rtsp_transport", transport, "-timeout", "5000000", "-show_entries",
                "stream=codec_name,width,height", "-of", "compact", url});
}

// Decodes `frames` pictures with ffmpeg; its stderr holds every decoding complaint.
testsupport::Finished Decode(const TempDir& dir, const std::string& url, const char* transport, int frames)
{
    return RunPeer(dir, "/usr/bin/ffmpeg",
               {"-nostdin", "-v", "error", "-rtsp_transport", transport, "-timeout", "5000000", "-i", url, "-frames:v",
                std::to_string(frames), "-f", "null", "-"});
}

testsupport::Finished Gst(const TempDir& dir, const std::string& url, const char* protocols, const std::string& user = {},
                          const std::string& password = {})
{
    std::vector<std::string> args{"-q", "rtspsrc", "location=" + url, "protocols=" + std::string(protocols), "timeout=5000000",
                                  "tcp-timeout=5000000"};
    if (!user.empty()) {
        args.push_back("user-id=" + user);
        args.push_back("user-pw=" + password);
    }
    for (const char* a : {"!", "rtph264depay", "!", "h264parse", "!", "avdec_h264", "!", "fakesink", "num-buffers=30"})
        args.push_back(a);
    return RunPeer(dir, "/usr/bin/gst-launch-1.0", args);
}

TEST(CamsimRtsp, FfprobeFfmpegAndRtspsrcPlayBothStreamsOverBothTransports)
{
    camsim::Fleet fleet(RtspFleet("127.0.82.1"));
    ASSERT_EQ(fleet.Start(), "") << "seed " << fleet.Seed();
    TempDir dir;
    struct Case {
        int stream;
        const char* transport;
        const char* size;
    };
    const Case cases[] = {{0, "tcp", "width=1280|height=720"}, {1, "tcp", "width=640|height=360"},
                          {0, "udp", "width=1280|height=720"}, {1, "udp", "width=640|height=360"}};
    for (const Case& c : cases) {
        const std::string url = fleet.RtspUri(1, c.stream);
        SCOPED_TRACE(url + " over " + c.transport);
        testsupport::Finished probe = Probe(dir, url, c.transport);
        EXPECT_EQ(probe.status, 0) << probe.err;
        EXPECT_NE(probe.out.find(std::string("codec_name=h264|") + c.size), std::string::npos) << probe.out;
        // Fragmented key pictures put back together decode without a complaint.
        testsupport::Finished decode = Decode(dir, url, c.transport, 60);
        EXPECT_EQ(decode.status, 0) << decode.err;
        EXPECT_EQ(decode.err, "");
        testsupport::Finished gst = Gst(dir, url, c.transport);
        EXPECT_EQ(gst.status, 0) << gst.out << gst.err;
    }
    const camsim::RtspCounts counts = fleet.RtspCountsOf(1);
    EXPECT_GE(counts.tcpPlays, 6);
    EXPECT_GE(counts.udpPlays, 6);
}

TEST(CamsimRtsp, DigestRefusedTcpAndSilenceAsConfigured)
{
    camsim::Fleet fleet(RtspFleet("127.0.82.11"));
    ASSERT_EQ(fleet.Start(), "") << "seed " << fleet.Seed();
    const camsim::CameraSpec cam = fleet.Cameras()[0];
    TempDir dir;

    // Digest: the camera's login plays, none and a wrong one are refused.
    const std::string digest = fleet.RtspUri(0, 1);
    EXPECT_EQ(Probe(dir, WithLogin(digest, cam.loginUser + ":" + cam.loginPassword), "tcp").status, 0);
    EXPECT_EQ(Gst(dir, digest, "tcp", cam.loginUser, cam.loginPassword).status, 0);
    testsupport::Finished none = Probe(dir, digest, "tcp");
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("401"), std::string::npos) << none.err;
    EXPECT_NE(Probe(dir, WithLogin(digest, cam.loginUser + ":not-it"), "tcp").status, 0);
    EXPECT_GE(fleet.RtspCountsOf(0).loginRefusals, 2);

    // Refused TCP: 461 to TCP, UDP plays.
    const std::string udpOnly = fleet.RtspUri(3, 1);
    testsupport::Finished tcp = Probe(dir, udpOnly, "tcp");
    EXPECT_NE(tcp.status, 0);
    EXPECT_EQ(Probe(dir, udpOnly, "udp").status, 0);
    EXPECT_EQ(Gst(dir, udpOnly, "udp").status, 0);
    EXPECT_GE(fleet.RtspCountsOf(3).tcpRefusals, 1);
    EXPECT_EQ(fleet.RtspCountsOf(3).tcpPlays, 0);

    // Silence: the client gives up at its own limit.
    testsupport::Finished silent = RunPeer(dir, "/usr/bin/ffprobe", {"-v", "error", "-timeout", "1500000", fleet.RtspUri(2, 1)});
    EXPECT_NE(silent.status, 0);
}

// Sends `text` on a fresh connection to `port` of `address` and returns what came back
// before the device closed or fell silent for a second.
std::string Exchange(const std::string& address, int port, const std::string& text, int* fdOut = nullptr)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            got += "(closed)";
            break;
        }
        got.append(buf, size_t(n));
    }
    if (fdOut)
        *fdOut = fd;
    else
        ::close(fd);
    return got;
}

TEST(CamsimRtsp, HostileViewersAreBounded)
{
    camsim::Fleet fleet(RtspFleet("127.0.82.21"));
    ASSERT_EQ(fleet.Start(), "") << "seed " << fleet.Seed();
    const camsim::CameraSpec cam = fleet.Cameras()[1];
    const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 7\r\n\r\n";

    // An endless request head and an oversized body close the connection unanswered.
    EXPECT_EQ(Exchange(cam.ipAddress, cam.rtspPort, std::string(9000, 'A')), "(closed)");
    EXPECT_EQ(Exchange(cam.ipAddress, cam.rtspPort, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 99999\r\n\r\n"),
              "(closed)");
    // A CSeq that is not a number is not echoed into the answer.
    const std::string odd = Exchange(cam.ipAddress, cam.rtspPort, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX: y\r\nCSeq: 2\r\n\r\n"
                                                                  "OPTIONS * RTSP/1.0\r\nCSeq: 3\rInjected: 1\r\n\r\n");
    EXPECT_EQ(odd.find("Injected"), std::string::npos) << odd;

    // Beyond the cap of connections a device answers 503.
    std::vector<int> held;
    for (int i = 0; i < camsim::kMaxRtspConnections; ++i) {
        int fd = -1;
        EXPECT_NE(Exchange(cam.ipAddress, cam.rtspPort, options, &fd).find("RTSP/1.0 200 OK\r\nCSeq: 7"), std::string::npos);
        held.push_back(fd);
    }
    EXPECT_NE(Exchange(cam.ipAddress, cam.rtspPort, options).find("RTSP/1.0 503"), std::string::npos);
    for (int fd : held)
        ::close(fd);
}

TEST(CamsimRtsp, PacketsReassembleToTheAccessUnit)
{
    // SPS, PPS, and a slice of 5000 bytes: single NAL units and FU-A fragments.
    std::string sps = "\x67\x42\xc0\x1e\xda";
    std::string pps = "\x68\xce\x3c\x80";
    std::string slice(5000, '\0');
    slice[0] = char(0x65);
    for (size_t i = 1; i < slice.size(); ++i)
        slice[i] = char(1 + i % 250);   // no start code inside
    const std::string start("\0\0\0\1", 4);
    const std::string au = start + sps + start + pps + start + slice;
    for (size_t mtu : {1400u, 100u, 4999u, 5000u}) {
        SCOPED_TRACE("mtu " + std::to_string(mtu));
        const std::vector<std::string> packets = camsim::PacketizeH264(au, mtu);
        std::vector<std::string> nals;
        std::string fu;
        for (const std::string& p : packets) {
            ASSERT_LE(p.size(), mtu);
            ASSERT_FALSE(p.empty());
            const int type = p[0] & 0x1F;
            if (type != 28) {
                nals.push_back(p);
                continue;
            }
            const uint8_t h = uint8_t(p[1]);
            if (h & 0x80)
                fu = std::string(1, char((p[0] & 0xE0) | (h & 0x1F)));
            fu += p.substr(2);
            if (h & 0x40)
                nals.push_back(fu);
        }
        EXPECT_EQ(nals, (std::vector<std::string>{sps, pps, slice}));
    }
}

}  // namespace
