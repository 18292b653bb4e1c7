// The player's RTSP source on loopback: camsim's RTSP face (TCP, refused TCP, digest,
// silence, a stream that ends), GStreamer's RTSP server with digest login and Debian's
// UDP-only Perl server. Pictures are counted where the player decodes them.
#include "support/RtspPeers.h"
#include "RtspFleet.h"
#include "camsim/Fleet.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "player/RtspSource.h"
#include "support/EventLoopWait.h"
#include "support/TempDir.h"

#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a stream told its state callback.
struct News {
    // mu guards the three vectors, and changed is notified after each news.
    std::mutex mu;
    std::condition_variable changed;
    // The three vectors run in parallel: index i holds the i-th call's state, reason and text.
    std::vector<long> states, reasons;
    std::vector<std::string> texts;

    // The first argument, the stream handle, is ignored. A null text is stored as "(null)" so that
    // texts stays the same length as states.
    static void Callback(long, long state, long reason, const char* text, void* user)
    {
        auto* n = static_cast<News*>(user);
        std::lock_guard lock(n->mu);
        n->states.push_back(state);
        n->reasons.push_back(reason);
        n->texts.push_back(text ? text : "(null)");
        n->changed.notify_all();
    }
    // Waits for the first news (bounded well past the source's own limits); false without.
    bool First(long& state, long& reason, std::string& text)
    {
        std::unique_lock lock(mu);
        // The predicate form returns false after 30 s with no news, so a test fails its ASSERT
        // instead of hanging.
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return !states.empty(); }))
            return false;
        state = states[0];
        reason = reasons[0];
        text = texts[0];
        return true;
    }
    // Waits in the same way for the second news, such as the end that follows an open.
    bool Second(long& state, long& reason, std::string& text)
    {
        std::unique_lock lock(mu);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return states.size() >= 2; }))
            return false;
        state = states[1];
        reason = reasons[1];
        text = texts[1];
        return true;
    }
    // Gives the number of news received so far, without waiting.
    size_t Count()
    {
        std::lock_guard lock(mu);
        return states.size();
    }
};

// A shown window with a player, and streams opened into it by address.
class UrlPlayer {
public:
    // Init before CreatePlayer; the window is shown before the player is created on it.
    UrlPlayer()
    {
        QX_PLAYER_Init();
        window.resize(320, 180);
        window.show();
        player = QX_PLAYER_CreatePlayer(&window);
    }
    // Closes an open stream before the video decoder. Tests that close the stream themselves set
    // handle to 0 so that it is not closed twice.
    ~UrlPlayer()
    {
        if (handle > 0)
            QX_PLAYER_CloseUrl(handle);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
    }
    long Open(const std::string& url)
    {
        // &news is the callback's user pointer. The destructor body closes the stream before
        // members such as news are destroyed.
        handle = QX_PLAYER_OpenUrl(player, url.c_str(), &News::Callback, &news);
        return handle;
    }
    qxplayer::PlayerStats Stats() const
    {
        qxplayer::PlayerStats s;
        // The result of GetStats is ignored, so an unknown player gives a default PlayerStats.
        qxplayer::GetStats(player, s);
        return s;
    }
    // True once `n` pictures were decoded.
    bool Pictures(long n)
    {
        // Polls the stats until n pictures are decoded, giving up at the 30000 bound.
        return WaitFor([&] { return Stats().pictures >= n; }, 30000);
    }

    QWidget window;
    long player = 0;
    long handle = 0;
    News news;
};

