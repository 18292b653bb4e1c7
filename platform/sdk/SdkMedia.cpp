/*
 * Runs each live stream on a thread of its own. Launch checks the request, builds the Stream with
 * its eventfd and thread, files it under a fresh handle and then releases the thread past the
 * gate. The thread connects, answers the camera's challenge with a proof, reads the login result,
 * and then hands frames to the callback until the stream ends. Stop moves the stream from
 * `streams` to `ending`, marks it stopped under its callback lock and writes its eventfd; Reap and
 * StopAll join the threads later. gateMu and gate carry the handshake's outcome to the opener and
 * hold back every callback until the opener releases the stream.
 */
#include "sdk/SdkMedia.h"

#include "sdk/QxStreamHeader.h"
#include "sdk/wire/EventLoop.h"
#include "sdk/wire/Posix.h"
#include "sdk/wire/Wire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace qxsdk {

using sdkwire::Fd;
using sdkwire::MsgType;
using Clock = std::chrono::steady_clock;

namespace {

// One recv in ReadSome reads at most this many bytes into its stack buffer.
constexpr size_t kReadChunk = 64 * 1024;

// Play handles are never reused, not even across Cleanup and Init: a late message about an
// old stream can never be taken for news of a new one.
std::atomic<long> g_nextPlayHandle{1};

// Turns a deadline into a poll timeout clamped to 0..60000 ms: a deadline 2500 ms ahead gives
// 2500, and one already passed gives 0, so poll returns at once.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60000));
}

enum class Wait { Ready, TimedOut, Woken, Failed };

// Waits until `fd` is ready for `events`, the deadline passes or `wake` is written.
Wait WaitFor(int fd, short events, int wake, Clock::time_point deadline)
{
    // After EINTR the timeout is recomputed from the same deadline, so interruptions do not
    // stretch the total wait.
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        int rc = ::poll(p, 2, MsLeft(deadline));
        // When both descriptors are ready the wake wins, so a stopped stream never goes on as
        // Ready.
        if (rc > 0)
            return (p[1].revents & POLLIN) ? Wait::Woken : Wait::Ready;
        if (rc == 0)
            return Wait::TimedOut;
        if (errno != EINTR)
            return Wait::Failed;
    }
}

