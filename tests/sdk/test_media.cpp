// Live streams: the SDK's RealPlay against the fleet simulator, and against cameras that
// misbehave on the wire.
#include "camsim/Fleet.h"
#include "camsim/StreamLoop.h"
#include "sdk/QxNetSdk.h"
#include "sdk/QxStreamHeader.h"
#include "sdk/SdkMedia.h"
#include "sdk/wire/Posix.h"
#include "sdk/wire/Wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* kFirstAddress = "127.0.61.1";

// Collects every frame the SDK passes to a stream's callback. The SDK's thread appends under m and
// wakes cv; the test thread waits through WaitFor and takes m itself when it walks items.
struct Frames {
    struct Item {
        // The tests read type 0 as a picture, 1 as sound and 2 as the stream header, and expect
        // handle to equal what RealPlay returned.
        long handle, type, length;
        // For pictures, value32 carries the key-frame flag the first one must have, and value64 a
        // time stamp that must never go down from one picture to the next.
        uint32_t value32;
        uint64_t value64;
        void* context;
        std::string head;   // the first bytes (the whole block of a header)
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Item> items;
    // Optional hook run on the SDK's thread for each frame, before the frame is stored and without
    // m held, so it may call into the SDK, for example to stop the very stream that is calling.
    std::function<void(long handle)> inCallback;

    // Static so it fits the SDK's plain function pointer; it finds its Frames through
    // extra->context, which is the pointer given to RealPlay.
    static long Callback(long handle, long type, char* data, long length, FRAME_EXTDATA* extra)
    {
        auto* f = static_cast<Frames*>(extra->context);
        // Keeps the whole block of a header (type 2) and at most the first 8 bytes of anything
        // else: a 4000-byte picture keeps 8 bytes, enough for the start-code check, while a 5-byte
        // frame keeps all 5.
        Item item{handle, type, length, extra->value32, extra->value64, extra->context,
                  std::string(data, size_t(std::min<long>(length, type == 2 ? length : 8)))};
        // The hook runs before the lock is taken, so a hook that calls StopRealPlay never holds m
        // while the SDK works, and a waiting test thread is never stuck behind it.
        if (f->inCallback)
            f->inCallback(handle);
        std::lock_guard lock(f->m);
        f->items.push_back(std::move(item));
        f->cv.notify_all();
        return 0;
    }
    int Count(long type)
    {
        std::lock_guard lock(m);
        int n = 0;
        for (auto& i : items)
            n += i.type == type;
        return n;
    }
    size_t Size()
    {
        std::lock_guard lock(m);
        return items.size();
    }
    // Waits until done() holds or limit passes, returning false on time-out. The predicate usually
    // calls Count or Size, which lock m themselves; std::mutex is not recursive, so the lambda
    // drops the lock around done() and retakes it before wait_for goes on.
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] {
            lock.unlock();
            bool ok = done();
            lock.lock();
            return ok;
        });
    }
};

// Each test gets a fresh fleet of three devices, one of them an NVR, and an initialised SDK.
// TearDown cleans up the SDK before destroying the fleet, so streams a test left open end while
// their simulated devices still exist.
class MediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        camsim::FleetOptions o;
        o.count = 3;
        o.nvrs = 1;
        o.discoveryPort = 0;
        o.firstCameraAddress = kFirstAddress;
        fleet = std::make_unique<camsim::Fleet>(o);
        // Start reports failure as text and success as an empty string; the seed is printed so a
        // failing layout can be produced again.
        ASSERT_EQ(fleet->Start(), "") << "seed " << fleet->Seed();
        // Sorts the three indexes by kind: the NVR's index goes to nvr, and since the loop
        // overwrites, camera ends on the last non-NVR index.
        for (int i = 0; i < 3; ++i) {
            auto spec = fleet->Cameras()[size_t(i)];
            (spec.kind == camsim::DeviceKind::Nvr ? nvr : camera) = i;
        }
        ASSERT_EQ(QX_NETSDK_IPC_Init(), 0);
    }
    void TearDown() override
    {
        QX_NETSDK_IPC_Cleanup();
        fleet.reset();
    }
    // Starts a live stream on device index, logging in with its own credentials unless password is
    // non-empty; frames go to frames through Frames::Callback. Returns the SDK's handle, positive
    // on success and -1 on refusal.
    long Play(int index, long stream, Frames& frames, const std::string& password = {})
    {
        auto c = fleet->Cameras()[size_t(index)];
        return QX_NETSDK_IPC_RealPlay(stream, c.ipAddress.c_str(), c.loginUser.c_str(),
                                      (password.empty() ? c.loginPassword : password).c_str(), 1, c.mediaPort,
                                      Frames::Callback, &frames);
    }
    std::unique_ptr<camsim::Fleet> fleet;
    int camera = -1, nvr = -1;
};