// For each case, the device's counters are read before and after. Exactly one play must land on
// the expected transport, and the camera must stop streaming once the viewer closes.
TEST(RtspPlayer, CamsimPlaysOverTcpAndOverUdpWhenTcpIsRefused)
{
    camsim::Fleet fleet(RtspFleet("127.0.81.1"));
    ASSERT_EQ(fleet.Start(), "") << "seed " << fleet.Seed();
    const camsim::CameraSpec digestCam = fleet.Cameras()[0];
    struct Case {
        int device;
        int stream;
        bool login;
        bool udp;
        int width, height;
    };
    // Device numbers follow RtspFleet: 0 needs digest, 1 is plain, 3 refuses TCP.
    const Case cases[] = {
        {1, 1, false, false, 640, 360},
        {1, 0, false, false, 1280, 720},
        {0, 1, true, false, 640, 360},    // digest login with the camera's own credentials
        {3, 1, false, true, 640, 360},    // TCP refused: UDP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("device " + std::to_string(c.device) + " stream " + std::to_string(c.stream));
        // The fleet serves every case, so its counters add up across cases; only the difference
        // counts.
        const camsim::RtspCounts before = fleet.RtspCountsOf(c.device);
        UrlPlayer p;
        std::string url = fleet.RtspUri(c.device, c.stream);
        if (c.login)
            url = WithLogin(url, digestCam.loginUser + ":" + digestCam.loginPassword);
        ASSERT_GT(p.Open(url), 0);
        long state = 0, reason = 0;
        std::string text;
        ASSERT_TRUE(p.news.First(state, reason, text));
        ASSERT_EQ(state, QX_PLAYER_URL_OPENED) << text;
        ASSERT_TRUE(p.Pictures(10)) << "pictures " << p.Stats().pictures;
        EXPECT_EQ(p.Stats().width, c.width);
        EXPECT_EQ(p.Stats().height, c.height);
        const camsim::RtspCounts after = fleet.RtspCountsOf(c.device);
        EXPECT_EQ(after.udpPlays - before.udpPlays, c.udp ? 1 : 0);
        EXPECT_EQ(after.tcpPlays - before.tcpPlays, c.udp ? 0 : 1);
        if (c.udp) {
            EXPECT_GT(after.tcpRefusals, before.tcpRefusals);
        }
        // Closed here, and handle zeroed so the destructor does not close it again; the wait below
        // needs the close done first.
        QX_PLAYER_CloseUrl(p.handle);
        p.handle = 0;
        EXPECT_TRUE(WaitFor([&] { return fleet.RtspCountsOf(c.device).playing == 0; }, 10000))
            << "the camera still streams after the viewer closed";
    }
}

// Each failing address must give FAILED with the expected reason and a text containing the
// expected fragment. The password must never appear in that text.
TEST(RtspPlayer, FailuresSayWhyAndNeverShowThePassword)
{
    camsim::Fleet fleet(RtspFleet("127.0.81.11"));
    ASSERT_EQ(fleet.Start(), "") << "seed " << fleet.Seed();
    const camsim::CameraSpec cam = fleet.Cameras()[0];
    const std::string secret = "Secret-Pw-42";
    const std::string plain = fleet.RtspUri(1, 1);
    // Expected to have no listener, so connecting to it fails with UNREACHABLE.
    const int closedPort = rtsppeers::FreePort();
    struct Case {
        std::string url;
        long reason;
        const char* words;   // a part of the text
    };
    // Wrong password and no login are both refused; the last path segment replaced by "third" is
    // not found; the closed port is unreachable; an http address is a bad request.
    const Case cases[] = {
        {WithLogin(fleet.RtspUri(0, 1), cam.loginUser + ":" + secret), QX_PLAYER_URL_LOGIN_REFUSED, "用户名或密码"},
        {fleet.RtspUri(0, 1), QX_PLAYER_URL_LOGIN_REFUSED, "用户名或密码"},
        {plain.substr(0, plain.rfind('/')) + "/third", QX_PLAYER_URL_NOT_FOUND, "没有这个视频流"},
        {"rtsp://admin:" + secret + "@127.0.0.1:" + std::to_string(closedPort) + "/main", QX_PLAYER_URL_UNREACHABLE,
         "无法连接"},
        {"http://admin:" + secret + "@127.0.0.1/main", QX_PLAYER_URL_BAD_REQUEST, "地址无效"},
    };
    for (const Case& c : cases) {
        // The trace shows the masked address, so the secret stays out of test output too.
        SCOPED_TRACE(qxplayer::MaskUrlCredentials(c.url));
        UrlPlayer p;
        ASSERT_GT(p.Open(c.url), 0);
        long state = 0, reason = 0;
        std::string text;
        ASSERT_TRUE(p.news.First(state, reason, text));
        EXPECT_EQ(state, QX_PLAYER_URL_FAILED);
        EXPECT_EQ(reason, c.reason) << text;
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        // A failed opening decodes no pictures.
        EXPECT_EQ(p.Stats().pictures, 0);
    }
}

