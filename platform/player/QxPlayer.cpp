// The C interface over the players: a table of players by id, each with its decoders, its
// picture box and its surface in the window it was given.
#include "player/QxPlayer.h"

#include "player/AudioOut.h"
#include "player/Decoders.h"
#include "player/PlayerInspect.h"
#include "player/RtspSource.h"
#include "player/StreamRouting.h"
#include "player/VideoSurface.h"
#include "sdk/QxStreamHeader.h"
#include "win/AtomicFile.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qxplayer {

namespace {

// Frames allowed to wait for a video decoding thread (about two seconds of a camera's
// stream, and never more than a few of its largest frames).
constexpr size_t kMaxWaitingFrames = 50;
constexpr size_t kMaxWaitingBytes = 24u << 20;
// Buffers of decoded frames kept for the next ones, unless one grew past the size of a
// camera's usual key frame.
constexpr size_t kSpareFrameBuffers = 4;
constexpr size_t kMaxSpareFrameBytes = 1u << 20;
// Threads of closed streams still finishing a frame, of every player: a stream opened
// while this many linger gets no decoder (its frames are dropped until one goes).
constexpr int kMaxLingeringThreads = 8;

std::atomic<int> g_lingering{0};

// A player's counters, shared with its decoding threads.
struct Counters {
    std::atomic<long> videoFrames{0};
    std::atomic<long> audioFrames{0};
    std::atomic<long> pictures{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    std::atomic<int> threads{0};   // decoding threads, also those of closed streams
};

// One video stream's decoding: the decoder and the frames waiting for it, decoded on the
// lane's own thread, so that neither the stream's thread (which the SDK joins when the
// stream stops) nor whoever closes the stream ever waits for a picture being decoded.
// Closing a lane only marks it: its thread finishes the frame in hand, drops it and the
// rest and frees the decoder.
struct VideoLane {
    struct Waiting {
        std::vector<uint8_t> bytes;
        bool key = false;
    };

    std::mutex mu;
    std::condition_variable wake;
    std::deque<Waiting> waiting;    // under mu
    size_t waitingBytes = 0;        // under mu
    bool closed = false;            // under mu
    bool refused = false;           // under mu: the stream announced pictures over the limit
    bool skipToKey = false;         // under mu: frames were dropped; resume at a key frame
    std::vector<std::vector<uint8_t>> spare;   // under mu: buffers of decoded frames, for reuse
    std::unique_ptr<VideoDecoder> decoder;   // the lane thread's alone once it runs

    // Any thread; never waits for a decode.
    void Push(const uint8_t* data, size_t size, bool key)
    {
        std::lock_guard lock(mu);
        if (closed || refused)
            return;
        if (skipToKey && !key)
            return;
        if (waiting.size() >= kMaxWaitingFrames || waitingBytes + size > kMaxWaitingBytes) {
            // Behind by more than the bound: what waits is stale anyway.
            waiting.clear();
            waitingBytes = 0;
            if (!key) {
                skipToKey = true;
                return;
            }
        }
        skipToKey = false;
        // A buffer the decoding thread is done with keeps its capacity: in steady state no
        // frame allocates.
        std::vector<uint8_t> bytes;
        if (!spare.empty()) {
            bytes = std::move(spare.back());
            spare.pop_back();
        }
        bytes.assign(data, data + size);
        waiting.push_back(Waiting{std::move(bytes), key});
        waitingBytes += size;
        wake.notify_one();
    }