// Reads a native-order 32-bit integer at offset in a header block; memcpy avoids an unaligned
// read. The block must hold offset + 4 bytes, which the header-length assertion checks first.
int32_t HeaderInt(const std::string& block, size_t offset)
{
    int32_t v = 0;
    std::memcpy(&v, block.data() + offset, sizeof v);
    return v;
}

// For stream 1 at 640x360 and stream 0 at 1280x720, the first item must be a full stream header
// describing picture and sound, the first picture a key frame with a start code, picture times
// must not go back, and each sound frame must be kAudioSamplesPerFrame long.
TEST_F(MediaTest, EachStreamSendsItsHeaderThenKeyPictureFirstThenVideoAndSound)
{
    struct Case {
        long stream;
        int width, height;
    };
    for (Case c : {Case{1, 640, 360}, Case{0, 1280, 720}}) {
        SCOPED_TRACE(c.stream);
        Frames frames;
        long handle = Play(camera, c.stream, frames);
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(frames.WaitFor([&] { return frames.Count(0) >= 30 && frames.Count(1) >= 30; }));
        EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), 0);
        // Held for the rest of the case, so the walk over items sees a list no late callback can
        // change.
        std::lock_guard lock(frames.m);
        const auto& header = frames.items.front();
        ASSERT_EQ(header.type, 2);
        ASSERT_EQ(header.length, QX_STREAM_HEADER_SIZE);
        EXPECT_NE(header.head[32] | header.head[33], 0);   // hasVideo
        EXPECT_NE(header.head[34] | header.head[35], 0);   // hasAudio
        // Width, height, the value at 304 and the sound codec are read at the fixed offsets of the
        // header block.
        EXPECT_EQ(HeaderInt(header.head, 292), c.width);
        EXPECT_EQ(HeaderInt(header.head, 296), c.height);
        EXPECT_EQ(HeaderInt(header.head, 304), 25);
        EXPECT_EQ(HeaderInt(header.head, 572), QX_AUDIO_CODEC_G711A);
        bool firstVideo = true;
        uint64_t lastTime = 0;
        for (const auto& f : frames.items) {
            EXPECT_EQ(f.handle, handle);
            EXPECT_EQ(f.context, &frames);
            if (f.type == 0) {
                if (firstVideo) {
                    EXPECT_EQ(f.value32, QX_FRAME_KEY);
                    // Annex B start code.
                    EXPECT_EQ(f.head.substr(0, 4), std::string("\0\0\0\1", 4));
                }
                firstVideo = false;
                // GE rather than GT, so two pictures may share a time stamp.
                EXPECT_GE(f.value64, lastTime);
                lastTime = f.value64;
            } else if (f.type == 1) {
                EXPECT_EQ(f.length, camsim::kAudioSamplesPerFrame);
            }
        }
    }
}

// Each refused or malformed request returns -1: a wrong password, the NVR, stream 2, a host name
// instead of a numeric address, media port 0, a null callback and an unreachable camera. One
// Frames is shared, so its empty list proves none of them ever called back.
TEST_F(MediaTest, RefusalsAndMalformedRequestsGiveNoHandle)
{
    Frames frames;
    EXPECT_EQ(Play(camera, 1, frames, "wrong password"), -1);
    EXPECT_EQ(Play(nvr, 1, frames), -1);
    EXPECT_EQ(Play(camera, 2, frames), -1);
    auto c = fleet->Cameras()[size_t(camera)];
    EXPECT_EQ(QX_NETSDK_IPC_RealPlay(1, "camera.example", "admin", "", 1, c.mediaPort, Frames::Callback, &frames), -1);
    EXPECT_EQ(QX_NETSDK_IPC_RealPlay(1, c.ipAddress.c_str(), "admin", "", 1, 0, Frames::Callback, &frames), -1);
    EXPECT_EQ(QX_NETSDK_IPC_RealPlay(1, c.ipAddress.c_str(), "admin", "", 1, c.mediaPort, nullptr, &frames), -1);
    // Switched off last, so the requests above all meet a reachable camera.
    fleet->SetReachable(camera, false);
    EXPECT_EQ(Play(camera, 1, frames), -1);
    EXPECT_EQ(frames.Size(), 0u);
    EXPECT_EQ(fleet->OpenStreams(camera), 0);
}

