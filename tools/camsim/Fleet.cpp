/*
 * Runs a fleet of simulated cameras on loopback addresses. One UDP socket answers discovery
 * probes; each camera has a TCP control listener whose connections get a login challenge, then
 * control answers, firmware uploads checked by FirmwareCheck, pings or a stream hand-over. One I/O
 * thread in Loop serves all sockets and timers, told apart by epoll keys; Conn state lives only on
 * that thread, while camera state, counters and options sit under mu for API threads. API calls
 * that touch connections go through OnIo, which posts to the loop and waits.
 */
#include "camsim/Fleet.h"

#include "camsim/FirmwareImage.h"
#include "camsim/MediaServer.h"
#include "camsim/OnvifFace.h"

#include "sdk/QxNetSdk.h"   // the command numbers the cameras answer
#include "sdk/wire/Connection.h"
#include "sdk/wire/EventLoop.h"
#include "sdk/wire/Posix.h"
#include "sdk/wire/Wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>

namespace camsim {

using sdkwire::Fd;
using sdkwire::MsgType;
using Clock = std::chrono::steady_clock;

namespace {

// epoll keys: the kind in the top byte, an index or connection id below.
enum KeyKind : uint64_t { kWake = 1, kDiscovery = 2, kListener = 3, kConn = 4 };
// The id must fit in the low 56 bits; Loop masks it back out, so Key(kConn, 5) is
// 0x0400000000000005 and yields kind 4, id 5.
uint64_t Key(KeyKind kind, uint64_t id) { return (uint64_t(kind) << 56) | id; }

// One accepted control connection, owned by the conns map and used only on the I/O thread; its
// camera index never changes.
struct Conn {
    uint64_t id = 0;
    int camera = -1;
    sdkwire::Connection link;
    // A frame larger than kMaxControlPayload puts the reader into its failed state, and OnConn
    // then closes the connection.
    sdkwire::FrameReader reader{sdkwire::kMaxControlPayload};
    bool loggedIn = false;
    bool neverReads = false;     // logged in as a never-reads device: no more reading
    bool stalled = false;        // a stalling upload: no more reading, 5% now and then
    bool unanswered = false;     // a stream request a silent-streams device never answers
    // Cleared after the first proof, so one challenge allows one login attempt; it is also handed
    // to the media server when the connection opens a stream.
    std::string nonce;           // this connection's login challenge
    std::string localAddress;    // "a.b.c.d:port" the client reached: part of the login proof
    // Firmware upload in progress on this session.
    enum class Upload { None, Receiving, Failed } upload = Upload::None;
    // Set from UpgradeBegin; Feed is given only chunks that start at uploadReceived and stay
    // within this size.
    uint64_t uploadTotal = 0;
    uint64_t uploadReceived = 0;
    int uploadPercent = 0;
    // Non-null only while an upload is Receiving; every path that ends or refuses an upload resets
    // it.
    std::unique_ptr<FirmwareCheck> check;
};

// A camera as the fleet runs it; its counters are read by the Fleet getters under mu.
struct CameraState {
    CameraSpec spec;
    Fd listener;
    bool reachable = true;
    int loginAttempts = 0;
    int loginsAccepted = 0;
    int controlRequests = 0;
    int upgradesAccepted = 0;
    int upgradesRefused = 0;
    int sessionsEnded = 0;
    long long upgradeBytes = 0;
    std::string nextFirmware;    // version of the accepted image, in force after the restart
    // Until this moment the camera answers no probes and new connections are closed on accept; the
    // ONVIF face also sees it as down.
    Clock::time_point rebootUntil{};
};

enum class TimerKind { Send, Drop, Move, Reboot, Flood, StallStatus };

// A never-reads device sends this many bytes of pings per flood tick, when its socket takes them.
constexpr size_t kFloodBytes = 64 * 1024;
// Both the first flood after login and each later one wait this long.
constexpr auto kFloodTick = std::chrono::milliseconds(2);

// Replaces the value of the attribute Firmware="..." in a 4G answer, if it has one.
void SetFirmwareAttribute(std::string& answer, const std::string& version)
{
    // The leading space keeps a longer attribute name that ends in Firmware from matching.
    const std::string key = " Firmware=\"";
    size_t at = answer.find(key);
    if (at == std::string::npos)
        return;
    at += key.size();
    size_t end = answer.find('"', at);
    // An attribute without a closing quote leaves the answer unchanged.
    if (end != std::string::npos)
        answer.replace(at, end - at, version);
}

// Which fields count depends on kind: conn for Send, Drop, Flood and StallStatus, camera for Move
// and Reboot, bytes only for Send.
struct Timer {
    Clock::time_point when;
    TimerKind kind;
    uint64_t conn;       // Send, Drop
    int camera;          // Move
    std::shared_ptr<std::vector<uint8_t>> bytes;  // Send
};

uint32_t NextAddress(uint32_t addressBE)
{
    uint32_t a = ntohl(addressBE);
    do {
        ++a;
    } while ((a & 0xFF) == 0 || (a & 0xFF) == 255);
    return htonl(a);
}

}  // namespace

// Everything behind Fleet; the comments on its field groups say which thread or lock each group
// needs.
struct Fleet::Impl {
    FleetOptions options;
    uint64_t seed = 0;

    // Shared with API threads (under mu).
    mutable std::mutex mu;
    std::vector<CameraState> cams;
    int probesAnswered = 0;
    int discoveryPort = 0;
    uint32_t nextFreeAddress = 0;
    // Incremented on an accepted login and decremented only when a logged-in Conn closes, so it
    // counts live sessions per camera.
    std::unordered_map<int, int> openSessions;   // camera -> logged-in sessions
    std::unordered_map<int, int> unansweredStreams;   // camera -> silent stream requests open
    // Keeps growing across probes, so every probe's flood answers name serial numbers not handed
    // out before.
    uint64_t floodSerial = 0;                    // serials handed out by the flood so far

    // Set at Start.
    sdkwire::EventLoop loop;
    Fd discovery;
    std::thread thread;

    // I/O thread only.
    std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns;
    uint64_t nextConnId = 1;
    sdkwire::TimerHeap<Timer> timers;
    std::mt19937_64 rng;

    // Live streams, each on its own thread.
    MediaServer media;
    // RTSP faces: the server, and which device each of its entries is.
    RtspServer rtsp;
    // Filled by StartRtsp; a -1 entry makes RtspUri and RtspCountsOf return empty results for that
    // device.
    std::vector<int> rtspIndex;   // fleet index -> RTSP server device, -1: none (under mu)

