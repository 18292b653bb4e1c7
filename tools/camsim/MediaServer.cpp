/*
 * Carries a camera's live streams once its connection asks for one. Serve decodes the open request
 * and makes the socket blocking with a send timeout. It then checks the device kind and stream
 * number, the login proof bound to the nonce, serial, address and user, and the per-camera viewer
 * limit, and answers with a LoginResult. On success a Stream thread sends a header, then a video
 * frame and a sound frame for each tick of kStreamFps, cycling the pictures of a SharedLoop. The
 * list of streams is guarded by mu: Reap joins finished threads, CloseCamera only ends streams,
 * and StopAll ends and joins them all.
 */
#include "camsim/MediaServer.h"

#include "camsim/StreamLoop.h"
#include "sdk/QxStreamHeader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <thread>

namespace camsim {

using sdkwire::MsgType;
using Clock = std::chrono::steady_clock;

namespace {

// A viewer that takes nothing for this long is dropped.
constexpr int kSendTimeoutSeconds = 5;

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a departed viewer into
// an error instead of a signal, and with the send timeout a stalled viewer fails here after 5 s.
bool SendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pos += size_t(n);
    }
    return true;
}

}  // namespace

// Held both by the list and by its thread's lambda, so it lives until both let go; finished is set
// after Run returns and is what Reap and OpenStreams read.
struct MediaServer::Stream {
    sdkwire::Fd fd;
    int camera = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread thread;

    void End()
    {
        // stop is set before the shutdown so that the woken wait sees it.
        stop.store(true);
        ::shutdown(fd.get(), SHUT_RDWR);  // wakes the stream's wait and a blocked send
    }

    // Sleeps until `when`; false when the stream is to end: ended here, or the viewer sent
    // something or went (a viewer says nothing after its request).
    bool WaitUntil(Clock::time_point when)
    {
        for (;;) {
            if (stop.load())
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
            pollfd p{fd.get(), POLLIN | POLLRDHUP, 0};
            // The remaining time is clamped at zero, so a passed deadline polls once without
            // waiting.
            const int rc = ::poll(&p, 1, int(std::max<long long>(left, 0)));
            if (rc > 0)
                return false;
            if (rc == 0)
                return !stop.load();
            // On EINTR the loop recomputes the remaining time and waits again.
            if (errno != EINTR)
                return false;
        }
    }

    void Run(std::string serial, int streamNo)
    {
        std::string error;
        auto loop = SharedLoop(serial, streamNo, error);
        // A zero-length wait checks, before the header goes out, that the viewer has not already
        // spoken, gone or been ended.
        if (!loop || !WaitUntil(Clock::now()))
            return;
        sdkwire::StreamHeader header;
        header.data = loop->header;
        if (!SendAll(fd.get(), sdkwire::MakeFrame(MsgType::StreamHeader, 0, header)))
            return;
        const auto start = Clock::now();
        uint64_t tone = 0;
        for (uint64_t i = 0;; ++i) {
            const CodedPicture& picture = loop->pictures[i % loop->pictures.size()];
            // Times come from the frame count, not the clock: at 25 frames a second, frame 3
            // carries 120 ms.
            const uint64_t ms = i * 1000 / kStreamFps;
            sdkwire::MediaFrame video;
            video.type = 0;
            video.value32 = picture.key ? QX_FRAME_KEY : 0;
            video.value64 = ms;
            video.data = picture.data;
            sdkwire::MediaFrame sound;
            sound.type = 1;
            sound.value64 = ms;
            sound.data = ToneFrame(tone);
            if (!SendAll(fd.get(), sdkwire::MakeFrame(MsgType::MediaFrame, 0, video)) ||
                !SendAll(fd.get(), sdkwire::MakeFrame(MsgType::MediaFrame, 0, sound)))
                return;
            // Deadlines count from start, so a late send does not push later frames back.
            if (!WaitUntil(start + std::chrono::milliseconds((i + 1) * 1000 / kStreamFps)))
                return;
        }
    }
};

MediaServer::~MediaServer()
{
    StopAll();
}

void MediaServer::Serve(sdkwire::Fd fd, int camera, const CameraSpec& spec, const std::string& nonce,
                        const std::string& localAddress,
                        const sdkwire::Frame& request)
{
    // Each new request first joins the threads of streams that have ended.
    Reap();
    sdkwire::StreamOpen open;
    std::string error;
    if (!sdkwire::Decode(request.payload, open, error))
        return;  // closes the connection
    // Blocking from here on, bounded by the send timeout.
    const int flags = fcntl(fd.get(), F_GETFL);
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{kSendTimeoutSeconds, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    sdkwire::LoginResult result;
    // The checks run in order: an unknown stream or non-camera is refused before the proof is
    // checked, and busy is reported only after a good proof.
    if (spec.kind != DeviceKind::Ipc || (open.stream != 0 && open.stream != 1)) {
        result.code = sdkwire::LoginCode::BadCredentials;
        result.message = "no such stream";
    } else if (nonce.empty() || open.user != spec.loginUser ||
               !sdkwire::LoginProofMatches(
                   sdkwire::LoginProofOf(spec.loginPassword, sdkwire::LoginBinding{nonce, open.clientNonce, spec.serialNo,
                                                                                   localAddress, open.user}),
                   open.proof)) {
        result.code = sdkwire::LoginCode::BadCredentials;
        result.message = "user name or password is wrong";
    } else if (OpenStreams(camera) >= kMaxStreamsPerCamera) {
        result.code = sdkwire::LoginCode::Busy;
        result.message = "too many viewers";
    }
    // The result is sent even on refusal, echoing the request's seq; only an Ok code goes on to
    // stream.
    SendAll(fd.get(), sdkwire::MakeFrame(MsgType::LoginResult, request.seq, result));
    if (result.code != sdkwire::LoginCode::Ok)
        return;

    auto s = std::make_shared<Stream>();
    s->fd = std::move(fd);
    s->camera = camera;
    // Held while the thread starts and is listed, so OpenStreams and Reap see the stream at once.
    std::lock_guard lock(mu);
    s->thread = std::thread([s, serial = spec.serialNo, streamNo = open.stream] {
        s->Run(serial, streamNo);
        s->finished.store(true);
    });
    streams.push_back(std::move(s));
}

void MediaServer::Reap()
{
    std::list<std::shared_ptr<Stream>> done;
    {
        std::lock_guard lock(mu);
        for (auto it = streams.begin(); it != streams.end();) {
            if ((*it)->finished.load()) {
                done.push_back(std::move(*it));
                it = streams.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joins happen outside the lock, so Serve and OpenStreams are not held up by them.
    for (auto& s : done)
        s->thread.join();
}

void MediaServer::CloseCamera(int camera)
{
    // Ended, not joined: a stream may still be coding its loop; Reap joins it later.
    std::lock_guard lock(mu);
    for (auto& s : streams)
        if (s->camera == camera)
            s->End();
}

void MediaServer::StopAll()
{
    std::list<std::shared_ptr<Stream>> closing;
    {
        std::lock_guard lock(mu);
        // The swap empties the list under the lock; ending and joining then happen without it.
        closing.swap(streams);
    }
    for (auto& s : closing) {
        s->End();
        s->thread.join();
    }
}

int MediaServer::OpenStreams(int camera) const
{
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& s : streams)
        n += s->camera == camera && !s->finished.load();
    return n;
}

}  // namespace camsim