// Stopping 0 or stopping twice returns -1, no frame arrives once StopRealPlay has returned, the
// camera sees the stream close, and a stream may stop itself from inside its own callback.
TEST_F(MediaTest, NoFrameArrivesAfterStopReturnsAndStopZeroIsHarmless)
{
    EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(0), -1);
    Frames frames;
    long handle = Play(camera, 1, frames);
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(frames.WaitFor([&] { return frames.Count(0) >= 3; }));
    ASSERT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), 0);
    // The count when Stop returned; the 300 ms pause gives any frame still on its way the chance
    // to show up.
    const size_t atStop = frames.Size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(frames.Size(), atStop);
    EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), -1);
    // The camera sees the viewer go.
    for (int i = 0; i < 200 && fleet->OpenStreams(camera) > 0; ++i)
        std::this_thread::sleep_for(50ms);
    // Checked after up to 200 polls of 50 ms, ten seconds in all.
    EXPECT_EQ(fleet->OpenStreams(camera), 0);

    // A new stream gets a new handle; stopping it from its own callback does not deadlock.
    Frames again;
    // 0 until the first callback runs, then the stopped handle if StopRealPlay returned 0, or -1
    // if it refused.
    std::atomic<long> stopped{0};
    again.inCallback = [&](long h) {
        if (stopped.load() == 0)
            stopped.store(QX_NETSDK_IPC_StopRealPlay(h) == 0 ? h : -1);
    };
    long second = Play(camera, 1, again);
    // Handles are not reused: the new stream's is larger than the stopped one's.
    ASSERT_GT(second, handle);
    ASSERT_TRUE(again.WaitFor([&] { return stopped.load() != 0; }));
    EXPECT_EQ(stopped.load(), second);
    std::this_thread::sleep_for(200ms);
    // The hook runs before its frame is stored, so the frame whose callback stopped the stream is
    // still recorded; exactly one item means nothing came after it.
    EXPECT_EQ(again.Size(), 1u);
}

// Eight open-stop rounds alternating streams 0 and 1 (i % 2), each opened right after the last was
// stopped, must each yield a picture.
TEST_F(MediaTest, AStreamReopenedAtOnceAfterStopIsServed)
{
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        Frames frames;
        long handle = Play(camera, i % 2, frames);
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(frames.WaitFor([&] { return frames.Count(0) >= 1; }));
        EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), 0);
    }
}

// Two streams on one camera end when the camera drops its session: no more frames come, the ended
// handle still stops with 0, and Cleanup ends the other, so stopping it afterwards fails.
TEST_F(MediaTest, ACameraThatDropsItsStreamsEndsThemAndCleanupStopsTheRest)
{
    Frames a, b;
    long ha = Play(camera, 1, a), hb = Play(camera, 0, b);
    ASSERT_GT(ha, 0);
    ASSERT_GT(hb, 0);
    ASSERT_TRUE(a.WaitFor([&] { return a.Count(0) >= 2; }));
    ASSERT_TRUE(b.WaitFor([&] { return b.Count(0) >= 2; }));
    fleet->DropSession(camera);
    // Up to ten seconds for the camera to close both streams, then 200 ms more, so frames already
    // in flight land before `after` is taken.
    for (int i = 0; i < 200 && fleet->OpenStreams(camera) > 0; ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(200ms);
    const size_t after = a.Size() + b.Size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(a.Size() + b.Size(), after);
    EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(ha), 0);   // an ended stream is still stopped cleanly
    EXPECT_EQ(QX_NETSDK_IPC_Cleanup(), 0);          // and Cleanup ends hb
    EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(hb), -1);
}

// What the state callback of RealPlayAsync reported.
struct States {
    struct Item {
        long handle, state, reason;
        std::string text;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Item> items;

    // Appends each report under m; a null text is stored as "(null)" because a std::string cannot
    // be built from a null pointer.
    static void Callback(long handle, long state, long reason, const char* text, void* user)
    {
        auto* s = static_cast<States*>(user);
        std::lock_guard lock(s->m);
        s->items.push_back(Item{handle, state, reason, text ? text : "(null)"});
        s->cv.notify_all();
    }
    // The predicate reads items directly while wait_for holds m, so unlike Frames::WaitFor no
    // unlocking is needed.
    bool WaitFor(size_t n, std::chrono::seconds limit = 30s)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [&] { return items.size() >= n; });
    }
    std::vector<Item> Items()
    {
        std::lock_guard lock(m);
        return items;
    }
};