    // Only for a lane whose thread runs; the thread ends soon after.
    void Close()
    {
        std::lock_guard lock(mu);
        if (!closed)
            g_lingering.fetch_add(1);
        closed = true;
        waiting.clear();
        waitingBytes = 0;
        wake.notify_one();
    }
};

void RunLane(std::shared_ptr<VideoLane> lane, std::shared_ptr<PictureBox> box, std::shared_ptr<Counters> counters)
{
    PictureScaler scaler;
    for (;;) {
        VideoLane::Waiting frame;
        {
            std::unique_lock lock(lane->mu);
            lane->wake.wait(lock, [&] { return lane->closed || !lane->waiting.empty(); });
            if (lane->closed)
                break;
            frame = std::move(lane->waiting.front());
            lane->waiting.pop_front();
            lane->waitingBytes -= frame.bytes.size();
        }
        AVFrame* decoded = lane->decoder->DecodeFrame(frame.bytes.data(), frame.bytes.size(), frame.key);
        // Converted once, to the size the window shows it at.
        QImage picture;
        if (decoded) {
            picture = box->Buffer(*decoded);
            if (!picture.isNull() && !scaler.Scale(*decoded, picture))
                picture = QImage();
        }
        const std::optional<h264::SpsSize> refused = lane->decoder->Refused();
        std::lock_guard lock(lane->mu);
        if (lane->closed)
            break;
        if (lane->spare.size() < kSpareFrameBuffers && frame.bytes.capacity() <= kMaxSpareFrameBytes)
            lane->spare.push_back(std::move(frame.bytes));
        if (refused && !lane->refused) {
            lane->refused = true;
            lane->waiting.clear();
            lane->waitingBytes = 0;
            box->SetState(VideoState{QX_PLAYER_VIDEO_TOO_LARGE, long(refused->width), long(refused->height)});
        }
        if (!decoded)
            continue;
        counters->pictures.fetch_add(1);
        counters->width.store(decoded->width);
        counters->height.store(decoded->height);
        box->Put(std::move(picture), decoded);
    }
    lane->decoder.reset();
    counters->threads.fetch_sub(1);
    g_lingering.fetch_sub(1);
}

struct Player {
    long id = 0;
    std::shared_ptr<PictureBox> box = std::make_shared<PictureBox>();
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();

    // The current video lane; swapped from the stream's thread and the UI thread.
    std::mutex videoMu;
    std::shared_ptr<VideoLane> video;

    // The sound decoder, set up and used from the stream's thread and closed from the UI
    // thread (a sound frame decodes in microseconds).
    std::mutex audioMu;
    std::unique_ptr<AudioDecoder> audio;

    std::atomic<long> snapshotError{QX_PLAYER_SNAPSHOT_OK};   // of the last SnapShot

    // A new lane with its own decoding thread replaces the current one; false when none
    // can be started.
    bool StartVideoLane()
    {
        if (g_lingering.load() >= kMaxLingeringThreads)
            return false;
        auto lane = std::make_shared<VideoLane>();
        lane->decoder = std::make_unique<VideoDecoder>();
        if (!lane->decoder->Open().ok)
            return false;
        counters->threads.fetch_add(1);
        try {
            std::thread(RunLane, lane, box, counters).detach();
        } catch (const std::system_error&) {
            counters->threads.fetch_sub(1);
            return false;
        }
        std::shared_ptr<VideoLane> old;
        {
            std::lock_guard lock(videoMu);
            old = std::exchange(video, lane);
        }
        if (old)
            old->Close();
        box->SetState(VideoState{});
        return true;
    }

    void CloseVideoLane()
    {
        std::shared_ptr<VideoLane> old;
        {
            std::lock_guard lock(videoMu);
            old = std::exchange(video, nullptr);
        }
        if (old)
            old->Close();
        box->SetState(VideoState{});
    }

    std::shared_ptr<VideoLane> VideoLaneNow()
    {
        std::lock_guard lock(videoMu);
        return video;
    }
};

// A stream whose header never reached the player is decoded as the cameras send it.
constexpr int kDefaultSampleRate = 8000;

std::mutex g_mu;
std::map<long, std::shared_ptr<Player>> g_players;
long g_nextId = 1;

std::shared_ptr<Player> Find(long id)
{
    std::lock_guard lock(g_mu);
    auto it = g_players.find(id);
    return it == g_players.end() ? nullptr : it->second;
}

// A file name of the local date and time that is not taken yet in `folder`.
QString SnapshotPath(const QDir& folder)
{
    const QString stem = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString name = stem + QStringLiteral(".jpg");
    for (int n = 1; folder.exists(name) && n < 1000; ++n)
        name = stem + QStringLiteral("-%1.jpg").arg(n);
    return folder.filePath(name);
}

// Streams opened by URL, by handle.
struct UrlStream {
    std::unique_ptr<RtspSource> source;
};
std::mutex g_urlMu;
std::map<long, std::shared_ptr<UrlStream>> g_urls;
long g_nextUrl = 1;

}  // namespace

bool GetStats(long player, PlayerStats& stats)
{
    auto p = Find(player);
    if (!p)
        return false;
    stats.videoFrames = p->counters->videoFrames.load();
    stats.audioFrames = p->counters->audioFrames.load();
    stats.pictures = p->counters->pictures.load();
    stats.shown = p->box->shown.load();
    stats.width = p->counters->width.load();
    stats.height = p->counters->height.load();
    stats.decodingThreads = p->counters->threads.load();
    return true;
}

QImage NewestPicture(long player)
{
    auto p = Find(player);
    return p ? p->box->Newest() : QImage();
}

}  // namespace qxplayer