    // The ONVIF face of the devices that have one (null when none has).
    std::unique_ptr<OnvifFace> onvif;
    StreamUriFn streamUri;   // under mu

    // The device as the ONVIF face sees it; false while it restarts or is unreachable.
    bool OnvifDevice(int i, CameraSpec& spec)
    {
        // Called from the ONVIF face's threads, so the spec is copied out under the lock rather
        // than referenced.
        std::lock_guard lock(mu);
        if (i < 0 || size_t(i) >= cams.size())
            return false;
        const CameraState& c = cams[size_t(i)];
        spec = c.spec;
        return c.reachable && Clock::now() >= c.rebootUntil;
    }

    // A reboot, or an accepted image (version set) as over the maker's protocol: the device
    // goes down at once and comes back after rebootMs running the image's version.
    void OnvifRestart(int i, const std::string& version)
    {
        {
            std::lock_guard lock(mu);
            if (i < 0 || size_t(i) >= cams.size())
                return;
            CameraState& cam = cams[size_t(i)];
            // An empty version is a plain reboot: no counter changes and no new firmware.
            if (!version.empty()) {
                ++cam.upgradesAccepted;
                if (!cam.spec.upgradeKeepsVersion)
                    cam.nextFirmware = version;
            }
            cam.rebootUntil = Clock::now() + std::chrono::milliseconds(options.rebootMs);
        }
        // timers belongs to the I/O thread, so the push is posted; the Reboot timer then closes
        // the camera's sessions, restarts the down window and applies nextFirmware.
        Post([this, i] { timers.Push(Timer{Clock::now(), TimerKind::Reboot, 0, i, {}}); });
    }

    std::string OnvifStreamUri(int i, OnvifStream stream)
    {
        // The callback and the address are copied under mu and used after unlocking, so a callback
        // that takes mu itself does not deadlock.
        StreamUriFn fn;
        std::string address;
        int port = 554;  // a device without an RTSP face of its own names the standard port
        {
            std::lock_guard lock(mu);
            fn = streamUri;
            if (i >= 0 && size_t(i) < cams.size()) {
                address = cams[size_t(i)].spec.ipAddress;
                if (size_t(i) < rtspIndex.size() && rtspIndex[size_t(i)] >= 0)
                    port = cams[size_t(i)].spec.rtspPort;
            }
        }
        if (fn)
            return fn(i, stream);
        return "rtsp://" + address + ":" + std::to_string(port) + "/" + (stream == OnvifStream::Main ? "main" : "sub");
    }

    void Post(std::function<void()> fn) { loop.Post(std::move(fn)); }

    // Starts the RTSP faces of the devices that have one, on their addresses.
    std::string StartRtsp()
    {
        // The position in this list becomes the RTSP server's device number stored in rtspIndex.
        std::vector<RtspDevice> list;
        std::lock_guard lock(mu);
        rtspIndex.assign(cams.size(), -1);
        for (size_t i = 0; i < cams.size(); ++i) {
            const CameraSpec& c = cams[i].spec;
            if (!c.rtsp)
                continue;
            rtspIndex[i] = int(list.size());
            list.push_back(RtspDevice{c.serialNo, c.ipAddress, c.rtspPort, c.loginUser, c.loginPassword, c.rtspDigest,
                                      c.rtspRefusesTcp, c.rtspSilent});
        }
        if (list.empty())
            return {};
        if (std::string err = rtsp.Start(list); !err.empty())
            return err;
        // The port each entry holds after rtsp.Start is copied back into the spec, so RtspUri and
        // OnvifStreamUri name the port actually served.
        for (size_t i = 0; i < cams.size(); ++i)
            if (rtspIndex[i] >= 0)
                cams[i].spec.rtspPort = list[size_t(rtspIndex[i])].port;
        return {};
    }