// Opening without waiting: the handle at once, then what became of the stream, with the
// reason in words, for each way a camera can answer.
TEST(MediaAsync, OpenReturnsAtOnceAndSaysWhatBecameOfTheStream)
{
    // No fixture here, so the test starts its own fleet and calls Init and Cleanup itself; one of
    // the three devices has silentStreams set and is found by the loop below.
    camsim::FleetOptions o;
    o.count = 3;
    o.silentStreams = 1;
    o.discoveryPort = 0;
    o.firstCameraAddress = "127.0.61.40";
    camsim::Fleet fleet(o);
    ASSERT_EQ(fleet.Start(), "") << "seed " << fleet.Seed();
    ASSERT_EQ(QX_NETSDK_IPC_Init(), 0);
    int good = -1, silent = -1;
    const std::vector<camsim::CameraSpec> cams = fleet.Cameras();
    for (int i = 0; i < 3; ++i)
        (cams[size_t(i)].silentStreams ? silent : good) = i;
    ASSERT_TRUE(good >= 0 && silent >= 0);
    // Opens stream 1 on device i asynchronously; a null password means the device's own.
    auto open = [&](int i, Frames& frames, States& states, const char* password = nullptr) {
        const camsim::CameraSpec& c = cams[size_t(i)];
        return QX_NETSDK_IPC_RealPlayAsync(1, c.ipAddress.c_str(), c.loginUser.c_str(),
                                           password ? password : c.loginPassword.c_str(), 1, c.mediaPort,
                                           Frames::Callback, &frames, States::Callback, &states);
    };

    struct Case {
        const char* what;
        int camera;
        const char* password;   // null: the camera's own
        long state, reason;
        const char* words;      // part of the reason's text
    };
    // One row per outcome, a stream that plays, a refused login and a device that never answers,
    // each with the state, reason code and words the first report must carry.
    const Case cases[] = {
        {"plays", good, nullptr, QX_REAL_PLAY_OPENED, QX_REAL_PLAY_OK, ""},
        {"wrong password", good, "not-the-password", QX_REAL_PLAY_FAILED, QX_REAL_PLAY_LOGIN_REFUSED,
         "refused the user name or password"},
        {"silent camera", silent, nullptr, QX_REAL_PLAY_FAILED, QX_REAL_PLAY_NO_ANSWER, "did not answer within 3000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames frames;
        States states;
        const long handle = open(c.camera, frames, states, c.password);
        // Asynchronous opening hands out a positive handle even for a request that will fail; the
        // outcome comes only through the state callback.
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(states.WaitFor(1));
        const States::Item first = states.Items().front();
        EXPECT_EQ(first.handle, handle);
        EXPECT_EQ(first.state, c.state);
        EXPECT_EQ(first.reason, c.reason);
        EXPECT_NE(first.text.find(c.words), std::string::npos) << first.text;
        // An opened stream delivers its header first, then pictures; a failed one delivers no
        // frame at all.
        if (c.state == QX_REAL_PLAY_OPENED) {
            ASSERT_TRUE(frames.WaitFor([&] { return frames.Count(QX_FRAME_VIDEO) >= 2; }));
            std::lock_guard lock(frames.m);
            EXPECT_EQ(frames.items.front().type, QX_FRAME_STREAM_HEADER);
        } else {
            EXPECT_EQ(frames.Size(), 0u);
        }
        EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), 0);
        EXPECT_EQ(states.Items().size(), 1u);   // a stop is no news
    }

    // Stopped while the silent camera keeps it waiting: no news ever, and the connection goes.
    {
        Frames frames;
        States states;
        const long handle = open(silent, frames, states);
        ASSERT_GT(handle, 0);
        // Polls up to two seconds (200 × 10 ms) until the silent device holds the unanswered
        // request, so the stop below lands while the SDK still waits.
        for (int i = 0; i < 200 && fleet.UnansweredStreams(silent) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(fleet.UnansweredStreams(silent), 1);
        EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), 0);
        for (int i = 0; i < 200 && fleet.UnansweredStreams(silent) > 0; ++i)
            std::this_thread::sleep_for(10ms);
        // The device's count returning to 0 shows stopping closed the waiting connection.
        EXPECT_EQ(fleet.UnansweredStreams(silent), 0);
        EXPECT_FALSE(states.WaitFor(1, 4s));   // past the 3 s the handshake would have taken
        EXPECT_EQ(frames.Size(), 0u);
    }

    // A stream the camera ends says so.
    {
        Frames frames;
        States states;
        const long handle = open(good, frames, states);
        ASSERT_TRUE(frames.WaitFor([&] { return frames.Count(QX_FRAME_VIDEO) >= 2; }));
        fleet.DropSession(good);
        // Two reports: OPENED from the start, then the one for the dropped session.
        ASSERT_TRUE(states.WaitFor(2));
        const States::Item ended = states.Items().back();
        EXPECT_EQ(ended.handle, handle);
        EXPECT_EQ(ended.state, QX_REAL_PLAY_ENDED);
        EXPECT_EQ(ended.reason, QX_REAL_PLAY_CLOSED);
        EXPECT_NE(ended.text.find("closed the stream"), std::string::npos) << ended.text;
        EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), 0);
    }

    // Malformed requests and a missing state callback get no handle; nothing is called.
    Frames frames;
    States states;
    const camsim::CameraSpec& c = cams[size_t(good)];
    // A host name instead of a numeric address, then a null state callback: neither gets a handle.
    EXPECT_EQ(QX_NETSDK_IPC_RealPlayAsync(1, "camera.example", "admin", "", 1, c.mediaPort, Frames::Callback, &frames,
                                          States::Callback, &states),
              -1);
    EXPECT_EQ(QX_NETSDK_IPC_RealPlayAsync(1, c.ipAddress.c_str(), "admin", "", 1, c.mediaPort, Frames::Callback,
                                          &frames, nullptr, nullptr),
              -1);
    // An unreachable camera fails with its reason.
    fleet.SetReachable(good, false);
    const long handle = open(good, frames, states);
    ASSERT_GT(handle, 0);
    // An unreachable device still gets a handle first; the failure and its reason come through the
    // callback.
    ASSERT_TRUE(states.WaitFor(1));
    EXPECT_EQ(states.Items().front().state, QX_REAL_PLAY_FAILED);
    EXPECT_EQ(states.Items().front().reason, QX_REAL_PLAY_UNREACHABLE);
    // Cleanup ends the handle, so stopping it afterwards returns -1; it also runs before fleet is
    // destroyed at scope end.
    EXPECT_EQ(QX_NETSDK_IPC_Cleanup(), 0);
    EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), -1);
}

