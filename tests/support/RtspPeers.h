#pragma once
// Independent RTSP peers for the RTSP tests and benchmark, each a child process on loopback:
// GStreamer's RTSP server (Debian's python3 with gi), Debian's Perl RTSP server (UDP only)
// fed by the ffmpeg command line, and free loopback ports for them.

#include "support/Process.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef KESTREL_RTSP_PEERS_DIR
#error "KESTREL_RTSP_PEERS_DIR names the folder of the peer scripts"
#endif

namespace rtsppeers {

// A free loopback port of `type` (SOCK_STREAM, SOCK_DGRAM) at the moment of asking; 0 when
// none could be had.
inline int FreePort(int type = SOCK_STREAM)
{
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

// The path of a peer's script in the RTSP tests' folder.
inline std::string PeerScript(const std::string& name)
{
    return std::filesystem::path(KESTREL_RTSP_PEERS_DIR) / name;
}

// A child process ended (SIGTERM, then waited for) when this goes.
class Peer {
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { End(); }

    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
               const std::string& name)
    {
        child = testsupport::StartProcess(program, args, folder + "/" + name + "-out", folder + "/" + name + "-err");
        return child.pid > 0;
    }
    // The rest of the first output line that starts with `prefix`; empty when none came within
    // `waitMs` or the child ended.
    std::string WaitLine(const std::string& prefix, int waitMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < until && child.pid > 0) {
            std::istringstream lines(testsupport::ReadFile(child.outPath));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(prefix, 0) == 0)
                    return line.substr(prefix.size()) + (line.size() == prefix.size() ? "-" : "");
            int status = 0;
            if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
                child.pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    std::string Errors() const { return testsupport::ReadFile(child.errPath); }
    void End()
    {
        if (child.pid <= 0)
            return;
        ::kill(child.pid, SIGTERM);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        child.pid = -1;
    }

    testsupport::Child child;
};

// GStreamer's RTSP server with a live 320x240 H.264 picture at "rtsp://127.0.0.1:PORT/live";
// digest login when `user` is not empty. `why` says why it did not start.
struct GstServer {
    bool Start(const std::string& folder, const std::string& user = {}, const std::string& password = {})
    {
        std::vector<std::string> args{PeerScript("gst_rtsp_server.py")};
        if (!user.empty()) {
            args.push_back(user);
            args.push_back(password);
        }
        if (!peer.Start("/usr/bin/python3", args, folder, "gst-rtsp")) {
            why = "/usr/bin/python3 cannot be started";
            return false;
        }
        const std::string p = peer.WaitLine("port ", 20000);
        port = std::atoi(p.c_str());
        if (port <= 0)
            why = "GStreamer's RTSP server did not start: " + peer.Errors();
        return port > 0;
    }
    std::string Url(const std::string& login = {}) const
    {
        return "rtsp://" + (login.empty() ? std::string() : login + "@") + "127.0.0.1:" + std::to_string(port) + "/live";
    }
    Peer peer;
    int port = 0;
    std::string why;
};

// Debian's Perl RTSP server, which sends RTP over UDP only and answers TCP with 400, with
// ffmpeg publishing a live 320x240 H.264 picture to it at "/live".
struct UdpOnlyServer {
    bool Start(const std::string& folder)
    {
        clientPort = FreePort();
        const int sourcePort = FreePort();
        const int rtpPort = FreePort(SOCK_DGRAM) & ~1;
        if (clientPort <= 0 || sourcePort <= 0 || rtpPort <= 0) {
            why = "no free loopback ports";
            return false;
        }
        if (!server.Start("/usr/bin/perl",
                          {PeerScript("udp_only_rtsp_server.pl"), std::to_string(clientPort),
                           std::to_string(sourcePort), std::to_string(rtpPort)},
                          folder, "perl-rtsp") ||
            server.WaitLine("ready", 20000).empty()) {
            why = "Debian's Perl RTSP server did not start: " + server.Errors();
            return false;
        }
        if (!source.Start("/usr/bin/ffmpeg",
                          {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-c:v",
                           "libx264", "-tune", "zerolatency", "-preset", "ultrafast", "-g", "25", "-f", "rtsp",
                           "rtsp://127.0.0.1:" + std::to_string(sourcePort) + "/live"},
                          folder, "ffmpeg-source")) {
            why = "ffmpeg cannot be started";
            return false;
        }
        return true;
    }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(clientPort) + "/live"; }
    Peer server, source;
    int clientPort = 0;
    std::string why;
};

}  // namespace rtsppeers
