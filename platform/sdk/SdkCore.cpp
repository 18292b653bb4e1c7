#include "sdk/SdkCore.h"

#include "sdk/wire/Connection.h"
#include "sdk/wire/EventLoop.h"
#include "sdk/wire/Posix.h"
#include "sdk/wire/Wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <optional>
#include <random>

namespace qxsdk {

using sdkwire::Fd;
using sdkwire::MsgType;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Handles are never reused within a process, so a late event for a closed
// login can never be taken for a newer one.
std::atomic<long> g_nextHandle{1};
// The search table's change count: every entry added or changed takes the next number.
// Never reset (not by a new search, nor by Cleanup), so a number a caller kept stays older
// than every later change.
std::atomic<uint64_t> g_searchGeneration{0};

constexpr auto kConnectTimeout = 5s;
constexpr auto kLoginTimeout = 10s;
constexpr auto kPingIdle = 5s;
constexpr auto kDeadAfter = 20s;
constexpr auto kRetryFirst = 500ms;
constexpr auto kRetryMax = 10s;
// Refused credentials are not a network hiccup: wait long before asking again.
constexpr auto kRefusedFirst = 5s;
constexpr auto kRefusedMax = 30s;

// A fresh, unpredictable id per search, never equal to the previous one.
uint64_t NewSearchId(uint64_t previous)
{
    std::random_device rd;
    uint64_t id = (uint64_t(rd()) << 32) ^ rd() ^ uint64_t(Clock::now().time_since_epoch().count());
    return id == previous ? id + 1 : id;
}

// Firmware is read from its file and sent in chunks, the next ones only when the
// send buffer has drained, at most kUploadBurst chunks per wake-up of a session.
constexpr size_t kUploadChunk = 64 * 1024;
constexpr int kUploadBurst = 4;
constexpr uint64_t kMaxFirmware = 256ull << 20;

// What one session may hold or do per wake-up of the I/O thread: a peer that never
// reads is dropped once its unsent bytes pass the cap (room for one largest frame);
// a peer that never stops sending is read in slices.
constexpr size_t kMaxSendBuffer = sdkwire::kMaxControlPayload + sdkwire::kHeaderSize + (1u << 20);
constexpr size_t kReadBudget = 256 * 1024;
constexpr size_t kDatagramBudget = 256;

// Bounds that one peer answering with endless fresh serials cannot push past: the
// search table and the open logins (each a descriptor) stop growing there.
constexpr size_t kMaxEntries = 4096;
constexpr size_t kMaxSessions = 4096;
// Descriptors kept free for everything else in the process.
constexpr long kReservedFds = 256;

constexpr uint64_t kWakeKey = 0;
constexpr uint64_t kUdpKey = ~uint64_t(0);

// Events that only the SDK reports: the state of the connection and of an upload.
bool IsSdkOwnEvent(int32_t event)
{
    switch (event) {
    case QX_EVENT_ONLINE: case QX_EVENT_OFFLINE: case QX_EVENT_DISCONNECTED:
    case QX_EVENT_UPGRADE_RECEIVED: case QX_EVENT_UPGRADE_FAILED: case QX_EVENT_UPGRADE_PROGRESS:
        return true;
    }
    return false;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

kestrel::Result<std::vector<SearchTarget>> ParseSearchTargets(const std::string& text)
{
    std::vector<SearchTarget> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = Trim(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (!item.empty()) {
            SearchTarget t;
            if (!sdkwire::ParseHostPort(item, t.addressBE, t.port))
                return kestrel::Outcome::Fail("search target \"" + item + "\" is not a numeric address:port");
            out.push_back(t);
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    if (out.empty())
        return kestrel::Outcome::Fail("no search target");
    return out;
}

namespace {

enum class State { Waiting, Connecting, LoggingIn, Online, Closed };

struct Upload {
    Fd file;                     // read chunk by chunk, never whole
    uint64_t size = 0;
    uint64_t sent = 0;
    bool ended = false;          // UpgradeEnd queued
    int lastPercent = 0;         // last percentage reported by event 54
    bool allOut = false;         // every byte of the image and its end have left
    Clock::time_point lastProgress{};  // bytes of the image last left, or the upload began
};

struct Session {
    long handle = 0;
    std::optional<Upload> upload;  // running firmware upload
    uint32_t addressBE = 0;
    uint16_t port = 0;
    std::string user, password;
    State state = State::Waiting;
    bool proofSent = false;     // the answer to the camera's login challenge has gone
    bool versionSaid = false;   // a wire version mismatch has been written on stderr
    sdkwire::Connection conn;   // open from Connect until Fail or the session's end
    sdkwire::FrameReader reader;
    int failures = 0;
    bool refused = false;       // the last login was refused
    bool noDescriptorSaid = false;  // event 5 told that no descriptor was free to connect
    Clock::time_point lastRecv{}, lastSend{};
    uint64_t timerGen = 0;
};

struct Timer {
    Clock::time_point when;
    long handle;
    uint64_t gen;
};

}  // namespace

struct Core::Impl {
    // ---- shared between API threads and the I/O thread (under mu) ----
    std::mutex mu;
    std::condition_variable cv;
    Settings settings;
    std::unordered_map<long, bool> live;     // open logins -> online
    std::unordered_map<long, int> progress;  // handle -> percent of its last upload
    std::unordered_map<long, bool> uploading;
    long runningHandle = 0;                  // handle whose callback runs now (-1: none known)
    bool callbackRunning = false;
    bool stopping = false;
    bool searching = false;
    uint64_t searchId = 0;
    std::vector<_IPC_ENTRY_QX> entries;
    std::vector<uint64_t> entryGeneration;   // of each entry: when it was added or last changed
    std::unordered_map<std::string, size_t> bySerial;
    size_t openSessions = 0;                 // logins between Login and Logout
    size_t maxSessions = kMaxSessions;       // lowered at Start when descriptors are few
    bool entriesCapSaid = false, sessionsCapSaid = false;

    // ---- set at Start, read-only afterwards ----
    sdkwire::EventLoop loop;
    Fd udp;
    std::thread thread;
    std::thread::id ioThreadId;

    // ---- I/O thread only ----
    std::unordered_map<long, std::unique_ptr<Session>> sessions;
    sdkwire::TimerHeap<Timer> timers;
    std::minstd_rand rng{std::random_device{}()};

    bool OnIoThread() const { return std::this_thread::get_id() == ioThreadId; }

    void Post(std::function<void()> fn) { loop.Post(std::move(fn)); }

    std::chrono::milliseconds UploadStall()
    {
        std::lock_guard lock(mu);
        return settings.uploadStall;
    }

    // Waits until no callback runs for `handle` (0: for any handle). Not on the I/O thread.
    void WaitCallbacks(std::unique_lock<std::mutex>& lock, long handle)
    {
        if (OnIoThread())
            return;
        cv.wait(lock, [&] { return !callbackRunning || (handle != 0 && runningHandle != handle); });
    }

    // ---- callbacks ---------------------------------------------------------

    void DeliverStatus(long handle, int32_t event, std::string data)
    {
        QX_STATUS_EVENT_CALLBACK cb;
        void* user;
        {
            std::lock_guard lock(mu);
            if (stopping || !live.count(handle) || !settings.statusCallback)
                return;
            cb = settings.statusCallback;
            user = settings.statusUser;
            callbackRunning = true;
            runningHandle = handle;
        }
        // Raw events are read as a fixed number of bytes: never hand out less.
        if (event == QX_EVENT_RAW && data.size() < QX_EVENT_RAW_SIZE)
            data.resize(QX_EVENT_RAW_SIZE, '\0');
        cb(handle, event, data.c_str(), user);
        EndCallback();
    }

    void DeliverAnswer(long handle, int32_t command, const std::string& text)
    {
        QX_AUX_RESPONSE_CALLBACK cb;
        void* user;
        {
            std::lock_guard lock(mu);
            if (stopping || !live.count(handle) || !settings.answerCallback)
                return;
            cb = settings.answerCallback;
            user = settings.answerUser;
            callbackRunning = true;
            runningHandle = handle;
        }
        cb(handle, 0, command, text.c_str(), user);
        EndCallback();
    }

    void EndCallback()
    {
        {
            std::lock_guard lock(mu);
            callbackRunning = false;
            runningHandle = 0;
        }
        cv.notify_all();
    }

    void SetOnline(long handle, bool online)
    {
        std::lock_guard lock(mu);
        auto it = live.find(handle);
        if (it != live.end())
            it->second = online;
    }

    // Under mu.
    bool SerialFitsLocked(uint32_t addressBE, uint16_t port, const std::string& serial) const
    {
        bool listed = false;
        for (const _IPC_ENTRY_QX& e : entries) {
            uint32_t a = 0;
            if (!sdkwire::ParseIPv4(e.ipAddress, a) || a != addressBE || (e.port != port && e.mediaPort != port))
                continue;
            if (serial == e.serialNo)
                return true;
            listed = true;
        }
        return !listed;
    }

    // ---- discovery -----------------------------------------------------------

    void ReadDatagrams()
    {
        sdkwire::ReceiveDatagrams(
            udp.get(), [this](std::span<const uint8_t> bytes, const sockaddr_in& from) { HandleDatagram(bytes, from); },
            kDatagramBudget);
    }

    void HandleDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from)
    {
        sdkwire::DecodeResult r = sdkwire::DecodeFrame(bytes, sdkwire::kMaxDatagram);
        if (r.status != sdkwire::DecodeStatus::Ok || r.consumed != bytes.size() ||
            r.frame.type != MsgType::SearchAnswer)
            return;
        sdkwire::SearchAnswer a;
        std::string error;
        if (!sdkwire::Decode(r.frame.payload, a, error) || a.serialNo.empty())
            return;
        _IPC_ENTRY_QX e;
        std::memset(&e, 0, sizeof e);
        sdkwire::CopyField(e.serialNo, sizeof e.serialNo, a.serialNo);
        sdkwire::CopyField(e.p2pId, sizeof e.p2pId, a.p2pId);
        sdkwire::CopyField(e.deviceType, sizeof e.deviceType, a.deviceType);
        sdkwire::CopyField(e.uuid, sizeof e.uuid, a.uuid);
        sdkwire::CopyField(e.userName, sizeof e.userName, a.userName);
        sdkwire::CopyField(e.password, sizeof e.password, a.password);
        sdkwire::CopyField(e.ipAddress, sizeof e.ipAddress, a.ipAddress);
        e.port = a.port;
        e.mediaPort = a.mediaPort;
        std::string key(e.serialNo);

        std::lock_guard lock(mu);
        // Only answers to this search, from a target we asked.
        if (!searching || a.searchId != searchId)
            return;
        bool fromTarget = false;
        for (const SearchTarget& t : settings.targets)
            fromTarget |= t.addressBE == from.sin_addr.s_addr && htons(t.port) == from.sin_port;
        if (!fromTarget)
            return;
        auto it = bySerial.find(key);
        if (it == bySerial.end()) {
            if (entries.size() >= kMaxEntries) {
                if (!entriesCapSaid)
                    std::fprintf(stderr, "camera SDK: the search table is full (%zu cameras); cameras answering "
                                         "after that are left out of this search\n", kMaxEntries);
                entriesCapSaid = true;
                return;
            }
            bySerial.emplace(key, entries.size());
            entries.push_back(e);
            entryGeneration.push_back(++g_searchGeneration);
        } else if (std::memcmp(&entries[it->second], &e, sizeof e) != 0) {
            // A camera answering again with the same entry changes nothing.
            entries[it->second] = e;
            entryGeneration[it->second] = ++g_searchGeneration;
        }
    }

    // ---- sessions --------------------------------------------------------------

    void Arm(Session& s, Clock::duration after)
    {
        ++s.timerGen;
        timers.Push(Timer{Clock::now() + after, s.handle, s.timerGen});
    }

    void Connect(Session& s)
    {
        s.reader = sdkwire::FrameReader(sdkwire::kMaxControlPayload);
        s.conn.Close();
        s.proofSent = false;
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            const int error = errno;
            Fail(s, false);
            // Without a descriptor the camera is never reached: say so once, as a login
            // that cannot be made, rather than leave the camera silently offline.
            if ((error == EMFILE || error == ENFILE) && !s.noDescriptorSaid) {
                s.noDescriptorSaid = true;
                DeliverStatus(s.handle, QX_EVENT_OFFLINE,
                              std::string("cannot open a connection: ") + std::strerror(error));
            }
            return;
        }
        s.noDescriptorSaid = false;
        int one = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = s.addressBE;
        to.sin_port = htons(s.port);
        int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (rc != 0 && errno != EINPROGRESS) {
            Fail(s, false);
            return;
        }
        // Writability tells when the connect has ended.
        if (!s.conn.Open(loop, std::move(fd), uint64_t(s.handle), true)) {
            Fail(s, false);
            return;
        }
        s.state = State::Connecting;
        Arm(s, kConnectTimeout);
    }

    // Queues a frame and writes what the socket takes. A peer that leaves more than
    // kMaxSendBuffer unread is dropped like a lost connection.
    void Send(Session& s, std::vector<uint8_t> frame)
    {
        if (s.conn.Pending() + frame.size() > kMaxSendBuffer) {
            Fail(s, false);
            return;
        }
        s.conn.Queue(std::move(frame));
        Flush(s);
    }

    // Writes what is pending; false when the connection failed.
    bool Flush(Session& s)
    {
        const size_t before = s.conn.Pending();
        // While connecting, writability still has to tell when the connect ends.
        const sdkwire::IoStatus status = s.conn.Flush(s.state == State::Connecting);
        if (s.conn.Pending() != before) {
            s.lastSend = Clock::now();
            // Only bytes of the image the camera takes are progress of an upload; once all
            // have gone, the pings that follow are not, and the verdict must come in time.
            if (s.upload && !s.upload->allOut && s.conn.Pending() < before) {
                s.upload->lastProgress = s.lastSend;
                s.upload->allOut = s.upload->ended && s.conn.Pending() == 0;
            }
        }
        if (status == sdkwire::IoStatus::Failed) {
            Fail(s, false);
            return false;
        }
        return true;
    }

    // The connection is gone or the login failed: report it, then retry later
    // while automatic reconnection is on. A refusal's event 5 carries `reason`.
    void Fail(Session& s, bool refused, const std::string& reason = {})
    {
        State was = s.state;
        s.conn.Close();
        bool firstRefusal = refused && !s.refused;
        s.refused = refused;
        ++s.failures;
        bool reconnect;
        {
            std::lock_guard lock(mu);
            reconnect = settings.autoReconnect;
        }
        s.state = reconnect ? State::Waiting : State::Closed;
        if (reconnect) {
            auto first = refused ? Clock::duration(kRefusedFirst) : Clock::duration(kRetryFirst);
            auto cap = refused ? Clock::duration(kRefusedMax) : Clock::duration(kRetryMax);
            auto delay = first;
            for (int i = 1; i < s.failures && delay < cap; ++i)
                delay *= 2;
            delay = std::min(delay, cap);
            // Spread the retries of many cameras lost at once.
            std::uniform_int_distribution<int> jitter(80, 120);
            delay = delay * jitter(rng) / 100;
            Arm(s, delay);
        } else {
            ++s.timerGen;  // cancel any pending timer
        }
        long handle = s.handle;
        if (s.upload)
            EndUpload(s, QX_EVENT_UPGRADE_FAILED, "the connection was lost during the upload");
        if (was == State::Online) {
            SetOnline(handle, false);
            DeliverStatus(handle, QX_EVENT_DISCONNECTED, "");
        } else if (firstRefusal) {
            DeliverStatus(handle, QX_EVENT_OFFLINE, reason);
        }
    }

    void OnSessionEvent(Session& s, uint32_t events)
    {
        if (s.state == State::Connecting) {
            if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
                return;
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(s.conn.Socket().get(), SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0 || (events & (EPOLLERR | EPOLLHUP))) {
                Fail(s, false);
                return;
            }
            // The camera speaks first: its challenge, answered in HandleFrame.
            s.state = State::LoggingIn;
            s.lastRecv = Clock::now();
            s.conn.UnwatchWrite();
            Arm(s, kLoginTimeout);
            return;
        }
        if (s.state != State::LoggingIn && s.state != State::Online)
            return;
        if (events & EPOLLOUT) {
            if (!Flush(s))
                return;
            Pump(s);
            if (!s.conn.Valid() || s.state == State::Waiting || s.state == State::Closed)
                return;
        }
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            ReadSession(s);
    }

    void ReadSession(Session& s)
    {
        long handle = s.handle;
        const sdkwire::Fd& fd = s.conn.Socket();
        sdkwire::IoStatus status = sdkwire::ReceiveSome(fd, kReadBudget, [&](const uint8_t* data, size_t size) {
            s.lastRecv = Clock::now();
            s.reader.Feed(data, size);
            // A callback may have logged this session out.
            return ProcessFrames(s) && sessions.count(handle) != 0;
        });
        if (status == sdkwire::IoStatus::Failed)
            Fail(s, false);  // closed by the camera, or an error
    }

    // Handles every complete frame; false when the session failed meanwhile.
    bool ProcessFrames(Session& s)
    {
        long handle = s.handle;
        while (auto frame = s.reader.Next()) {
            if (!HandleFrame(s, *frame))
                return false;
            auto it = sessions.find(handle);
            if (it == sessions.end() || it->second.get() != &s)
                return false;
            if (s.state != State::LoggingIn && s.state != State::Online)
                return false;
        }
        if (s.reader.failed()) {
            // A camera of another wire generation is said once per login: nothing else would
            // tell the dealer why it never comes online.
            if (!s.versionSaid && s.reader.lastError().rfind("the peer speaks wire version", 0) == 0) {
                s.versionSaid = true;
                std::fprintf(stderr, "camera SDK: %s:%u: %s\n", sdkwire::FormatIPv4(s.addressBE).c_str(),
                             unsigned(s.port), s.reader.lastError().c_str());
            }
            Fail(s, false);  // a malformed stream cannot be resynchronised
            return false;
        }
        return true;
    }

    bool HandleFrame(Session& s, const sdkwire::Frame& f)
    {
        std::string error;
        switch (f.type) {
        case MsgType::LoginChallenge: {
            sdkwire::LoginChallenge c;
            if (s.state != State::LoggingIn || s.proofSent || !sdkwire::Decode(f.payload, c, error)) {
                Fail(s, false);
                return false;
            }
            // A device naming another serial than the search found at this address is not
            // the camera this login is for: it gets no proof at all.
            bool fits;
            {
                std::lock_guard lock(mu);
                fits = SerialFitsLocked(s.addressBE, s.port, c.serialNo);
            }
            if (!fits) {
                Fail(s, true, "the device at this address is not the camera found there");
                return false;
            }
            // The password itself never goes on the wire: only a proof bound to the camera's
            // nonce, a nonce of ours, the camera we mean and the address we dialled, so that a
            // device passing the proof on to another camera gets nothing it can use.
            sdkwire::LoginProof proof;
            proof.user = s.user;
            proof.clientNonce = sdkwire::NewLoginNonce();
            proof.proof = sdkwire::LoginProofOf(
                s.password, sdkwire::LoginBinding{c.nonce, proof.clientNonce, c.serialNo,
                                                  sdkwire::FormatIPv4(s.addressBE) + ":" + std::to_string(s.port),
                                                  s.user});
            s.proofSent = true;
            Send(s, sdkwire::MakeFrame(MsgType::LoginProof, 1, proof));
            return s.conn.Valid();
        }
        case MsgType::LoginResult: {
            sdkwire::LoginResult r;
            if (s.state != State::LoggingIn || !s.proofSent || !sdkwire::Decode(f.payload, r, error)) {
                Fail(s, false);
                return false;
            }
            if (r.code != sdkwire::LoginCode::Ok) {
                Fail(s, r.code == sdkwire::LoginCode::BadCredentials);
                return false;
            }
            s.state = State::Online;
            s.failures = 0;
            s.refused = false;
            Arm(s, 2s);
            SetOnline(s.handle, true);
            DeliverStatus(s.handle, QX_EVENT_ONLINE, "");
            return true;
        }
        case MsgType::Event: {
            sdkwire::Event ev;
            if (s.state != State::Online || !sdkwire::Decode(f.payload, ev, error)) {
                Fail(s, false);
                return false;
            }
            // Connection and upgrade events are the SDK's own word: a camera that sends one
            // (an "online" in the middle of an upload, a "received" it did not earn) is not
            // believed, and the event goes nowhere.
            if (IsSdkOwnEvent(ev.event))
                return true;
            DeliverStatus(s.handle, ev.event, std::move(ev.data));
            return true;
        }
        case MsgType::ControlAnswer: {
            sdkwire::ControlAnswer a;
            if (s.state != State::Online || !sdkwire::Decode(f.payload, a, error)) {
                Fail(s, false);
                return false;
            }
            DeliverAnswer(s.handle, a.command, a.text);
            return true;
        }
        case MsgType::UpgradeStatus: {
            const long handle = s.handle;
            sdkwire::UpgradeStatus st;
            if (s.state != State::Online || !sdkwire::Decode(f.payload, st, error)) {
                Fail(s, false);
                return false;
            }
            // A status of an upload already given up here (a local read error) is late news.
            if (!s.upload)
                return true;
            int percent = std::clamp(st.percent, 0, 100);
            if (st.result >= 0) {
                // Accepted before the last byte went out, or before the camera says it had the
                // last byte: it cannot hold the image it claims to have taken. That is a failure,
                // and the rest is not sent.
                if (st.result == 0 && (!s.upload->ended || st.received != s.upload->size)) {
                    const uint64_t had = s.upload->ended ? st.received : std::min(st.received, s.upload->sent);
                    EndUpload(s, QX_EVENT_UPGRADE_FAILED,
                              "the camera accepted the image after " + std::to_string(had) + " of " +
                                  std::to_string(s.upload->size) + " bytes");
                    return sessions.count(handle) != 0 && s.conn.Valid();
                }
                if (st.result == 0) {
                    std::lock_guard lock(mu);
                    progress[s.handle] = 100;
                }
                EndUpload(s, st.result == 0 ? QX_EVENT_UPGRADE_RECEIVED : QX_EVENT_UPGRADE_FAILED, st.message);
                return true;
            }
            // Event 54 only when the percentage changes.
            if (percent == s.upload->lastPercent)
                return true;
            s.upload->lastPercent = percent;
            {
                std::lock_guard lock(mu);
                progress[s.handle] = percent;
            }
            DeliverStatus(s.handle, QX_EVENT_UPGRADE_PROGRESS, std::to_string(percent));
            return true;
        }
        case MsgType::Ping:
            Send(s, sdkwire::EncodeFrame(MsgType::Pong, f.seq, {}));
            return s.conn.Valid();
        case MsgType::Pong:
            return true;
        default:
            // Upload and media frames have no business on a session that did not ask for them.
            Fail(s, false);
            return false;
        }
    }

    // Ends the running upload of `s` and reports `event` (14 or 15).
    void EndUpload(Session& s, int32_t event, const std::string& message)
    {
        s.upload.reset();
        {
            std::lock_guard lock(mu);
            uploading.erase(s.handle);
        }
        DeliverStatus(s.handle, event, message);
    }

    // Queues the next firmware chunks whenever the send buffer has drained, at most
    // kUploadBurst of them per call; when the burst is used up with the socket still
    // taking bytes, the write watch brings the session back on the next wake-up.
    void Pump(Session& s)
    {
        long handle = s.handle;
        for (int burst = 0; burst < kUploadBurst; ++burst) {
            if (!s.upload || s.upload->ended || !s.conn.Valid() || s.conn.Pending() != 0)
                return;
            Upload& u = *s.upload;
            if (u.sent < u.size) {
                sdkwire::UpgradeChunk chunk;
                chunk.offset = u.sent;
                size_t n = size_t(std::min<uint64_t>(kUploadChunk, u.size - u.sent));
                chunk.data.resize(n);
                ssize_t got = ::pread(u.file.get(), chunk.data.data(), n, off_t(u.sent));
                if (got != ssize_t(n)) {
                    // The file shrank or cannot be read any more: the camera is told the
                    // upload ends short (it discards it), the caller gets event 15.
                    uint64_t sent = u.sent;
                    EndUpload(s, QX_EVENT_UPGRADE_FAILED, "the firmware file can no longer be read");
                    if (sessions.count(handle) && s.conn.Valid())
                        Send(s, sdkwire::MakeFrame(MsgType::UpgradeEnd, 0, sdkwire::UpgradeEnd{sent}));
                    return;
                }
                u.sent += n;
                Send(s, sdkwire::MakeFrame(MsgType::UpgradeChunk, 0, chunk));
            } else {
                u.ended = true;
                Send(s, sdkwire::MakeFrame(MsgType::UpgradeEnd, 0, sdkwire::UpgradeEnd{u.size}));
            }
        }
        if (s.upload && !s.upload->ended && s.conn.Valid() && !s.conn.WatchingWrite())
            s.conn.WatchWrite();
    }

    // Runs on the I/O thread for a call of Upgrade that returned 0: `file` is the open
    // firmware file, or invalid with `error` saying why it cannot be sent.
    void StartUpload(long handle, Fd file, uint64_t size, const std::string& name, const std::string& error)
    {
        auto it = sessions.find(handle);
        if (it == sessions.end())
            return;
        Session& s = *it->second;
        if (s.state != State::Online || !file.valid()) {
            {
                std::lock_guard lock(mu);
                uploading.erase(handle);
            }
            DeliverStatus(handle, QX_EVENT_UPGRADE_FAILED, file.valid() ? "the camera went offline" : error);
            return;
        }
        s.upload.emplace();
        s.upload->file = std::move(file);
        s.upload->size = size;
        s.upload->lastProgress = Clock::now();
        Send(s, sdkwire::MakeFrame(MsgType::UpgradeBegin, 0, sdkwire::UpgradeBegin{size, name}));
        Pump(s);
    }

    void OnTimer(Session& s)
    {
        auto now = Clock::now();
        switch (s.state) {
        case State::Waiting:
            Connect(s);
            break;
        case State::Connecting:
        case State::LoggingIn:
            Fail(s, false);  // no answer in time
            break;
        case State::Online:
            if (s.upload && now - s.upload->lastProgress > UploadStall()) {
                // The camera takes nothing (or gives no verdict), whatever percentages it
                // sends: the upload ends, and the session with it, since what is queued of
                // the image cannot be taken back.
                long handle = s.handle;
                EndUpload(s, QX_EVENT_UPGRADE_FAILED, "the camera took no part of the image for too long");
                auto it = sessions.find(handle);
                if (it != sessions.end() && it->second.get() == &s && s.state == State::Online)
                    Fail(s, false);
                break;
            }
            if (now - s.lastRecv > kDeadAfter) {
                Fail(s, false);
                break;
            }
            if (now - s.lastSend > kPingIdle)
                Send(s, sdkwire::EncodeFrame(MsgType::Ping, 0, {}));
            if (s.state == State::Online)
                Arm(s, 2s);
            break;
        case State::Closed:
            break;
        }
    }

    void RunTimers()
    {
        auto now = Clock::now();
        Timer t;
        while (timers.PopDue(now, t)) {
            auto it = sessions.find(t.handle);
            if (it == sessions.end() || it->second->timerGen != t.gen)
                continue;
            OnTimer(*it->second);
        }
    }

    void Loop()
    {
        loop.Run(
            [this] { return timers.WaitMs(1000); },
            [this](uint64_t key, uint32_t events) {
                if (key == kUdpKey) {
                    ReadDatagrams();
                } else {
                    auto it = sessions.find(long(key));
                    if (it != sessions.end() && it->second->conn.Valid())
                        OnSessionEvent(*it->second, events);
                }
            },
            [this] { RunTimers(); });
        sessions.clear();
    }
};

Core::Core() : impl(std::make_unique<Impl>()) {}

Core::~Core()
{
    Stop();
}

kestrel::Outcome Core::Start(const Settings& settings)
{
    Impl& d = *impl;
    d.settings = settings;
    bool opened = d.loop.Open(kWakeKey);
    if (opened)
        d.udp.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!opened || !d.udp.valid())
        return kestrel::Outcome::Fail(std::string("cannot create the SDK's sockets: ") + std::strerror(errno));
    // A search whose logins could never connect would list every camera as offline with
    // nothing said: refuse to start when not one more descriptor can be had.
    {
        Fd spare(::fcntl(d.udp.get(), F_DUPFD_CLOEXEC, 0));
        if (!spare.valid()) {
            rlimit files{};
            const int dupError = errno;
            if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
                return kestrel::Outcome::Fail("the open-file limit of " + std::to_string(files.rlim_cur) +
                                              " leaves no descriptor for a camera connection (raise it with ulimit -n)");
            return kestrel::Outcome::Fail(std::string("no descriptor is left for a camera connection: ") +
                                          std::strerror(dupError));
        }
    }
    // Each login holds a descriptor: stay clear of the process's limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        d.maxSessions = size_t(std::clamp<long>(long(files.rlim_cur) - kReservedFds, 16, long(kMaxSessions)));
    // A thousand answers arrive in one burst; give them room.
    int bufSize = 4 << 20;
    setsockopt(d.udp.get(), SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(d.udp.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        return kestrel::Outcome::Fail(std::string("cannot bind the search socket: ") + std::strerror(errno));
    if (!d.loop.Add(d.udp.get(), kUdpKey, EPOLLIN))
        return kestrel::Outcome::Fail(std::string("cannot watch the search socket: ") + std::strerror(errno));
    // The loop starts by taking the lock, so it sees its own thread id.
    std::lock_guard lock(d.mu);
    d.thread = std::thread([&d] { d.Loop(); });
    d.ioThreadId = d.thread.get_id();
    return kestrel::Outcome::Ok();
}

bool Core::Stop()
{
    Impl& d = *impl;
    if (!d.thread.joinable())
        return true;
    if (d.OnIoThread())
        return false;
    {
        std::lock_guard lock(d.mu);
        d.stopping = true;
        d.live.clear();
        d.openSessions = 0;
    }
    d.loop.Stop();
    d.thread.join();
    d.loop.ClearCommands();
    return true;
}

void Core::SetStatusCallback(QX_STATUS_EVENT_CALLBACK cb, void* user)
{
    std::unique_lock lock(impl->mu);
    // After this returns the old callback no longer runs, so its user may go.
    impl->WaitCallbacks(lock, 0);
    impl->settings.statusCallback = cb;
    impl->settings.statusUser = user;
}

void Core::SetAnswerCallback(QX_AUX_RESPONSE_CALLBACK cb, void* user)
{
    std::unique_lock lock(impl->mu);
    impl->WaitCallbacks(lock, 0);
    impl->settings.answerCallback = cb;
    impl->settings.answerUser = user;
}

void Core::SetAutoReconnect(bool on)
{
    std::lock_guard lock(impl->mu);
    impl->settings.autoReconnect = on;
}

void Core::SetTargets(std::vector<SearchTarget> targets)
{
    std::lock_guard lock(impl->mu);
    impl->settings.targets = std::move(targets);
}

void Core::SetUploadStall(std::chrono::milliseconds limit)
{
    std::lock_guard lock(impl->mu);
    impl->settings.uploadStall = limit;
}

bool Core::SerialFits(const char* ip, long port, const std::string& serial)
{
    uint32_t address = 0;
    if (!ip || port < 1 || port > 65535 || !sdkwire::ParseIPv4(ip, address))
        return false;
    std::lock_guard lock(impl->mu);
    return impl->SerialFitsLocked(address, uint16_t(port), serial);
}

long Core::StartSearch()
{
    Impl& d = *impl;
    {
        std::lock_guard lock(d.mu);
        d.searching = true;
        d.searchId = NewSearchId(d.searchId);
        d.entries.clear();
        d.entryGeneration.clear();
        d.bySerial.clear();
    }
    return SendProbe();
}

long Core::StopSearch()
{
    std::lock_guard lock(impl->mu);
    impl->searching = false;
    return 0;
}

long Core::SendProbe()
{
    Impl& d = *impl;
    std::vector<SearchTarget> targets;
    sdkwire::Probe probe;
    {
        std::lock_guard lock(d.mu);
        if (!d.searching)
            return -1;
        targets = d.settings.targets;
        probe.searchId = d.searchId;
    }
    std::vector<uint8_t> frame = sdkwire::MakeFrame(MsgType::Probe, 0, probe);
    long sent = 0;
    for (const SearchTarget& t : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = t.addressBE;
        to.sin_port = htons(t.port);
        if (::sendto(d.udp.get(), frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0)
            ++sent;
    }
    return sent > 0 ? 0 : -1;
}

long Core::SearchCount()
{
    std::lock_guard lock(impl->mu);
    return long(impl->entries.size());
}

long Core::SearchEntry(long index, _IPC_ENTRY_QX* entry)
{
    if (!entry)
        return -1;
    std::lock_guard lock(impl->mu);
    if (index < 0 || size_t(index) >= impl->entries.size())
        return -1;
    *entry = impl->entries[size_t(index)];
    return 0;
}

long Core::SearchChanges(uint64_t since, long from, long* indexes, long capacity, uint64_t* generation)
{
    if (since > uint64_t(INT64_MAX) || from < 0 || capacity < 0 || (capacity > 0 && !indexes))
        return -1;
    std::lock_guard lock(impl->mu);
    // Read under the lock: every change after this number lands after it.
    if (generation)
        *generation = g_searchGeneration.load();
    long n = 0;
    const std::vector<uint64_t>& gens = impl->entryGeneration;
    for (size_t i = size_t(from); i < gens.size() && n < capacity; ++i)
        if (gens[i] > since)
            indexes[n++] = long(i);
    return n;
}

long Core::Login(const char* ip, long port, const char* user, const char* password)
{
    uint32_t address = 0;
    if (!ip || !user || port < 1 || port > 65535 || !sdkwire::ParseIPv4(ip, address))
        return -1;
    auto s = std::make_unique<Session>();
    s->handle = g_nextHandle.fetch_add(1);
    s->addressBE = address;
    s->port = uint16_t(port);
    s->user = user;
    s->password = password ? password : "";
    long handle = s->handle;
    Impl& d = *impl;
    {
        std::lock_guard lock(d.mu);
        if (d.stopping)
            return -1;
        if (d.openSessions >= d.maxSessions) {
            if (!d.sessionsCapSaid)
                std::fprintf(stderr, "camera SDK: %zu logins are open, the most it keeps; further logins are "
                                     "refused until some are closed\n", d.maxSessions);
            d.sessionsCapSaid = true;
            return -1;
        }
        ++d.openSessions;
        d.live.emplace(handle, false);
    }
    d.Post([&d, s = std::shared_ptr<Session>(std::move(s))]() mutable {
        auto owned = std::make_unique<Session>(std::move(*s));
        Session& ref = *owned;
        d.sessions.emplace(ref.handle, std::move(owned));
        d.Connect(ref);
    });
    return handle;
}

long Core::Logout(long handle)
{
    Impl& d = *impl;
    {
        std::unique_lock lock(d.mu);
        if (!d.live.erase(handle))
            return -1;
        --d.openSessions;
        d.progress.erase(handle);
        d.uploading.erase(handle);
        // Once Logout returns no callback runs for this handle.
        d.WaitCallbacks(lock, handle);
    }
    d.Post([&d, handle] { d.sessions.erase(handle); });
    return 0;
}

long Core::SystemControl(long handle, long channel, long command, long param, const char* text)
{
    Impl& d = *impl;
    {
        std::lock_guard lock(d.mu);
        auto it = d.live.find(handle);
        if (it == d.live.end() || !it->second)
            return -1;
    }
    sdkwire::ControlRequest req;
    req.channel = int32_t(channel);
    req.command = int32_t(command);
    req.param = int32_t(param);
    req.text = text ? text : "";
    auto frame = std::make_shared<std::vector<uint8_t>>(sdkwire::MakeFrame(MsgType::ControlRequest, 0, req));
    d.Post([&d, handle, frame] {
        auto it = d.sessions.find(handle);
        if (it != d.sessions.end() && it->second->state == State::Online)
            d.Send(*it->second, std::move(*frame));
    });
    return 0;
}

long Core::Upgrade(long handle, const char* path)
{
    Impl& d = *impl;
    if (!path)
        return -1;
    {
        std::lock_guard lock(d.mu);
        auto it = d.live.find(handle);
        if (it == d.live.end() || !it->second || d.uploading.count(handle))
            return -1;
    }
    // The file is opened here and read chunk by chunk on the I/O thread. A file that
    // cannot be sent still starts the upload, which then ends with event 15, so the
    // caller learns of it the same way as of a refusal.
    std::string error;
    Fd file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st{};
    if (!file.valid()) {
        error = std::string("cannot open the firmware file: ") + std::strerror(errno);
    } else if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the firmware path is not a regular file";
    } else if (st.st_size <= 0) {
        error = "the firmware file is empty";
    } else if (uint64_t(st.st_size) > kMaxFirmware) {
        error = "the firmware file is larger than " + std::to_string(kMaxFirmware >> 20) + " MiB";
    }
    if (!error.empty())
        file.reset();
    uint64_t size = error.empty() ? uint64_t(st.st_size) : 0;
    std::string name = path;
    if (size_t slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    {
        std::lock_guard lock(d.mu);
        if (!d.live.count(handle) || d.uploading.count(handle))
            return -1;
        d.uploading[handle] = true;
        d.progress[handle] = 0;
    }
    auto owned = std::make_shared<Fd>(std::move(file));
    d.Post([&d, handle, owned, size, name, error] { d.StartUpload(handle, std::move(*owned), size, name, error); });
    return 0;
}

long Core::UpgradeProgress(long handle)
{
    std::lock_guard lock(impl->mu);
    auto it = impl->progress.find(handle);
    return it == impl->progress.end() ? -1 : it->second;
}

}  // namespace qxsdk