// A stream request straight to a camera on 127.0.0.1, without a search to check it against.
qxsdk::StreamRequest DirectRequest(int port, const std::string& password, Frames* frames, const qxsdk::MediaLimits& limits)
{
    qxsdk::StreamRequest r;
    r.stream = 1;
    r.ipAddress = "127.0.0.1";
    r.user = "admin";
    r.password = password;
    r.mediaPort = port;
    r.callback = Frames::Callback;
    r.context = frames;
    r.limits = limits;
    return r;
}

// A camera that accepts the stream request and then sends what the test gives it.
class FakeCamera {
public:
    // Binds loopback with port 0 so the kernel picks a free port, read back with getsockname
    // before the thread starts. The thread serves one connection: challenge, one read kept as the
    // request, the login result followed by `after`, then reads until the client goes.
    explicit FakeCamera(std::vector<uint8_t> after) : after(std::move(after))
    {
        listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listener.get(), 4);
        socklen_t len = sizeof sa;
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        thread = std::thread([this] {
            sdkwire::Fd conn(::accept(listener.get(), nullptr, nullptr));
            // The challenge carries kLoginNonceSize 'n' bytes as nonce and an empty serial, the
            // values the proof test recomputes from.
            const auto hello = sdkwire::MakeFrame(sdkwire::MsgType::LoginChallenge, 0,
                                                  sdkwire::LoginChallenge{std::string(sdkwire::kLoginNonceSize, 'n'), ""});
            // MSG_NOSIGNAL keeps a client that is already gone from raising SIGPIPE in the test
            // process.
            [[maybe_unused]] ssize_t h = ::send(conn.get(), hello.data(), hello.size(), MSG_NOSIGNAL);
            uint8_t buf[4096];
            const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
            if (n > 0)
                request.assign(reinterpret_cast<const char*>(buf), size_t(n));
            auto ok = sdkwire::MakeFrame(sdkwire::MsgType::LoginResult, 1, sdkwire::LoginResult{});
            // `after` rides in the same send as the login result, so the scripted bytes follow the
            // login directly.
            ok.insert(ok.end(), this->after.begin(), this->after.end());
            [[maybe_unused]] ssize_t w = ::send(conn.get(), ok.data(), ok.size(), MSG_NOSIGNAL);
            // Holds the connection open until the client goes.
            while (::recv(conn.get(), buf, sizeof buf, 0) > 0) {
            }
        });
    }
    // Joining waits for the read loop, which ends only when the client closes or errors, so each
    // test stops its stream before its FakeCamera goes.
    ~FakeCamera()
    {
        if (thread.joinable())
            thread.join();
    }
    // Joins the camera's thread once the client has gone; what the stream request carried.
    std::string Request()
    {
        // Joining first makes the thread's write of request complete and visible before it is
        // read; it also waits for the client to close, so the caller must stop the stream before
        // calling this.
        if (thread.joinable())
            thread.join();
        return request;
    }
    int port = 0;

