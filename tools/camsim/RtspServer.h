// The simulated cameras' RTSP face: an RTSP/1.0 server per device on the device's own
// loopback address, sending the same H.264 loop its SDK streams carry as RTP (RFC 6184:
// single NAL units and FU-A fragments, 90 kHz timestamps), over TCP interleaved or UDP to
// the viewer's own loopback ports.
//
// Streams: "rtsp://ADDRESS:PORT/main" (1280x720) and ".../sub" (640x360), one video track
// each ("trackID=0"). Methods: OPTIONS, DESCRIBE (SDP with the parameter sets), SETUP, PLAY,
// TEARDOWN, GET_PARAMETER and SET_PARAMETER (keep-alive). A device with digest login asks
// every request but OPTIONS for HTTP digest (MD5) with its login.
//
// Bounds: a request head of 8 KiB and a body of 4 KiB (larger: the connection is closed),
// kMaxRtspConnections connections per device (more are answered 503 and closed), a viewer
// that takes no RTP for 2 s is dropped, a connection without a request for 60 s (and not
// playing over TCP) is closed.
#ifndef KESTREL_CAMSIM_RTSP_SERVER_H
#define KESTREL_CAMSIM_RTSP_SERVER_H

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

inline constexpr int kMaxRtspConnections = 4;

struct RtspDevice {
    std::string serial;        // whose picture loop is sent
    std::string address;       // numeric loopback address to listen on
    int port = 0;              // 0: ephemeral; the bound port after Start
    std::string user;          // the login digest asks for
    std::string password;
    bool digest = false;       // every request but OPTIONS needs digest login
    bool refuseTcp = false;    // SETUP over TCP is answered 461 (Unsupported Transport)
    bool silent = false;       // requests are read and never answered
};

// What one device's RTSP face has seen, for checks.
struct RtspCounts {
    int playing = 0;           // streams sending RTP now
    int tcpPlays = 0;          // PLAYs answered, by transport
    int udpPlays = 0;
    int tcpRefusals = 0;       // SETUPs over TCP refused (refuseTcp)
    int loginRefusals = 0;     // requests answered 401
};

class RtspServer {
public:
    RtspServer();
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    // Listens for every device (its port filled in) and serves on threads of its own.
    // Empty string on success, else why (nothing keeps running then).
    std::string Start(std::vector<RtspDevice>& devices);
    // Ends every connection and joins the threads; idempotent.
    void Stop();
    RtspCounts Counts(int device) const;

    struct Device;   // a device's listener, settings and counts

private:
    void AcceptLoop();
    void Reap();

    std::vector<std::unique_ptr<Device>> devices;
    std::atomic<bool> stop{false};
    std::thread acceptor;
    std::mutex mu;
    struct Conn {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Conn> conns;   // under mu
};

// The RTP payload of one Annex B access unit: each NAL unit as a single packet when it fits
// `mtu` bytes, else FU-A fragments of at most `mtu` bytes.
std::vector<std::string> PacketizeH264(const std::string& annexB, size_t mtu);

}  // namespace camsim

#endif