using namespace qxplayer;

extern "C" {

long QX_PLAYER_Init(void)
{
    // A damaged stream would otherwise fill the terminal with the decoder's complaints.
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

long QX_PLAYER_CreatePlayer(void* window)
{
    auto* widget = static_cast<QWidget*>(window);
    if (!widget)
        return -1;
    auto p = std::make_shared<Player>();
    new VideoSurface(widget, p->box);   // owned by the window; reached through the box
    std::lock_guard lock(g_mu);
    p->id = g_nextId++;
    g_players.emplace(p->id, p);
    return p->id;
}

long QX_PLAYER_SetupDecoder(long player, long kind, const void* info, long size)
{
    auto p = Find(player);
    if (!p || !info)
        return -1;
    if (kind == QX_PLAYER_VIDEO) {
        QX_VIDEO_INFO v;
        if (size < long(sizeof v))
            return -1;
        std::memcpy(&v, info, sizeof v);
        if (v.codec != QX_VIDEO_CODEC_H264)
            return -1;
        return p->StartVideoLane() ? 0 : -1;
    }
    if (kind == QX_PLAYER_AUDIO) {
        QX_AUDIO_INFO a;
        if (size < long(sizeof a))
            return -1;
        std::memcpy(&a, info, sizeof a);
        if (a.codec != QX_AUDIO_CODEC_G711A)
            return -1;
        auto decoder = std::make_unique<AudioDecoder>();
        if (!decoder->Open(a.sampleRate, a.channels).ok)
            return -1;
        std::lock_guard lock(p->audioMu);
        p->audio = std::move(decoder);
        return 0;
    }
    return -1;
}

long QX_PLAYER_SetFullFillStatus(long player, long fill)
{
    auto p = Find(player);
    if (!p)
        return -1;
    p->box->SetFill(fill != 0);
    return 0;
}

long QX_PLAYER_DecodeFrame(long player, long kind, const void* data, long length, const void* extra, long extraSize)
{
    auto p = Find(player);
    if (!p || !data || length <= 0)
        return -1;
    uint32_t flags = 0;
    if (extra && extraSize >= 4)
        std::memcpy(&flags, extra, sizeof flags);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (kind == QX_PLAYER_VIDEO) {
        p->counters->videoFrames.fetch_add(1);
        std::shared_ptr<VideoLane> lane = p->VideoLaneNow();
        if (!lane) {
            if (!p->StartVideoLane())
                return -1;
            lane = p->VideoLaneNow();
        }
        if (lane)
            lane->Push(bytes, size_t(length), (flags & QX_FRAME_KEY) != 0);
        return 0;
    }
    if (kind == QX_PLAYER_AUDIO) {
        p->counters->audioFrames.fetch_add(1);
        QByteArray samples;
        int rate = 0, channels = 0;
        {
            std::lock_guard lock(p->audioMu);
            if (!p->audio) {
                auto decoder = std::make_unique<AudioDecoder>();
                if (!decoder->Open(kDefaultSampleRate, 1).ok)
                    return -1;
                p->audio = std::move(decoder);
            }
            samples = p->audio->Decode(bytes, size_t(length));
            rate = p->audio->SampleRate();
            channels = p->audio->Channels();
        }
        audio::Push(player, std::move(samples), rate, channels);
        return 0;
    }
    return -1;
}

long QX_PLAYER_CloseDecoder(long player, long kind)
{
    auto p = Find(player);
    if (!p)
        return -1;
    if (kind == QX_PLAYER_VIDEO) {
        p->CloseVideoLane();
        return 0;
    }
    if (kind == QX_PLAYER_AUDIO) {
        std::lock_guard lock(p->audioMu);
        p->audio.reset();
        return 0;
    }
    return -1;
}

long QX_PLAYER_SetVideoStateCallback(long player, QX_PLAYER_VIDEO_STATE_CALLBACK callback, void* context)
{
    auto p = Find(player);
    if (!p)
        return -1;
    p->box->player = player;
    p->box->stateCallback = callback;
    p->box->stateContext = context;
    return 0;
}

long QX_PLAYER_SetAudioOn(long player)
{
    if (!Find(player))
        return -1;
    audio::On(player);
    return 0;
}

long QX_PLAYER_SetAudioOff(void)
{
    audio::Off();
    return 0;
}

long QX_PLAYER_SnapShot(long player, long kind, const char* folder)
{
    auto p = Find(player);
    if (!p)
        return -1;
    auto fail = [&](long why) {
        p->snapshotError = why;
        return -1L;
    };
    if (kind != QX_PLAYER_SNAPSHOT_JPEG || !folder)
        return fail(QX_PLAYER_SNAPSHOT_BAD_REQUEST);
    const QImage picture = p->box->Newest();
    if (picture.isNull())
        return fail(QX_PLAYER_SNAPSHOT_NO_PICTURE);
    const QDir dir(QString::fromUtf8(folder));
    if (!QFileInfo(dir.path()).isDir())
        return fail(QX_PLAYER_SNAPSHOT_NOT_WRITTEN);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "JPG", 90))
        return fail(QX_PLAYER_SNAPSHOT_NOT_WRITTEN);
    const QString path = SnapshotPath(dir);
    if (win::WriteFileAtomically(path.toStdString(), std::string_view(jpeg.constData(), size_t(jpeg.size()))) != 0)
        return fail(QX_PLAYER_SNAPSHOT_NOT_WRITTEN);
    p->snapshotError = QX_PLAYER_SNAPSHOT_OK;
    return 0;
}