TEST(RtspPlayer, EveryWaitIsBounded)
{
    camsim::Fleet fleet(RtspFleet("127.0.81.21"));
    ASSERT_EQ(fleet.Start(), "") << "seed " << fleet.Seed();

    // A camera that never answers: the opening gives up at its limit and says so.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<qxplayer::RtspNews> seen;
    auto sink = [&](const qxplayer::RtspNews& n) {
        std::lock_guard lock(mu);
        seen.push_back(n);
        cv.notify_all();
    };
    {
        // An RtspSource used without a player, with both limits at 1500, reporting to sink. The
        // silent camera must yield NO_ANSWER.
        qxplayer::RtspSource silent(fleet.RtspUri(2, 1), qxplayer::RtspLimits{1500, 1500}, nullptr, sink);
        ASSERT_TRUE(silent.Start());
        // Declared after silent, so the lock is released before silent's destructor runs.
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !seen.empty(); }));
        EXPECT_EQ(seen[0].state, QX_PLAYER_URL_FAILED);
        EXPECT_EQ(seen[0].reason, QX_PLAYER_URL_NO_ANSWER) << seen[0].text;
    }

    // Closing a stream that is still opening returns, and nothing of it is told afterwards.
    {
        UrlPlayer p;
        ASSERT_GT(p.Open(fleet.RtspUri(2, 1)), 0);
        EXPECT_EQ(QX_PLAYER_CloseUrl(p.handle), 0);
        // A second close of the same handle returns -1.
        EXPECT_EQ(QX_PLAYER_CloseUrl(p.handle), -1);
        p.handle = 0;
        // Checked right after the close: the silent camera gave no news before it.
        EXPECT_EQ(p.news.Count(), 0u);
    }

    // A playing stream whose camera goes away ends with a reason.
    {
        UrlPlayer p;
        ASSERT_GT(p.Open(fleet.RtspUri(1, 1)), 0);
        long state = 0, reason = 0;
        std::string text;
        ASSERT_TRUE(p.news.First(state, reason, text));
        ASSERT_EQ(state, QX_PLAYER_URL_OPENED) << text;
        ASSERT_TRUE(p.Pictures(3));
        // Stopping the fleet ends the stream. The second news is ENDED with either reason,
        // depending on whether the close or the silence is seen first.
        fleet.Stop();
        ASSERT_TRUE(p.news.Second(state, reason, text));
        EXPECT_EQ(state, QX_PLAYER_URL_ENDED);
        EXPECT_TRUE(reason == QX_PLAYER_URL_CLOSED || reason == QX_PLAYER_URL_SILENT) << reason << " " << text;
    }
}

// A camera that opens a stream over TCP and then sends nothing: answers OPTIONS, DESCRIBE,
// SETUP and PLAY on one connection, then only reads until the viewer hangs up.
class MuteAfterPlay {
public:
    // Binds loopback with port 0, so the kernel picks a port, and reads it back. port stays 0 if
    // any step fails, and the serving thread starts regardless.
    MuteAfterPlay()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            port = ntohs(sa.sin_port);
        thread = std::thread([this] { Serve(); });
    }
    // join waits for Serve, which returns on no connection within 30 s, a hang-up, or 30 s of
    // quiet.
    ~MuteAfterPlay()
    {
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/live"; }

private:
    // Takes one connection only. Each complete request head in the buffer gets a 200 that echoes
    // its CSeq.
    void Serve()
    {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            return;
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                                "a=rtpmap:96 H264/90000\r\na=control:track0\r\n";
        std::string in;
        char buf[2048];
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 30000) <= 0)
                break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, size_t(n));
            // Handles every complete head in the buffer, so several requests arriving in one read
            // are all answered.
            for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
                const std::string head = in.substr(0, end);
                in.erase(0, end + 4);
                const size_t at = head.find("CSeq:");
                // The CSeq is read with atoi and printed back as a number, so "CSeq: 7" gives "7".
                // A head without a CSeq gets "0".
                const std::string cseq = at == std::string::npos ? "0" : std::to_string(std::atoi(head.c_str() + at + 5));
                std::string answer = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\nSession: 42\r\n";
                // rfind(x, 0) == 0 tests for a prefix. DESCRIBE gets an SDP with one H264 track
                // whose control is track0, under Url() followed by "/".
                if (head.rfind("DESCRIBE", 0) == 0)
                    answer += "Content-Type: application/sdp\r\nContent-Base: " + Url() + "/\r\nContent-Length: " +
                              std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
                else if (head.rfind("SETUP", 0) == 0)
                    answer += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
                else if (head.rfind("PLAY", 0) == 0 || head.rfind("OPTIONS", 0) == 0)
                    answer += "\r\n";
                else
                    continue;   // keep-alives go unanswered
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
        ::close(fd);
    }

    // port 0 means the bind, listen or getsockname failed.
    int listener = -1;
    int port = 0;
    std::thread thread;
};