// Reads into `reader` what is waiting on the socket; false when the connection ended.
bool ReadSome(const Fd& fd, sdkwire::FrameReader& reader)
{
    std::array<uint8_t, kReadChunk> buffer;
    for (;;) {
        // One recv per call, and the caller polls before reading again. EAGAIN means nothing waits
        // yet and keeps the connection (true); 0 means the peer closed, and any other error also
        // ends it.
        ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (n > 0) {
            reader.Feed(buffer.data(), size_t(n));
            // Bytes did arrive, but a reader that met a malformed frame ends the connection just
            // the same.
            return !reader.failed();
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Why a stream could not be opened or has ended, in the SDK's words.
struct Outcome {
    // Defaults to OK, so a value-initialised Outcome{} means success; callers test `reason`, not
    // `text`.
    long reason = QX_REAL_PLAY_OK;
    std::string text;
};

Outcome Failure(long reason, std::string text)
{
    return Outcome{reason, std::move(text)};
}

}  // namespace

struct MediaStreams::Stream {
    long handle = 0;
    StreamRequest request;
    Fd wake;                        // eventfd: written once to end the stream
    std::thread thread;
    std::atomic<bool> finished{false};   // the thread has nothing left to do but return
    std::thread::id threadId;            // set before the thread is released

    // Held while a callback runs: Stop takes it to know that none runs afterwards.
    std::mutex callbackMu;
    bool stopped = false;           // under callbackMu (also read under gateMu)

    // Nothing is delivered before the opener has the handle, and Start learns here what
    // became of the handshake.
    std::mutex gateMu;
    std::condition_variable gate;
    bool released = false;          // under gateMu
    bool cancelled = false;         // under gateMu: stopped before it was released
    enum class Open { Pending, Opened, Failed } open = Open::Pending;   // under gateMu
    Outcome failure;                // under gateMu, once open is Failed

    // Runs `call` under the callback lock unless the stream has been stopped. The stream's
    // own thread holds the lock already when a callback of it stops the stream.
    template <typename F>
    void Callback(F&& call)
    {
        // The lock is held for the whole call. Stop takes the same lock, so it waits for a
        // callback in progress, and `stopped` then keeps every later one out.
        std::lock_guard lock(callbackMu);
        if (!stopped)
            call();
    }
    void Notify(long state, const Outcome& outcome)
    {
        // Streams from Start carry no state callback, so for them Notify does nothing.
        if (!request.stateCallback)
            return;
        Callback([&] { request.stateCallback(handle, state, outcome.reason, outcome.text.c_str(), request.stateUser); });
    }

    Outcome Handshake(Fd& fd, sdkwire::FrameReader& reader, bool& woken);
    // Hands one frame to the callback; false when the stream must end (a malformed frame).
    bool Deliver(const sdkwire::Frame& frame);
    void Run();
};

// Fills `fd` and `reader`. Returns Outcome{} on success, or when woken with `woken` set, and
// otherwise a failure with its reason. Connecting, sending and both reads share one deadline, so
// the whole handshake takes at most limits.handshake.
Outcome MediaStreams::Stream::Handshake(Fd& fd, sdkwire::FrameReader& reader, bool& woken)
{
    const StreamRequest& r = request;
    const std::string where = r.ipAddress + ":" + std::to_string(r.mediaPort);
    const auto limitText = std::to_string(r.limits.handshake.count()) + " ms";
    uint32_t address = 0;
    // Launch has already checked that the address parses, so the result is not tested here.
    sdkwire::ParseIPv4(r.ipAddress, address);
    const Clock::time_point deadline = Clock::now() + r.limits.handshake;

    // The socket is non-blocking so that every step can be bounded by the deadline and cut short
    // by the wake descriptor.
    fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return Failure(QX_REAL_PLAY_NO_RESOURCES, std::string("no socket: ") + std::strerror(errno));
    int one = 1;
    // Disables Nagle's delay so that small frames such as the stream request go out at once.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(uint16_t(r.mediaPort));
    // connect may succeed at once (for example on loopback), and then no wait is needed.
    // EINPROGRESS means it completes later: POLLOUT marks the end of the attempt, and SO_ERROR
    // then says whether it worked.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS)
            return Failure(QX_REAL_PLAY_UNREACHABLE, "cannot connect to " + where + ": " + std::strerror(errno));
        const Wait w = WaitFor(fd.get(), POLLOUT, wake.get(), deadline);
        if (w == Wait::Woken) {
            woken = true;
            return {};
        }
        if (w != Wait::Ready)
            return Failure(QX_REAL_PLAY_UNREACHABLE, "no connection to " + where + " within " + limitText);
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return Failure(QX_REAL_PLAY_UNREACHABLE, "cannot connect to " + where + ": " + std::strerror(err));
    }

    // The camera speaks first with its challenge; the stream request carries the proof of
    // the password bound to that nonce, ours and the camera meant, never the password itself.
    // The camera then answers with a login result, and the stream header may follow in the
    // same read.
    Outcome silent = Failure(QX_REAL_PLAY_NO_ANSWER, "the camera at " + where + " did not answer within " + limitText);
    Outcome closed = Failure(QX_REAL_PLAY_UNREACHABLE, "the camera at " + where + " closed the connection");
    Outcome bad = Failure(QX_REAL_PLAY_BAD_ANSWER, "the camera at " + where + " sent a malformed answer");
    // Set to why nextFrame gave up whenever it gives up without being woken.
    std::optional<Outcome> lost;
    // Returns frames already buffered without reading. Otherwise it waits and reads until a frame
    // is complete, and returns nullopt after setting either `woken` or `lost`.
    auto nextFrame = [&]() -> std::optional<sdkwire::Frame> {
        std::optional<sdkwire::Frame> frame;
        while (!(frame = reader.Next())) {
            if (reader.failed()) {
                lost = bad;
                return std::nullopt;
            }
            const Wait w = WaitFor(fd.get(), POLLIN, wake.get(), deadline);
            if (w == Wait::Woken) {
                woken = true;
                return std::nullopt;
            }
            if (w != Wait::Ready) {
                lost = silent;
                return std::nullopt;
            }
            if (!ReadSome(fd, reader)) {
                // A read that failed because the reader rejected the bytes counts as malformed;
                // otherwise the camera closed the connection or it broke.
                lost = reader.failed() ? bad : closed;
                return std::nullopt;
            }
        }
        return frame;
    };
    std::string error;
    const std::optional<sdkwire::Frame> hello = nextFrame();
    // When woken, this returns Outcome{} with `woken` set; Run turns that into Failed.
    if (!hello)
        return woken ? Outcome{} : *lost;
    sdkwire::LoginChallenge challenge;
    if (hello->type != MsgType::LoginChallenge || !sdkwire::Decode(hello->payload, challenge, error))
        return bad;
    // The serial is checked before anything is sent, so a different device never receives a proof.
    if (r.serialFits && !r.serialFits(challenge.serialNo))
        return Failure(QX_REAL_PLAY_WRONG_DEVICE,
                       "the device at " + where + " is not the camera the search found at that address");

    sdkwire::StreamOpen open;
    open.stream = int32_t(r.stream);
    open.user = r.user;
    // A fresh client nonce for each connection makes each proof differ, even for the same camera
    // and user.
    open.clientNonce = sdkwire::NewLoginNonce();
    open.proof = sdkwire::LoginProofOf(r.password, sdkwire::LoginBinding{challenge.nonce, open.clientNonce,
                                                                          challenge.serialNo, sdkwire::FormatIPv4(address) + ":" +
                                                                                                  std::to_string(r.mediaPort),
                                                                          open.user});
    const std::vector<uint8_t> bytes = sdkwire::MakeFrame(MsgType::StreamOpen, 1, open);
    // SendPending advances `pos`, and the loop sends the rest after each POLLOUT until Done, all
    // within the same deadline.
    for (size_t pos = 0;;) {
        const sdkwire::IoStatus status = sdkwire::SendPending(fd.get(), bytes, pos);
        if (status == sdkwire::IoStatus::Done)
            break;
        if (status == sdkwire::IoStatus::Failed)
            return closed;
        const Wait w = WaitFor(fd.get(), POLLOUT, wake.get(), deadline);
        if (w == Wait::Woken) {
            woken = true;
            return {};
        }
        if (w != Wait::Ready)
            return silent;
    }

    // Any stream header read together with the login result stays in `reader`, and Run delivers
    // it.
    const std::optional<sdkwire::Frame> answer = nextFrame();
    if (!answer)
        return woken ? Outcome{} : *lost;
    sdkwire::LoginResult result;
    if (answer->type != MsgType::LoginResult || !sdkwire::Decode(answer->payload, result, error))
        return bad;
    // A code outside these cases falls through to the generic refusal below.
    switch (result.code) {
    case sdkwire::LoginCode::Ok:
        return {};
    case sdkwire::LoginCode::BadCredentials:
        return Failure(QX_REAL_PLAY_LOGIN_REFUSED, "the camera at " + where + " refused the user name or password");
    case sdkwire::LoginCode::Busy:
        return Failure(QX_REAL_PLAY_BUSY, "the camera at " + where + " serves no more viewers");
    }
    return Failure(QX_REAL_PLAY_BAD_ANSWER, "the camera at " + where + " refused the stream");
}

bool MediaStreams::Stream::Deliver(const sdkwire::Frame& frame)
{
    std::string error;
    if (frame.type == MsgType::StreamHeader) {
        sdkwire::StreamHeader header;
        // The header must be exactly QX_STREAM_HEADER_SIZE bytes; any other size ends the stream
        // as malformed.
        if (!sdkwire::Decode(frame.payload, header, error) || header.data.size() != QX_STREAM_HEADER_SIZE)
            return false;
        // The receiver may fill in defaults: it gets its own copy.
        std::array<char, QX_STREAM_HEADER_SIZE> block;
        std::copy(header.data.begin(), header.data.end(), block.begin());
        FRAME_EXTDATA extra{};
        extra.context = request.context;
        Callback([&] { request.callback(handle, QX_FRAME_STREAM_HEADER, block.data(), long(block.size()), &extra); });
        return true;
    }
    if (frame.type == MsgType::MediaFrame) {
        sdkwire::MediaFrame media;
        if (!sdkwire::Decode(frame.payload, media, error))
            return false;
        if (media.type != QX_FRAME_VIDEO && media.type != QX_FRAME_AUDIO)
            return true;  // kinds this SDK does not know are skipped
        FRAME_EXTDATA extra{};
        extra.value32 = media.value32;
        extra.value64 = media.value64;
        extra.context = request.context;
        Callback([&] { request.callback(handle, media.type, media.data.data(), long(media.data.size()), &extra); });
        return true;
    }
    // Ping and Pong are accepted but not delivered; any other message type ends the stream as
    // malformed.
    return frame.type == MsgType::Ping || frame.type == MsgType::Pong;
}

// The stream's thread: the handshake, then frames to the callback until the camera ends
// the stream, falls silent, sends something malformed, or the stream is stopped.
void MediaStreams::Stream::Run()
{
    // `fd` and `reader` live here so that bytes the handshake read past the login result carry
    // into the frame loop.
    Fd fd;
    sdkwire::FrameReader reader(sdkwire::kMaxMediaPayload);
    bool woken = false;
    const Outcome opened = Handshake(fd, reader, woken);
    {
        std::unique_lock lock(gateMu);
        // The outcome is published before waiting, so a Start blocked in Launch can read `open`
        // and `failure`. A stop during the handshake counts as Failed with "stopped while
        // opening".
        open = (woken || opened.reason != QX_REAL_PLAY_OK) ? Open::Failed : Open::Opened;
        failure = woken ? Failure(QX_REAL_PLAY_NO_ANSWER, "stopped while opening") : opened;
        gate.notify_all();
        // Nothing reaches a callback until Launch releases the stream or Stop cancels it.
        gate.wait(lock, [&] { return released || cancelled; });
        // A stream stopped before release, or woken during the handshake, returns without news:
        // whoever stopped it already knows.
        if (cancelled || woken) {
            finished = true;
            return;
        }
    }
    // Only streams from Open get here with a failure. Start stops a failed stream before releasing
    // it, which sets `cancelled`.
    if (opened.reason != QX_REAL_PLAY_OK) {
        Notify(QX_REAL_PLAY_FAILED, opened);
        finished = true;
        return;
    }
    Notify(QX_REAL_PLAY_OPENED, {});

    const std::string where = request.ipAddress + ":" + std::to_string(request.mediaPort);
    Outcome ended;
    for (;;) {
        bool malformed = false;
        // Delivers every complete frame already buffered, including any from the handshake, before
        // polling again.
        while (auto frame = reader.Next()) {
            if (!Deliver(*frame)) {
                malformed = true;
                break;
            }
        }
        if (malformed || reader.failed()) {
            ended = Failure(QX_REAL_PLAY_BAD_ANSWER, "the camera at " + where + " sent a malformed frame");
            break;
        }
        pollfd p[2] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        // The silence timeout restarts with each poll, so any arrival keeps the stream alive. With
        // silence at 10000 ms, a ping every 5 s is enough.
        int rc = ::poll(p, 2, int(request.limits.silence.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        // The wake takes precedence even when data is also waiting.
        if (rc > 0 && (p[1].revents & POLLIN)) {
            finished = true;
            return;   // stopped: no news
        }
        if (rc == 0) {
            ended = Failure(QX_REAL_PLAY_SILENT, "nothing arrived from the camera at " + where + " for " +
                                                     std::to_string(request.limits.silence.count()) + " ms");
            break;
        }
        // A poll error other than EINTR, or a read that ended: a failed reader means a malformed
        // frame, anything else a closed stream.
        if (rc < 0 || !ReadSome(fd, reader)) {
            ended = reader.failed()
                        ? Failure(QX_REAL_PLAY_BAD_ANSWER, "the camera at " + where + " sent a malformed frame")
                        : Failure(QX_REAL_PLAY_CLOSED, "the camera at " + where + " closed the stream");
            break;
        }
    }
    fd = Fd();
    Notify(QX_REAL_PLAY_ENDED, ended);
    // `finished` is set only after the last callback, so Reap joins only a thread that has nothing
    // left to do but return.
    finished = true;
}

MediaStreams::~MediaStreams()
{
    StopAll();
}

long MediaStreams::Launch(const StreamRequest& request, bool waitForOpen, long* reason, std::string* text)
{
    uint32_t address = 0;
    // Only stream 0 or 1, a numeric IPv4 address, a port in 1..65535 and a frame callback are
    // accepted.
    if ((request.stream != 0 && request.stream != 1) || !sdkwire::ParseIPv4(request.ipAddress, address) ||
        request.mediaPort < 1 || request.mediaPort > 65535 || !request.callback) {
        if (reason)
            *reason = QX_REAL_PLAY_BAD_REQUEST;
        if (text)
            *text = "malformed stream request";
        return -1;
    }
    // Joins finished stopped streams now, so their threads are not held until the next Stop.
    Reap();
    auto s = std::make_shared<Stream>();
    s->request = request;
    // Stop writes to this eventfd; WaitFor and Run poll it to learn that the stream must end.
    s->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    auto refuse = [&](const char* why) {
        if (reason)
            *reason = QX_REAL_PLAY_NO_RESOURCES;
        if (text)
            *text = why;
        return -1L;
    };
    // Returning drops `s`, which closes the eventfd. When thread creation fails below, the handle
    // already taken simply goes unused, since handles never repeat.
    if (!s->wake.valid())
        return refuse("no event descriptor for the stream");
    s->handle = g_nextPlayHandle.fetch_add(1);
    try {
        // The lambda holds its own shared_ptr, so the Stream outlives its removal from `streams`
        // and `ending` for as long as the thread runs.
        s->thread = std::thread([s] { s->Run(); });
    } catch (const std::system_error&) {
        return refuse("no thread for the stream");
    }
    s->threadId = s->thread.get_id();
    {
        std::lock_guard lock(mu);
        // The stream is filed before release, so a callback that stops its own handle finds it.
        streams.emplace(s->handle, s);
    }
    if (waitForOpen) {
        Outcome failed;
        {
            std::unique_lock lock(s->gateMu);
            // Start blocks here until the thread publishes the handshake's outcome, which the
            // handshake deadline bounds.
            s->gate.wait(lock, [&] { return s->open != Stream::Open::Pending; });
            if (s->open == Stream::Open::Failed)
                failed = s->failure;
        }
        if (failed.reason != QX_REAL_PLAY_OK) {
            // Stopping before release sets `cancelled`, so the thread returns without calling
            // anything. Its thread is joined by a later Reap.
            Stop(s->handle);
            if (reason)
                *reason = failed.reason;
            if (text)
                *text = failed.text;
            return -1;
        }
    }
    {
        std::lock_guard lock(s->gateMu);
        // For Open this happens right away, but still after the stream is filed, so callbacks
        // begin only once the handle is known.
        s->released = true;
    }
    s->gate.notify_all();
    return s->handle;
}

long MediaStreams::Start(const StreamRequest& request, long* reason, std::string* text)
{
    StreamRequest r = request;
    r.stateCallback = nullptr;   // the answer is the result
    return Launch(r, true, reason, text);
}

long MediaStreams::Open(const StreamRequest& request)
{
    return Launch(request, false, nullptr, nullptr);
}

long MediaStreams::Stop(long handle)
{
    std::shared_ptr<Stream> s;
    {
        std::lock_guard lock(mu);
        // An unknown or already stopped handle gives -1, so a second Stop of the same handle
        // returns -1.
        auto it = streams.find(handle);
        if (it == streams.end())
            return -1;
        s = it->second;
        streams.erase(it);
        // The stream stays in `ending` until its thread is joined.
        ending.push_back(s);
    }
    // On the stream's own thread, Callback already holds callbackMu, and a std::mutex cannot be
    // locked twice by one thread.
    if (s->threadId == std::this_thread::get_id()) {
        s->stopped = true;   // from the stream's own callback: the lock is ours already
    } else {
        std::lock_guard lock(s->callbackMu);
        s->stopped = true;
    }
    {
        std::lock_guard lock(s->gateMu);
        // `cancelled` is true only when the stream has not been released, as on Launch's failure
        // path.
        s->cancelled = !s->released;
    }
    s->gate.notify_all();
    uint64_t one = 1;
    // Writing an 8-byte 1 makes the eventfd readable, which wakes WaitFor or Run's poll. The
    // result is not checked.
    [[maybe_unused]] ssize_t n = ::write(s->wake.get(), &one, sizeof one);
    // This stream has probably not finished yet; a later Reap or StopAll joins it.
    Reap();
    return 0;
}

void MediaStreams::Reap()
{
    std::list<std::shared_ptr<Stream>> done;
    {
        std::lock_guard lock(mu);
        for (auto it = ending.begin(); it != ending.end();) {
            // Unfinished threads are left so that joining never waits on a camera, and a thread
            // cannot join itself.
            if ((*it)->finished.load() && (*it)->threadId != std::this_thread::get_id()) {
                done.push_back(std::move(*it));
                it = ending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& s : done)
        s->thread.join();   // it has finished: this returns at once
}

void MediaStreams::StopAll()
{
    std::vector<long> handles;
    {
        std::lock_guard lock(mu);
        // Handles are collected first because Stop takes `mu` itself.
        for (const auto& [handle, s] : streams)
            handles.push_back(handle);
    }
    for (long handle : handles)
        Stop(handle);
    std::list<std::shared_ptr<Stream>> rest;
    {
        std::lock_guard lock(mu);
        for (auto it = ending.begin(); it != ending.end();) {
            // Every thread but the caller's own is joined whether or not it has finished. When
            // StopAll runs inside a stream's callback, that stream stays in `ending`.
            if ((*it)->threadId != std::this_thread::get_id()) {
                rest.push_back(std::move(*it));
                it = ending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& s : rest)
        s->thread.join();
}

size_t MediaStreams::ThreadsForTest() const
{
    std::lock_guard lock(mu);
    // Counts both open streams and stopped ones whose thread is not yet joined.
    return streams.size() + ending.size();
}

}  // namespace qxsdk