long QX_PLAYER_GetSnapShotError(long player)
{
    auto p = Find(player);
    return p ? p->snapshotError.load() : -1;
}

// Defined here, beside the other entry points, so that a program linking the player library
// gets it with them rather than the loader's forwarding copy (PlayerLoader.cpp).
long QX_PLAYER_InputStreamFrame(long player, long type, char* data, long length, const void* extra, long extraSize)
{
    return qxplayer::InputStreamFrame(player, type, data, length, extra, extraSize);
}

long QX_PLAYER_OpenUrl(long player, const char* url, QX_PLAYER_URL_STATE_CALLBACK stateCallback, void* user)
{
    if (!Find(player) || !url || !stateCallback)
        return -1;
    auto stream = std::make_shared<UrlStream>();
    long handle = 0;
    {
        std::lock_guard lock(g_urlMu);
        handle = g_nextUrl++;
        g_urls.emplace(handle, stream);
    }
    // No callback before this function returns: the thread waits for the table's lock.
    std::lock_guard lock(g_urlMu);
    auto frames = [player](const uint8_t* data, size_t size, bool key) {
        uint8_t extra[16] = {};
        if (key)
            extra[0] = uint8_t(QX_FRAME_KEY);
        QX_PLAYER_DecodeFrame(player, QX_PLAYER_VIDEO, data, long(size), extra, long(sizeof extra));
    };
    auto news = [player, handle, stateCallback, user](const RtspNews& n) {
        {
            std::lock_guard wait(g_urlMu);   // OpenUrl has returned
        }
        if (n.state == QX_PLAYER_URL_OPENED) {
            QX_VIDEO_INFO info{};
            info.codec = QX_VIDEO_CODEC_H264;
            QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, &info, long(sizeof info));
            QX_PLAYER_SetFullFillStatus(player, 0);
        }
        stateCallback(handle, n.state, n.reason, n.text.c_str(), user);
    };
    stream->source = std::make_unique<RtspSource>(url, RtspLimits{}, frames, news);
    if (!stream->source->Start()) {
        g_urls.erase(handle);
        return -1;
    }
    return handle;
}

long QX_PLAYER_CloseUrl(long stream)
{
    std::shared_ptr<UrlStream> s;
    {
        std::lock_guard lock(g_urlMu);
        auto it = g_urls.find(stream);
        if (it == g_urls.end())
            return -1;
        s = it->second;
        g_urls.erase(it);
    }
    s->source->Stop();
    return 0;
}

}  // extern "C"