private:
    std::vector<uint8_t> after;
    std::string request;
    sdkwire::Fd listener;
    std::thread thread;
};

// Three streams that break the rules after login, a 100-byte header, a media frame announcing one
// byte more than kMaxMediaPayload, and silence past the limit, each get a handle, hand no frame to
// the callback within a second, and still stop with 0.
TEST_F(MediaTest, HostileStreamsEndWithoutReachingTheCallback)
{
    sdkwire::StreamHeader shortHeader;
    shortHeader.data = std::string(100, '\1');
    // An empty media frame whose four bytes at offset 12 are then overwritten, in network order,
    // with kMaxMediaPayload + 1.
    std::vector<uint8_t> oversized = sdkwire::EncodeFrame(sdkwire::MsgType::MediaFrame, 0, {});
    const uint32_t tooLong = htonl(sdkwire::kMaxMediaPayload + 1);
    std::memcpy(oversized.data() + 12, &tooLong, 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : {Case{"short header", sdkwire::MakeFrame(sdkwire::MsgType::StreamHeader, 0, shortHeader)},
                          Case{"oversized frame", oversized}, Case{"silence", {}}}) {
        SCOPED_TRACE(c.what);
        FakeCamera cam(c.bytes);
        Frames frames;
        qxsdk::MediaLimits limits;
        // Half a second, so the silent case passes its limit inside the one-second wait below.
        limits.silence = 500ms;
        qxsdk::MediaStreams streams;
        long handle = streams.Start(DirectRequest(cam.port, "", &frames, limits));
        ASSERT_GT(handle, 0);
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(frames.Size(), 0u);
        EXPECT_EQ(streams.Stop(handle), 0);
    }
}

}  // namespace

// A stream request answers the camera's challenge: the password never crosses the wire, and
// the proof is the one a camera holding the password expects for that nonce, the SDK's own
// nonce and the address dialled.
TEST_F(MediaTest, StreamRequestCarriesAProofNotThePassword)
{
    // Nothing follows the login result, so the stream stays idle until stopped.
    FakeCamera cam({});
    Frames frames;
    const std::string password = "Cam-Secret-4711";
    qxsdk::MediaStreams streams;
    long handle = streams.Start(DirectRequest(cam.port, password, &frames, qxsdk::MediaLimits{}));
    ASSERT_GT(handle, 0);
    // Stopped before Request, which joins the camera's thread and would otherwise wait for the
    // client to close.
    EXPECT_EQ(streams.Stop(handle), 0);
    const std::string request = cam.Request();
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(request.find(password), std::string::npos);
    // Parses the first whole frame of what the camera read, with payloads allowed up to
    // kMaxMediaPayload; it must decode as a StreamOpen.
    sdkwire::FrameReader reader(sdkwire::kMaxMediaPayload);
    reader.Feed(reinterpret_cast<const uint8_t*>(request.data()), request.size());
    const std::optional<sdkwire::Frame> frame = reader.Next();
    ASSERT_TRUE(frame);
    sdkwire::StreamOpen open;
    std::string error;
    ASSERT_TRUE(sdkwire::Decode(frame->payload, open, error)) << error;
    EXPECT_NE(open.clientNonce, std::string(sdkwire::kLoginNonceSize, '\0'));
    // The proof a camera holding the password would compute: its own 'n' nonce, the SDK's client
    // nonce, the empty serial it sent, the address dialled with its port, and the user.
    const std::string proof = sdkwire::LoginProofOf(
        password, sdkwire::LoginBinding{std::string(sdkwire::kLoginNonceSize, 'n'), open.clientNonce, "",
                                        "127.0.0.1:" + std::to_string(cam.port), "admin"});
    EXPECT_EQ(open.proof, proof);
}