    // Binds the control listener of camera `i` at its address; called under mu.
    std::string Listen(int i)
    {
        // Called under mu, from Start for every camera and from Move for one.
        CameraState& c = cams[size_t(i)];
        uint32_t address = 0;
        if (!sdkwire::ParseIPv4(c.spec.ipAddress, address))
            return "bad camera address " + c.spec.ipAddress;
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid())
            return std::string("socket: ") + std::strerror(errno);
        int one = 1;
        // SO_REUSEADDR lets the port be bound again while connections from an earlier listener on
        // it are still closing.
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address;
        // Every camera uses the same controlPort and is told apart by address; with port 0 the
        // kernel picks a port per camera, read back by getsockname below.
        sa.sin_port = htons(uint16_t(options.controlPort));
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 64) != 0)
            return "cannot listen on " + c.spec.ipAddress + ": " + std::strerror(errno);
        socklen_t len = sizeof sa;
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
        c.spec.port = ntohs(sa.sin_port);
        // Control and media share one port: a stream is opened by StreamOpen on a connection to
        // this listener.
        c.spec.mediaPort = c.spec.port;
        // On any failure fd is closed as it leaves scope and c.listener keeps its previous value,
        // which Move relies on to restore the old listener.
        if (!loop.Add(fd.get(), Key(kListener, uint64_t(i)), EPOLLIN))
            return "cannot watch the listener of " + c.spec.ipAddress + ": " + std::strerror(errno);
        c.listener = std::move(fd);
        return {};
    }

    // ---- discovery -----------------------------------------------------------

    void ReadProbes()
    {
        // Each datagram is decoded on its own; anything that is not a well-formed Probe is dropped
        // without an answer.
        sdkwire::ReceiveDatagrams(discovery.get(), [this](std::span<const uint8_t> bytes, const sockaddr_in& from) {
            auto r = sdkwire::DecodeFrame(bytes, sdkwire::kMaxDatagram);
            if (r.status != sdkwire::DecodeStatus::Ok || r.frame.type != MsgType::Probe)
                return;
            sdkwire::Probe probe;
            std::string error;
            if (!sdkwire::Decode(r.frame.payload, probe, error))
                return;
            AnswerProbe(probe, from);
        });
    }

    void AnswerProbe(const sdkwire::Probe& probe, const sockaddr_in& to)
    {
        // Answers are built under mu and sent after unlocking, because the paced send loop below
        // sleeps.
        std::vector<std::vector<uint8_t>> answers;
        {
            std::lock_guard lock(mu);
            ++probesAnswered;
            const auto now = Clock::now();
            for (const CameraState& c : cams) {
                // Unreachable, restarting and non-maker-protocol cameras stay silent, so they drop
                // out of discovery.
                if (!c.reachable || now < c.rebootUntil || !c.spec.makerProtocol)
                    continue;
                sdkwire::SearchAnswer a;
                a.searchId = probe.searchId;
                a.serialNo = c.spec.serialNo;
                a.p2pId = c.spec.p2pId;
                a.deviceType = c.spec.deviceType;
                a.uuid = c.spec.uuid;
                a.userName = c.spec.entryUser;
                a.password = c.spec.entryPassword;
                a.ipAddress = c.spec.ipAddress;
                a.port = c.spec.port;
                a.mediaPort = c.spec.mediaPort;
                answers.push_back(sdkwire::MakeFrame(MsgType::SearchAnswer, 0, a));
            }
            // Devices never seen before, each at an address where nothing listens.
            for (int k = 0; k < options.floodSerials; ++k) {
                sdkwire::SearchAnswer a;
                a.searchId = probe.searchId;
                a.serialNo = "FLOOD" + std::to_string(++floodSerial);
                a.deviceType = "NVS-IPCAM-FLOOD";
                a.userName = "admin";
                a.ipAddress = options.discoveryAddress;
                a.port = 1;
                a.mediaPort = 1;
                answers.push_back(sdkwire::MakeFrame(MsgType::SearchAnswer, 0, a));
            }
        }
        // Loopback drops datagrams that do not fit the receiver's buffer: pace the burst.
        int sent = 0;
        for (const auto& frame : answers) {
            ::sendto(discovery.get(), frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            // Sleeps 1 ms after every 64 datagrams: 200 answers wait 3 ms in all.
            if (++sent % 64 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // ---- control sessions --------------------------------------------------------

    void Accept(int camera)
    {
        // Listener and verdict are read once under mu; every connection accepted in this call gets
        // the same verdict.
        int listenFd;
        bool reachable;
        {
            std::lock_guard lock(mu);
            if (camera < 0 || size_t(camera) >= cams.size() || !cams[size_t(camera)].listener.valid())
                return;
            listenFd = cams[size_t(camera)].listener.get();
            reachable = cams[size_t(camera)].reachable && Clock::now() >= cams[size_t(camera)].rebootUntil &&
                        cams[size_t(camera)].spec.makerProtocol;
        }
        for (;;) {
            // Drains the backlog until accept4 fails, which on the non-blocking listener includes
            // there being nothing left to take.
            Fd fd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd.valid())
                return;
            // fd closes as it goes out of scope, so the client sees its connection end at once.
            if (!reachable)
                continue;  // closed at once
            int one = 1;
            setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_unique<Conn>();
            conn->id = nextConnId++;
            conn->camera = camera;
            // Open registers the socket with the loop under this connection's key; on failure conn
            // is destroyed and the socket with it.
            if (!conn->link.Open(loop, std::move(fd), Key(kConn, conn->id)))
                continue;
            sockaddr_in local{};
            socklen_t localLen = sizeof local;
            if (::getsockname(conn->link.Socket().get(), reinterpret_cast<sockaddr*>(&local), &localLen) != 0)
                continue;
            conn->localAddress = sdkwire::FormatIPv4(local.sin_addr.s_addr) + ":" + std::to_string(ntohs(local.sin_port));
            conn->nonce = sdkwire::NewLoginNonce();
            sdkwire::LoginChallenge challenge;
            challenge.nonce = conn->nonce;
            {
                std::lock_guard lock(mu);
                challenge.serialNo = cams[size_t(camera)].spec.serialNo;
            }
            // The reference is taken before conn is moved into the map; the unique_ptr keeps the
            // Conn at the same address afterwards.
            Conn& ref = *conn;
            conns.emplace(conn->id, std::move(conn));
            // The device speaks first: the challenge its client must answer.
            Send(ref, sdkwire::MakeFrame(MsgType::LoginChallenge, 0, challenge));
        }
    }

    // Counters are updated before erase, since they read the Conn's flags; an unknown id does
    // nothing.
    void Close(uint64_t id)
    {
        auto it = conns.find(id);
        if (it == conns.end())
            return;
        if (it->second->loggedIn) {
            std::lock_guard lock(mu);
            // sessionsEnded counts only ended sessions of never-reads devices.
            --openSessions[it->second->camera];
            if (it->second->neverReads)
                ++cams[size_t(it->second->camera)].sessionsEnded;
        }
        if (it->second->unanswered) {
            std::lock_guard lock(mu);
            --unansweredStreams[it->second->camera];
        }
        conns.erase(it);
    }

    // Ids are gathered first because Close erases from conns while the loop would still be walking
    // it.
    void CloseCamera(int camera)
    {
        std::vector<uint64_t> ids;
        for (auto& [id, c] : conns)
            if (c->camera == camera)
                ids.push_back(id);
        for (uint64_t id : ids)
            Close(id);
        // The camera's media streams end together with its control sessions.
        media.CloseCamera(camera);
    }

    void Send(Conn& c, const std::vector<uint8_t>& frame)
    {
        c.link.Queue(frame);
        Flush(c);
    }

    // A failed send is left to the reader, which sees the error and closes.
    void Flush(Conn& c) { c.link.Flush(); }

    // Output is flushed first, so queued frames still leave even when the read side then closes
    // the connection.
    void OnConn(uint64_t id, uint32_t events)
    {
        auto it = conns.find(id);
        if (it == conns.end())
            return;
        Conn& c = *it->second;
        if (events & EPOLLOUT)
            Flush(c);
        // Never-reads and stalled connections have reading turned off, so only hang-up and error
        // events still matter for them.
        if (c.neverReads || c.stalled) {
            // It reads nothing, so it only learns of the end of the connection.
            if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                Close(id);
            return;
        }
        if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
            return;
        bool bad = false;
        // Returning false from the callback stops ReceiveAll; it stops as soon as a frame turns
        // the connection never-reads or stalled, leaving later bytes unread in the socket.
        sdkwire::IoStatus status = sdkwire::ReceiveAll(c.link.Socket(), [&](const uint8_t* data, size_t size) {
            c.reader.Feed(data, size);
            while (auto frame = c.reader.Next()) {
                if (!HandleFrame(c, *frame)) {
                    bad = true;
                    return false;
                }
                if (c.neverReads || c.stalled)
                    return false;
            }
            // A reader that failed on an oversized or malformed frame closes the connection.
            bad = c.reader.failed();
            return !bad;
        });
        // Reading is switched off so epoll stops reporting input that no one will consume.
        if ((c.neverReads || c.stalled) && !bad && status != sdkwire::IoStatus::Failed) {
            c.link.SetReading(false);
            return;
        }
        if (bad || status == sdkwire::IoStatus::Failed)
            Close(id);
    }

    // False: close the connection.
    bool HandleFrame(Conn& c, const sdkwire::Frame& f)
    {
        std::string error;
        switch (f.type) {
        case MsgType::LoginProof: {
            // A clear-text LoginRequest is not understood: it closes the session (default).
            sdkwire::LoginProof req;
            // A proof needs a pending challenge and no earlier login on this connection.
            if (c.loggedIn || c.nonce.empty() || !sdkwire::Decode(f.payload, req, error))
                return false;
            bool ok, raw, neverReads;
            {
                std::lock_guard lock(mu);
                CameraState& cam = cams[size_t(c.camera)];
                ++cam.loginAttempts;
                // The proof must be made for this device: its nonce, its serial number and the
                // address the client reached. One made for another device (a relay) fails.
                ok = req.user == cam.spec.loginUser &&
                     sdkwire::LoginProofMatches(
                         sdkwire::LoginProofOf(cam.spec.loginPassword,
                                               sdkwire::LoginBinding{c.nonce, req.clientNonce, cam.spec.serialNo,
                                                                     c.localAddress, req.user}),
                         req.proof);
                raw = cam.spec.rawEvent23;
                neverReads = cam.spec.neverReads;
                if (ok) {
                    ++cam.loginsAccepted;
                    // Only an accepted login opens a session; Close later decrements this count.
                    ++openSessions[c.camera];
                }
            }
            sdkwire::LoginResult result;
            result.code = ok ? sdkwire::LoginCode::Ok : sdkwire::LoginCode::BadCredentials;
            result.message = ok ? "" : "user name or password is wrong";
            Send(c, sdkwire::MakeFrame(MsgType::LoginResult, f.seq, result));
            // One proof per challenge: a second try needs a new connection.
            c.nonce.clear();
            if (!ok)
                return true;  // the client closes
            c.loggedIn = true;
            if (neverReads) {
                c.neverReads = true;
                // A never-reads session skips the raw event and drop timer; its flood starts one
                // tick after login.
                timers.Push(Timer{Clock::now() + kFloodTick, TimerKind::Flood, c.id, -1, {}});
                return true;
            }
            if (raw) {
                sdkwire::Event ev;
                ev.event = 23;
                // 168 bytes whose values are their own index, except every seventh one (0, 7, …,
                // 161), which is NUL: 24 NULs in all.
                for (int i = 0; i < 168; ++i)
                    ev.data.push_back(char(i % 7 == 0 ? 0 : i));  // raw bytes, NULs included
                Send(c, sdkwire::MakeFrame(MsgType::Event, 0, ev));
            }
            int dropMin, dropMax;
            {
                std::lock_guard lock(mu);
                dropMin = options.dropMinMs;
                dropMax = options.dropMaxMs;
            }
            if (dropMax > 0) {
                // The delay is uniform in [max(1, min), max(that, max)]: min 0 and max 500 give 1
                // to 500 ms, and a min above max collapses to min alone.
                std::uniform_int_distribution<int> d(std::max(1, dropMin), std::max(std::max(1, dropMin), dropMax));
                timers.Push(Timer{Clock::now() + std::chrono::milliseconds(d(rng)), TimerKind::Drop, c.id, -1, {}});
            }
            return true;
        }
        case MsgType::ControlRequest: {
            sdkwire::ControlRequest req;
            if (!c.loggedIn || !sdkwire::Decode(f.payload, req, error))
                return false;
            sdkwire::ControlAnswer answer;
            answer.command = req.command;
            int delay = 0;
            bool twice = false;
            {
                std::lock_guard lock(mu);
                CameraState& cam = cams[size_t(c.camera)];
                // Only the 4G status command gets text and counts as a control request; any other
                // command is answered with its number and empty text, at once and once.
                if (req.command == CMD_NETWORK_4G_STATUS) {
                    ++cam.controlRequests;
                    answer.text = cam.spec.answer;
                    delay = cam.spec.answerDelayMs;
                    twice = cam.spec.duplicateAnswer;
                }
            }
            // Shared so a delayed send and its duplicate reuse one encoded frame until both timers
            // have fired.
            auto frame = std::make_shared<std::vector<uint8_t>>(sdkwire::MakeFrame(MsgType::ControlAnswer, f.seq, answer));
            // A duplicate answer sends the same frame, same sequence number, twice.
            for (int k = 0; k < (twice ? 2 : 1); ++k) {
                if (delay > 0)
                    timers.Push(Timer{Clock::now() + std::chrono::milliseconds(delay), TimerKind::Send, c.id, -1, frame});
                else
                    Send(c, *frame);
            }
            return true;
        }
        case MsgType::UpgradeBegin: {
            sdkwire::UpgradeBegin begin;
            // A second UpgradeBegin during a Receiving upload closes the connection; one after a
            // finished or refused upload starts afresh.
            if (!c.loggedIn || c.upload == Conn::Upload::Receiving || !sdkwire::Decode(f.payload, begin, error))
                return false;
            c.upload = Conn::Upload::Receiving;
            c.uploadTotal = begin.totalSize;
            c.uploadReceived = 0;
            c.uploadPercent = 0;
            c.check.reset();
            bool refuse, saysOnline;
            long long limit;
            {
                std::lock_guard lock(mu);
                refuse = cams[size_t(c.camera)].spec.upgradeRefused;
                saysOnline = cams[size_t(c.camera)].spec.upgradeSaysOnline;
                limit = options.maxFirmwareBytes;
            }
            // The online event goes out before any refusal, so even a refused upload sees it.
            if (saysOnline)
                Send(c, sdkwire::MakeFrame(MsgType::Event, 0, sdkwire::Event{QX_EVENT_ONLINE, ""}));
            if (refuse)
                return UploadFailed(c, "the device refuses firmware uploads");
            // Fewer than 96 bytes cannot hold a header and a checksum.
            if (begin.totalSize < kMinFirmwareImage)
                return UploadFailed(c, "not a firmware image (too short)");
            if (begin.totalSize > uint64_t(limit))
                return UploadFailed(c, "the image is larger than " + std::to_string(limit) + " bytes");
            // The check exists only once every refusal above has passed.
            c.check = std::make_unique<FirmwareCheck>(begin.totalSize);
            // Status 0% with result -1 tells the client the upload has begun.
            SendStatus(c, 0, -1, "");
            return true;
        }
        case MsgType::UpgradeChunk: {
            sdkwire::UpgradeChunk chunk;
            if (!c.loggedIn || c.upload == Conn::Upload::None || !sdkwire::Decode(f.payload, chunk, error))
                return false;
            if (c.upload == Conn::Upload::Failed)
                return true;  // the rest of a refused upload is ignored
            // Chunks must arrive in order with no gap or overlap and stay within the announced
            // size.
            if (chunk.offset != c.uploadReceived || c.uploadTotal - c.uploadReceived < chunk.data.size())
                return UploadFailed(c, "firmware chunk out of place");
            // Feed can refuse as soon as the header completes, on the image's 64th byte.
            if (std::string bad = c.check->Feed(reinterpret_cast<const uint8_t*>(chunk.data.data()), chunk.data.size());
                !bad.empty())
                return UploadFailed(c, bad);
            c.uploadReceived += chunk.data.size();
            // Truncates: 3,000,000 of 10,000,000 bytes gives 30.
            int percent = int(c.uploadReceived * 100 / c.uploadTotal);
            bool fails, early, stalls;
            int stallMs;
            {
                std::lock_guard lock(mu);
                const CameraSpec& spec = cams[size_t(c.camera)].spec;
                fails = spec.upgradeFails;
                early = spec.upgradeAcceptedEarly;
                stalls = spec.upgradeStalls;
                stallMs = std::max(1, options.stallStatusMs);
            }
            // An upgradeFails device refuses once half the image has arrived.
            if (fails && percent >= 50)
                return UploadFailed(c, "flash write failed");
            // received * 8 >= total * 3 means at least 37.5%: for 1000 bytes it triggers at 375;
            // the second test keeps the final chunk from triggering it.
            if (early && c.uploadReceived * 8 >= c.uploadTotal * 3 && c.uploadReceived < c.uploadTotal) {
                // "Received and accepted" with most of the image still to come; the rest is
                // ignored and the device restarts with what it ran before.
                c.upload = Conn::Upload::Failed;
                c.check.reset();
                SendStatus(c, percent, 0, "");
                timers.Push(Timer{Clock::now() + std::chrono::milliseconds(200), TimerKind::Reboot, 0, c.camera, {}});
                return true;
            }
            // This chunk has already been fed; the connection reads nothing more, so the upload
            // never completes.
            if (stalls) {
                // It stops reading here, and only says 5% now and then.
                c.stalled = true;
                timers.Push(Timer{Clock::now() + std::chrono::milliseconds(stallMs), TimerKind::StallStatus, c.id, -1, {}});
                return true;
            }
            // Status is sent only when the percentage changes, and never 100 here: completion is
            // reported by UpgradeEnd.
            if (percent != c.uploadPercent && percent < 100) {
                c.uploadPercent = percent;
                SendStatus(c, percent, -1, "");
            }
            return true;
        }
        case MsgType::UpgradeEnd: {
            sdkwire::UpgradeEnd end;
            if (!c.loggedIn || c.upload == Conn::Upload::None || !sdkwire::Decode(f.payload, end, error))
                return false;
            if (c.upload == Conn::Upload::Failed) {
                c.upload = Conn::Upload::None;
                return true;
            }
            // Both the bytes received and the size UpgradeEnd states must equal the announced
            // size.
            if (c.uploadReceived != c.uploadTotal || end.totalSize != c.uploadTotal)
                return UploadFailed(c, "firmware incomplete");
            if (std::string bad = c.check->Finish(); !bad.empty())
                return UploadFailed(c, bad);
            c.upload = Conn::Upload::None;
            {
                std::lock_guard lock(mu);
                CameraState& cam = cams[size_t(c.camera)];
                ++cam.upgradesAccepted;
                // Holds the size of the last accepted image, not a running sum.
                cam.upgradeBytes = (long long)c.uploadReceived;
                if (!cam.spec.upgradeKeepsVersion)
                    cam.nextFirmware = c.check->Version();
            }
            c.check.reset();
            SendStatus(c, 100, 0, "");
            // The device restarts shortly after it has taken the file.
            timers.Push(Timer{Clock::now() + std::chrono::milliseconds(200), TimerKind::Reboot, 0, c.camera, {}});
            return true;
        }
        // The Pong carries the Ping's sequence number.
        case MsgType::Ping:
            Send(c, sdkwire::EncodeFrame(MsgType::Pong, f.seq, {}));
            return true;
        case MsgType::Pong:
            return true;
        case MsgType::StreamOpen: {
            // A media connection: the stream server takes the socket over.
            if (c.loggedIn)
                return false;
            if (c.unanswered)
                return true;   // a silent device hears nothing more
            CameraSpec spec;
            {
                std::lock_guard lock(mu);
                spec = cams[size_t(c.camera)].spec;
                if (spec.silentStreams) {
                    // The flag and the counter change together, and Close decrements the counter
                    // when the connection ends.
                    c.unanswered = true;
                    ++unansweredStreams[c.camera];
                    return true;   // taken, never answered; the connection stays open
                }
            }
            // Release takes the socket out of the Conn; returning false then erases the emptied
            // Conn.
            media.Serve(c.link.Release(), c.camera, spec, c.nonce, c.localAddress, f);
            return false;
        }
        default:
            return false;  // nothing else belongs on a camera connection
        }
    }

    // Result as used here: -1 while in progress, 0 accepted, 1 refused with a message.
    void SendStatus(Conn& c, int percent, int result, const std::string& message)
    {
        sdkwire::UpgradeStatus st;
        st.percent = percent;
        st.result = result;
        st.message = message;
        st.received = c.uploadReceived;
        Send(c, sdkwire::MakeFrame(MsgType::UpgradeStatus, 0, st));
    }

    // Returns true so the connection stays open; Failed makes the rest of the upload be ignored
    // until UpgradeEnd.
    bool UploadFailed(Conn& c, const std::string& why)
    {
        {
            std::lock_guard lock(mu);
            ++cams[size_t(c.camera)].upgradesRefused;
        }
        c.upload = Conn::Upload::Failed;
        c.check.reset();
        // Reports the last percentage announced, not the one at which it failed.
        SendStatus(c, c.uploadPercent, 1, why);
        return true;
    }

    // A never-reads device: more pings whenever the last ones have left, then again soon.
    void FloodPings(uint64_t id)
    {
        auto it = conns.find(id);
        if (it == conns.end())
            return;
        Conn& c = *it->second;
        // A new batch is queued only when the last one has fully left, so no more than kFloodBytes
        // is ever pending; it holds as many whole ping frames as fit in 64 KiB.
        if (c.link.Pending() == 0) {
            const std::vector<uint8_t> ping = sdkwire::EncodeFrame(MsgType::Ping, 0, {});
            std::vector<uint8_t> pings;
            for (size_t n = 0; n + ping.size() <= kFloodBytes; n += ping.size())
                pings.insert(pings.end(), ping.begin(), ping.end());
            c.link.Queue(std::move(pings));
        }
        // Only the timer sends more: no write watch.
        if (c.link.SendSome() == sdkwire::IoStatus::Failed) {
            Close(id);
            return;
        }
        timers.Push(Timer{Clock::now() + kFloodTick, TimerKind::Flood, id, -1, {}});
    }

    // Runs `fn` on the I/O thread and waits for it; runs it here when stopped.
    template <typename Fn>
    auto OnIo(Fn fn) -> decltype(fn())
    {
        using R = decltype(fn());
        // Before Start or after Stop no loop thread runs, so fn runs on the caller's thread.
        if (!thread.joinable())
            return fn();
        // The state is shared so the posted task can still write to it after a timed-out wait has
        // returned.
        auto state = std::make_shared<std::tuple<std::mutex, std::condition_variable, bool, R>>();
        Post([state, fn] {
            R r = fn();
            auto& [m, cv, done, result] = *state;
            std::lock_guard lock(m);
            result = std::move(r);
            done = true;
            cv.notify_all();
        });
        auto& [m, cv, done, result] = *state;
        std::unique_lock lock(m);
        // The loop may be stopping and never run it: do not wait forever.
        if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
            return R{};
        return result;
    }

    // ---- moves, timers, loop ----------------------------------------------------------

    std::string Move(int camera, const std::string& requested)
    {
        // Returns empty for a bad index, a non-loopback address or a failed Listen; in the last
        // case the old address and listener are restored.
        std::string result;
        {
            std::lock_guard lock(mu);
            if (camera < 0 || size_t(camera) >= cams.size())
                return {};
            CameraState& c = cams[size_t(camera)];
            std::string address = requested;
            // An empty request takes the next free address and advances it.
            if (address.empty()) {
                address = sdkwire::FormatIPv4(nextFreeAddress);
                nextFreeAddress = NextAddress(nextFreeAddress);
            }
            uint32_t parsed = 0;
            if (!sdkwire::ParseIPv4(address, parsed) || (ntohl(parsed) >> 24) != 127)
                return {};
            std::string old = c.spec.ipAddress;
            // The old listener is set aside so a failed Listen can restore it; on success it is
            // destroyed with this scope, closing the old address.
            Fd oldListener = std::move(c.listener);
            c.spec.ipAddress = address;
            if (!Listen(camera).empty()) {
                c.spec.ipAddress = old;
                c.listener = std::move(oldListener);
                return {};
            }
            result = address;
        }
        // Called after mu is released, because Close takes mu itself.
        CloseCamera(camera);
        return result;
    }

    void RunTimers()
    {
        auto now = Clock::now();
        Timer t;
        // Pops every timer due at now, one at a time, until none is due.
        while (timers.PopDue(now, t)) {
            switch (t.kind) {
            case TimerKind::Send: {
                auto it = conns.find(t.conn);
                // A Send timer whose connection has closed is dropped.
                if (it != conns.end())
                    Send(*it->second, *t.bytes);
                break;
            }
            case TimerKind::Drop:
                Close(t.conn);
                break;
            case TimerKind::Move:
                // A Move timer moves the camera to the next free address once and is not pushed
                // again.
                Move(t.camera, {});
                break;
            case TimerKind::Reboot: {
                int rebootMs;
                {
                    std::lock_guard lock(mu);
                    rebootMs = options.rebootMs;
                    CameraState& cam = cams[size_t(t.camera)];
                    // An upgradeNeverReturns camera stays down for a year, which in practice never
                    // ends.
                    cam.rebootUntil = Clock::now() + (cam.spec.upgradeNeverReturns ? std::chrono::hours(24 * 365)
                                                                                 : std::chrono::milliseconds(rebootMs));
                    // It comes back running the image it took.
                    if (!cam.nextFirmware.empty()) {
                        cam.spec.firmwareVersion = cam.nextFirmware;
                        SetFirmwareAttribute(cam.spec.answer, cam.nextFirmware);
                        cam.nextFirmware.clear();
                    }
                }
                // Ends all the camera's sessions and streams; during the down window Accept closes
                // new connections.
                CloseCamera(t.camera);
                break;
            }
            case TimerKind::Flood:
                FloodPings(t.conn);
                break;
            case TimerKind::StallStatus: {
                auto it = conns.find(t.conn);
                // The chain stops once the connection is gone or no longer stalled.
                if (it == conns.end() || !it->second->stalled)
                    break;
                SendStatus(*it->second, 5, -1, "");
                int stallMs;
                {
                    std::lock_guard lock(mu);
                    stallMs = std::max(1, options.stallStatusMs);
                }
                timers.Push(Timer{Clock::now() + std::chrono::milliseconds(stallMs), TimerKind::StallStatus, t.conn, -1, {}});
                break;
            }
            }
        }
    }

    // Each wait lasts at most 500 ms or until the next timer is due; the key's top byte picks the
    // handler and its low 56 bits give the id.
    void Loop()
    {
        loop.Run(
            [this] { return timers.WaitMs(500); },
            [this](uint64_t key, uint32_t events) {
                uint64_t id = key & ((uint64_t(1) << 56) - 1);
                switch (key >> 56) {
                case kDiscovery: ReadProbes(); break;
                case kListener: Accept(int(id)); break;
                case kConn: OnConn(id, events); break;
                default: break;
                }
            },
            [this] { RunTimers(); });
        // Connections left when Run returns are destroyed here, on the loop thread.
        conns.clear();
    }
};

Fleet::Fleet(FleetOptions options, std::vector<CameraSpec> cameras) : impl(std::make_unique<Impl>())
{
    if (options.seed == 0)
        options.seed = std::random_device{}() | (uint64_t(std::random_device{}()) << 32) | 1;
    impl->seed = options.seed;
    // The drop-delay generator is seeded from the fleet seed, so drop timing repeats for a given
    // seed too.
    impl->rng.seed(options.seed ^ 0x9E3779B97F4A7C15ull);
    if (cameras.empty())
        cameras = GenerateCameras(options);
    for (CameraSpec& spec : cameras) {
        CameraState c;
        c.spec = std::move(spec);
        impl->cams.push_back(std::move(c));
    }
    impl->options = std::move(options);
}

Fleet::~Fleet()
{
    Stop();
}

std::string Fleet::Start()
{
    Impl& d = *impl;
    // Start on a running fleet is refused rather than restarted.
    if (d.thread.joinable())
        return "the fleet is already running";
    sdkwire::RaiseOpenFileLimit();
    bool opened = d.loop.Open(Key(kWake, 0));
    if (opened)
        d.discovery.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!opened || !d.discovery.valid())
        return std::string("cannot create sockets: ") + std::strerror(errno);

    uint32_t discoveryAddress = 0;
    if (!sdkwire::ParseIPv4(d.options.discoveryAddress, discoveryAddress) || (ntohl(discoveryAddress) >> 24) != 127)
        return "the discovery address must be a numeric loopback address";
    uint32_t first = 0;
    if (!sdkwire::ParseIPv4(d.options.firstCameraAddress, first) || (ntohl(first) >> 24) != 127)
        return "the first camera address must be a numeric loopback address";
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = discoveryAddress;
    sa.sin_port = htons(uint16_t(d.options.discoveryPort));
    if (::bind(d.discovery.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        return "cannot bind the discovery port " + d.options.discoveryAddress + ":" +
               std::to_string(d.options.discoveryPort) + ": " + std::strerror(errno);
    socklen_t len = sizeof sa;
    getsockname(d.discovery.get(), reinterpret_cast<sockaddr*>(&sa), &len);

    {
        std::lock_guard lock(d.mu);
        d.discoveryPort = ntohs(sa.sin_port);
        // Consecutive addresses; a device whose spec names an address keeps it.
        uint32_t next = first;
        for (size_t i = 0; i < d.cams.size(); ++i) {
            CameraState& c = d.cams[i];
            if (c.spec.ipAddress.empty()) {
                c.spec.ipAddress = sdkwire::FormatIPv4(next);
                next = NextAddress(next);
            }
            std::string err = d.Listen(int(i));
            // Any failed Listen closes every listener opened so far and the discovery socket.
            if (!err.empty()) {
                for (CameraState& x : d.cams)
                    x.listener.reset();
                d.discovery.reset();
                return err;
            }
        }
        // Moves without a requested address continue after the last address handed out here.
        d.nextFreeAddress = next;
    }
    if (!d.loop.Add(d.discovery.get(), Key(kDiscovery, 0), EPOLLIN))
        return std::string("cannot watch the discovery socket: ") + std::strerror(errno);

    // Cameras() takes mu itself, so it is called outside the lock.
    std::vector<CameraSpec> specs = Cameras();
    if (std::any_of(specs.begin(), specs.end(), [](const CameraSpec& c) { return c.onvif; })) {
        OnvifHost host;
        // The callbacks hold d by reference; Stop stops the ONVIF face before anything else, while
        // Impl still exists.
        host.device = [&d](int i, CameraSpec& spec) { return d.OnvifDevice(i, spec); };
        host.restart = [&d](int i, const std::string& version) { d.OnvifRestart(i, version); };
        host.streamUri = [&d](int i, OnvifStream s) { return d.OnvifStreamUri(i, s); };
        host.maxFirmwareBytes = d.options.maxFirmwareBytes;
        host.rebootMs = d.options.rebootMs;
        d.onvif = std::make_unique<OnvifFace>(std::move(host));
        if (std::string err = d.onvif->Start(specs, d.options.onvifPort, d.options.onvifDiscoveryPort); !err.empty()) {
            d.onvif.reset();
            std::lock_guard lock(d.mu);
            for (CameraState& x : d.cams)
                x.listener.reset();
            d.discovery.reset();
            return err;
        }
        std::lock_guard lock(d.mu);
        // specs came from cams in the same order, so index i names the same camera in both.
        for (size_t i = 0; i < specs.size(); ++i) {
            d.cams[i].spec.onvifPort = specs[i].onvifPort;
            d.cams[i].spec.onvifDiscoveryPort = specs[i].onvifDiscoveryPort;
        }
    }

    // Moving cameras: the first devices that are not duplicates of another.
    if (d.options.movingCameras > 0) {
        std::vector<int> movers;
        // Only Ipc cameras at indices 2, 5, 8, … are chosen, up to movingCameras of them.
        for (size_t i = 0; i < d.cams.size() && int(movers.size()) < d.options.movingCameras; ++i)
            if (d.cams[i].spec.kind == DeviceKind::Ipc && i % 3 == 2)
                movers.push_back(int(i));
        for (int i : movers)
            d.timers.Push(Timer{Clock::now() + std::chrono::milliseconds(d.options.moveAfterMs), TimerKind::Move, 0, i, {}});
    }
    // An RTSP failure also closes the listeners and the discovery socket.
    if (std::string err = d.StartRtsp(); !err.empty()) {
        std::lock_guard lock(d.mu);
        for (CameraState& x : d.cams)
            x.listener.reset();
        d.discovery.reset();
        return err;
    }
    // The thread starts last; from then on OnIo posts to it instead of running work inline.
    d.thread = std::thread([&d] { d.Loop(); });
    return {};
}

void Fleet::Stop()
{
    Impl& d = *impl;
    // Stop on a fleet that is not running does nothing.
    if (!d.thread.joinable())
        return;
    if (d.onvif)
        d.onvif->Stop();
    // The loop is stopped and joined before media.StopAll, so no StreamOpen hands a socket to the
    // media server after it.
    d.loop.Stop();
    d.thread.join();
    d.media.StopAll();
    d.rtsp.Stop();
    std::lock_guard lock(d.mu);
    for (CameraState& c : d.cams)
        c.listener.reset();
    d.openSessions.clear();
    d.unansweredStreams.clear();
    d.loop.ClearCommands();
    d.discovery.reset();
    d.loop.Close();
}

uint64_t Fleet::Seed() const { return impl->seed; }

int Fleet::DiscoveryPort() const
{
    std::lock_guard lock(impl->mu);
    return impl->discoveryPort;
}

std::string Fleet::SearchTarget() const
{
    return impl->options.discoveryAddress + ":" + std::to_string(DiscoveryPort());
}

std::string Fleet::RtspUri(int index, int stream) const
{
    std::lock_guard lock(impl->mu);
    // Only devices with an RTSP face have a URI; stream 0 is main and 1 is sub.
    if (index < 0 || size_t(index) >= impl->cams.size() || size_t(index) >= impl->rtspIndex.size() ||
        impl->rtspIndex[size_t(index)] < 0 || (stream != 0 && stream != 1))
        return {};
    const CameraSpec& c = impl->cams[size_t(index)].spec;
    return "rtsp://" + c.ipAddress + ":" + std::to_string(c.rtspPort) + (stream == 0 ? "/main" : "/sub");
}

RtspCounts Fleet::RtspCountsOf(int index) const
{
    int device = -1;
    {
        std::lock_guard lock(impl->mu);
        if (index >= 0 && size_t(index) < impl->rtspIndex.size())
            device = impl->rtspIndex[size_t(index)];
    }
    // Counts is asked outside mu.
    return device < 0 ? RtspCounts{} : impl->rtsp.Counts(device);
}

std::vector<CameraSpec> Fleet::Cameras() const
{
    std::lock_guard lock(impl->mu);
    std::vector<CameraSpec> out;
    out.reserve(impl->cams.size());
    for (const CameraState& c : impl->cams)
        out.push_back(c.spec);
    return out;
}

std::string Fleet::MoveCamera(int index, const std::string& newAddress)
{
    // index and newAddress are copied into the task, which runs on the I/O thread.
    return impl->OnIo([=, this] { return impl->Move(index, newAddress); });
}

void Fleet::DropSession(int index)
{
    impl->OnIo([=, this] {
        impl->CloseCamera(index);
        return 0;
    });
}

void Fleet::DropAllSessions()
{
    impl->OnIo([=, this] {
        std::vector<uint64_t> ids;
        // Ids are collected first because Close erases from conns.
        for (auto& [id, c] : impl->conns)
            ids.push_back(id);
        for (uint64_t id : ids)
            impl->Close(id);
        return 0;
    });
}

void Fleet::SetDropInterval(int minMs, int maxMs)
{
    std::lock_guard lock(impl->mu);
    // Negative values become 0; a dropMaxMs of 0 arms no drop timer for later logins.
    impl->options.dropMinMs = std::max(0, minMs);
    impl->options.dropMaxMs = std::max(0, maxMs);
}

void Fleet::SetReachable(int index, bool reachable)
{
    {
        std::lock_guard lock(impl->mu);
        if (index < 0 || size_t(index) >= impl->cams.size())
            return;
        // Unreachable also drops current sessions; reachable again only affects later probes and
        // accepts.
        impl->cams[size_t(index)].reachable = reachable;
    }
    if (!reachable)
        DropSession(index);
}

void Fleet::SetAnswer(int index, const std::string& answer)
{
    // The new answer applies to later 4G status requests; any already queued keep the old one.
    std::lock_guard lock(impl->mu);
    if (index >= 0 && size_t(index) < impl->cams.size())
        impl->cams[size_t(index)].spec.answer = answer;
}

void Fleet::SendEvent(int index, int event, const std::string& data)
{
    impl->OnIo([=, this] {
        sdkwire::Event ev;
        ev.event = event;
        ev.data = data;
        auto frame = sdkwire::MakeFrame(MsgType::Event, 0, ev);
        // Only logged-in sessions of that camera get the event.
        for (auto& [id, c] : impl->conns)
            if (c->camera == index && c->loggedIn)
                impl->Send(*c, frame);
        return 0;
    });
}

int Fleet::LoginAttempts(int index) const
{
    std::lock_guard lock(impl->mu);
    return index >= 0 && size_t(index) < impl->cams.size() ? impl->cams[size_t(index)].loginAttempts : 0;
}

int Fleet::LoginsAccepted(int index) const
{
    std::lock_guard lock(impl->mu);
    return index >= 0 && size_t(index) < impl->cams.size() ? impl->cams[size_t(index)].loginsAccepted : 0;
}

int Fleet::UnansweredStreams(int index) const
{
    std::lock_guard lock(impl->mu);
    auto it = impl->unansweredStreams.find(index);
    // A camera that never had a silent stream reports 0.
    return it == impl->unansweredStreams.end() ? 0 : it->second;
}

int Fleet::OpenSessions(int index) const
{
    std::lock_guard lock(impl->mu);
    auto it = impl->openSessions.find(index);
    return it == impl->openSessions.end() ? 0 : it->second;
}

int Fleet::ControlRequests(int index) const
{
    std::lock_guard lock(impl->mu);
    return index >= 0 && size_t(index) < impl->cams.size() ? impl->cams[size_t(index)].controlRequests : 0;
}

int Fleet::UpgradesAccepted(int index) const
{
    std::lock_guard lock(impl->mu);
    return index >= 0 && size_t(index) < impl->cams.size() ? impl->cams[size_t(index)].upgradesAccepted : 0;
}

long long Fleet::UpgradeBytes(int index) const
{
    std::lock_guard lock(impl->mu);
    return index >= 0 && size_t(index) < impl->cams.size() ? impl->cams[size_t(index)].upgradeBytes : 0;
}

int Fleet::UpgradesRefused(int index) const
{
    std::lock_guard lock(impl->mu);
    return index >= 0 && size_t(index) < impl->cams.size() ? impl->cams[size_t(index)].upgradesRefused : 0;
}

int Fleet::SessionsEnded(int index) const
{
    std::lock_guard lock(impl->mu);
    return index >= 0 && size_t(index) < impl->cams.size() ? impl->cams[size_t(index)].sessionsEnded : 0;
}

int Fleet::OpenStreams(int index) const
{
    // Streams are counted by the media server, outside mu.
    return impl->media.OpenStreams(index);
}

void Fleet::SetStreamUri(StreamUriFn fn)
{
    std::lock_guard lock(impl->mu);
    impl->streamUri = std::move(fn);
}

int Fleet::OnvifRequests(int index) const
{
    // Without an ONVIF face every ONVIF counter reads 0.
    return impl->onvif ? impl->onvif->Requests(index) : 0;
}

long long Fleet::OnvifUploadBytes(int index) const
{
    return impl->onvif ? impl->onvif->UploadBytes(index) : 0;
}

int Fleet::OnvifProbesAnswered(int index) const
{
    return impl->onvif ? impl->onvif->ProbesAnswered(index) : 0;
}

int Fleet::ProbesAnswered() const
{
    std::lock_guard lock(impl->mu);
    return impl->probesAnswered;
}

}  // namespace camsim
