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
#include <condition_variable>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>
#include <thread>

namespace qxsdk {
namespace {

using sdkwire::Fd;
using sdkwire::MsgType;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;

struct Stream {
    long handle = 0;
    Fd socket;
    Fd wake;                        // eventfd: written once to end the stream
    QX_REAL_PLAY_CALLBACK callback = nullptr;
    void* context = nullptr;
    std::chrono::milliseconds silence{};
    std::atomic<bool> stopped{false};
    std::thread thread;
    // Nothing is delivered before StartStream has handed the handle to its caller.
    std::mutex gateMu;
    std::condition_variable gate;
    bool released = false;
};

std::mutex g_mu;
std::map<long, std::shared_ptr<Stream>> g_streams;
long g_nextHandle = 1;

int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60000));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, MsLeft(deadline));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

bool ConnectBefore(const Fd& fd, uint32_t addressBE, uint16_t port, Clock::time_point deadline)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = addressBE;
    to.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return true;
    if (errno != EINPROGRESS || !WaitFor(fd.get(), POLLOUT, deadline))
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool SendBefore(const Fd& fd, const std::vector<uint8_t>& bytes, Clock::time_point deadline)
{
    size_t pos = 0;
    for (;;) {
        sdkwire::IoStatus status = sdkwire::SendPending(fd.get(), bytes, pos);
        if (status == sdkwire::IoStatus::Done)
            return true;
        if (status == sdkwire::IoStatus::Failed || !WaitFor(fd.get(), POLLOUT, deadline))
            return false;
    }
}