TEST(RtspPlayer, AnOpenedStreamThatFallsSilentEnds)
{
    MuteAfterPlay camera;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<qxplayer::RtspNews> seen;
    // Limits of 8000 and 1000, with news collected under mu.
    qxplayer::RtspSource source(camera.Url(), qxplayer::RtspLimits{8000, 1000}, nullptr, [&](const qxplayer::RtspNews& n) {
        std::lock_guard lock(mu);
        seen.push_back(n);
        cv.notify_all();
    });
    ASSERT_TRUE(source.Start());
    // Declared after source, so it is released before source is destroyed.
    std::unique_lock lock(mu);
    // Stops waiting at two news, or at a first news that is not OPENED, so a failed opening shows
    // in the ASSERT below instead of a 30 s wait.
    const auto told = [&] { return seen.size() >= 2 || (!seen.empty() && seen[0].state != QX_PLAYER_URL_OPENED); };
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), told));
    ASSERT_EQ(seen[0].state, QX_PLAYER_URL_OPENED) << seen[0].text;
    EXPECT_EQ(seen[0].transport, "tcp");
    EXPECT_EQ(seen[1].state, QX_PLAYER_URL_ENDED);
    EXPECT_EQ(seen[1].reason, QX_PLAYER_URL_SILENT) << seen[1].text;
}

// Everything from the scheme to the last "@" of the host part becomes "***", even a password
// containing "@". An "@" in the query is left as is, and an address with no login, or an empty
// one, is unchanged.
TEST(RtspPlayer, CredentialsAreMaskedInAddresses)
{
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://admin:pw@127.0.0.1:554/main", "rtsp://***@127.0.0.1:554/main"},
        {"rtsp://admin@127.0.0.1/main", "rtsp://***@127.0.0.1/main"},
        {"rtsp://a:p@ss@127.0.0.1/x", "rtsp://***@127.0.0.1/x"},
        {"rtsp://127.0.0.1:554/main?user=a@b", "rtsp://127.0.0.1:554/main?user=a@b"},
        {"rtsp://127.0.0.1", "rtsp://127.0.0.1"},
        {"", ""},
    };
    for (const auto& [url, masked] : cases)
        EXPECT_EQ(qxplayer::MaskUrlCredentials(url), masked) << url;
}

TEST(RtspPeers, GStreamersServerWithDigestLogin)
{
    TempDir dir;
    rtsppeers::GstServer server;
    // Skipped, with the server's reason, when the server cannot be started here.
    if (!server.Start(dir.path(), "viewer", "Pw-77"))
        GTEST_SKIP() << server.why;
    {
        UrlPlayer p;
        ASSERT_GT(p.Open(server.Url("viewer:Pw-77")), 0);
        long state = 0, reason = 0;
        std::string text;
        ASSERT_TRUE(p.news.First(state, reason, text));
        ASSERT_EQ(state, QX_PLAYER_URL_OPENED) << text;
        ASSERT_TRUE(p.Pictures(10));
        EXPECT_EQ(p.Stats().width, 320);
        EXPECT_EQ(p.Stats().height, 240);
    }
    {
        // A wrong password is refused as a login failure, and it is not echoed in the text.
        UrlPlayer p;
        ASSERT_GT(p.Open(server.Url("viewer:wrong-pw")), 0);
        long state = 0, reason = 0;
        std::string text;
        ASSERT_TRUE(p.news.First(state, reason, text));
        EXPECT_EQ(state, QX_PLAYER_URL_FAILED);
        EXPECT_EQ(reason, QX_PLAYER_URL_LOGIN_REFUSED) << text;
        EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;
    }
}

TEST(RtspPeers, UdpOnlyServerThatAnswers400ToTcp)
{
    TempDir dir;
    rtsppeers::UdpOnlyServer server;
    if (!server.Start(dir.path()))
        GTEST_SKIP() << server.why;
    // The stream exists once ffmpeg has published it: until then the server says 404.
    for (int attempt = 0; attempt < 60; ++attempt) {
        // A fresh player each attempt, so each failed stream is closed by its destructor.
        UrlPlayer p;
        ASSERT_GT(p.Open(server.Url()), 0);
        long state = 0, reason = 0;
        std::string text;
        ASSERT_TRUE(p.news.First(state, reason, text));
        if (state == QX_PLAYER_URL_FAILED && reason == QX_PLAYER_URL_NOT_FOUND) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            continue;
        }
        ASSERT_EQ(state, QX_PLAYER_URL_OPENED) << text << "\n" << server.source.Errors();
        ASSERT_TRUE(p.Pictures(10));
        EXPECT_EQ(p.Stats().width, 320);
        EXPECT_EQ(p.Stats().height, 240);
        return;
    }
    // Reached only when every attempt was NOT_FOUND.
    FAIL() << "ffmpeg never published its stream: " << server.source.Errors();
}

}  // namespace