// Reads into `reader` what is waiting on the socket; false when the connection ended.
bool ReadSome(const Fd& fd, sdkwire::FrameReader& reader)
{
    std::array<uint8_t, kReadChunk> buffer;
    for (;;) {
        ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (n > 0) {
            reader.Feed(buffer.data(), size_t(n));
            return !reader.failed();
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Hands one frame to the callback; false when the stream must end (a malformed frame).
bool Deliver(Stream& s, const sdkwire::Frame& frame)
{
    std::string error;
    if (frame.type == MsgType::StreamHeader) {
        sdkwire::StreamHeader header;
        if (!sdkwire::Decode(frame.payload, header, error) || header.data.size() != QX_STREAM_HEADER_SIZE)
            return false;
        // The receiver may fill in defaults: it gets its own copy.
        std::array<char, QX_STREAM_HEADER_SIZE> block;
        std::copy(header.data.begin(), header.data.end(), block.begin());
        FRAME_EXTDATA extra{};
        extra.context = s.context;
        s.callback(s.handle, 2, block.data(), long(block.size()), &extra);
        return true;
    }
    if (frame.type == MsgType::MediaFrame) {
        sdkwire::MediaFrame media;
        if (!sdkwire::Decode(frame.payload, media, error))
            return false;
        if (media.type != 0 && media.type != 1)
            return true;  // kinds this SDK does not know are skipped
        FRAME_EXTDATA extra{};
        extra.value32 = media.value32;
        extra.value64 = media.value64;
        extra.context = s.context;
        s.callback(s.handle, media.type, media.data.data(), long(media.data.size()), &extra);
        return true;
    }
    return frame.type == MsgType::Ping || frame.type == MsgType::Pong;
}

// The stream's thread: frames to the callback until the camera ends the stream, falls
// silent, sends something malformed, or the stream is stopped.
void Pump(std::shared_ptr<Stream> s, sdkwire::FrameReader reader)
{
    {
        std::unique_lock lock(s->gateMu);
        s->gate.wait(lock, [&] { return s->released || s->stopped.load(); });
    }
    for (;;) {
        while (auto frame = reader.Next()) {
            if (s->stopped.load() || !Deliver(*s, *frame))
                return;
        }
        if (reader.failed() || s->stopped.load())
            return;
        pollfd p[2] = {{s->socket.get(), POLLIN, 0}, {s->wake.get(), POLLIN, 0}};
        int rc = ::poll(p, 2, int(s->silence.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0 || (p[1].revents & POLLIN))
            return;
        if (!ReadSome(s->socket, reader))
            return;
    }
}

}  // namespace

long StartStream(long stream, const char* ipAddress, const char* user, const char* password, long mediaPort,
                 QX_REAL_PLAY_CALLBACK callback, void* context, const MediaLimits& limits,
                 const SerialCheck& serialFits)
{
    uint32_t address = 0;
    if ((stream != 0 && stream != 1) || !ipAddress || !sdkwire::ParseIPv4(ipAddress, address) || mediaPort < 1 ||
        mediaPort > 65535 || !callback)
        return -1;
    const Clock::time_point deadline = Clock::now() + limits.handshake;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return -1;
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!ConnectBefore(fd, address, uint16_t(mediaPort), deadline))
        return -1;

    // The camera speaks first with its challenge; the stream request carries the proof of
    // the password bound to that nonce, ours and the camera meant, never the password itself.
    // The camera then answers with a login result, and the stream header may follow in the
    // same read.
    sdkwire::FrameReader reader(sdkwire::kMaxMediaPayload);
    auto nextFrame = [&]() -> std::optional<sdkwire::Frame> {
        std::optional<sdkwire::Frame> frame;
        while (!(frame = reader.Next())) {
            if (reader.failed() || !WaitFor(fd.get(), POLLIN, deadline) || !ReadSome(fd, reader))
                return std::nullopt;
        }
        return frame;
    };
    std::string error;
    const std::optional<sdkwire::Frame> hello = nextFrame();
    sdkwire::LoginChallenge challenge;
    if (!hello || hello->type != MsgType::LoginChallenge || !sdkwire::Decode(hello->payload, challenge, error))
        return -1;
    if (serialFits && !serialFits(challenge.serialNo))
        return -1;

    sdkwire::StreamOpen open;
    open.stream = int32_t(stream);
    open.user = user ? user : "";
    open.clientNonce = sdkwire::NewLoginNonce();
    open.proof = sdkwire::LoginProofOf(
        password ? password : "",
        sdkwire::LoginBinding{challenge.nonce, open.clientNonce, challenge.serialNo,
                              sdkwire::FormatIPv4(address) + ":" + std::to_string(mediaPort), open.user});
    if (!SendBefore(fd, sdkwire::MakeFrame(MsgType::StreamOpen, 1, open), deadline))
        return -1;

    const std::optional<sdkwire::Frame> answer = nextFrame();
    if (!answer)
        return -1;
    sdkwire::LoginResult result;
    if (answer->type != MsgType::LoginResult || !sdkwire::Decode(answer->payload, result, error) ||
        result.code != sdkwire::LoginCode::Ok)
        return -1;

    auto s = std::make_shared<Stream>();
    s->socket = std::move(fd);
    s->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!s->wake.valid())
        return -1;
    s->callback = callback;
    s->context = context;
    s->silence = limits.silence;
    std::lock_guard lock(g_mu);
    s->handle = g_nextHandle++;
    try {
        s->thread = std::thread(Pump, s, std::move(reader));
    } catch (const std::system_error&) {
        return -1;
    }
    g_streams.emplace(s->handle, s);
    {
        std::lock_guard gateLock(s->gateMu);
        s->released = true;
    }
    s->gate.notify_all();
    return s->handle;
}

long StopStream(long handle)
{
    std::shared_ptr<Stream> s;
    {
        std::lock_guard lock(g_mu);
        auto it = g_streams.find(handle);
        if (it == g_streams.end())
            return -1;
        s = std::move(it->second);
        g_streams.erase(it);
    }
    {
        std::lock_guard gateLock(s->gateMu);
        s->stopped.store(true);
    }
    s->gate.notify_all();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(s->wake.get(), &one, sizeof one);
    if (s->thread.get_id() == std::this_thread::get_id())
        s->thread.detach();  // stopped from its own callback: it ends when the callback returns
    else
        s->thread.join();
    return 0;
}

void StopAllStreams()
{
    std::vector<long> handles;
    {
        std::lock_guard lock(g_mu);
        for (const auto& [handle, s] : g_streams)
            handles.push_back(handle);
    }
    for (long handle : handles)
        StopStream(handle);
}

}  // namespace qxsdk
