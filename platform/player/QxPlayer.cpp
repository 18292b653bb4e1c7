// The C interface over the players: a table of players by id, each with its decoders, its
// picture box and its surface in the window it was given.
#include "player/QxPlayer.h"

#include "player/AudioOut.h"
#include "player/Decoders.h"
#include "player/PlayerInspect.h"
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

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace qxplayer {

namespace {

struct Player {
    long id = 0;
    std::shared_ptr<PictureBox> box = std::make_shared<PictureBox>();

    // Decoders, set up and used from the stream's thread and closed from the UI thread.
    std::mutex decodeMu;
    std::unique_ptr<VideoDecoder> video;
    std::unique_ptr<AudioDecoder> audio;
    std::atomic<long> videoFrames{0};
    std::atomic<long> audioFrames{0};
    std::atomic<long> pictures{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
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

}  // namespace

bool GetStats(long player, PlayerStats& stats)
{
    auto p = Find(player);
    if (!p)
        return false;
    stats.videoFrames = p->videoFrames.load();
    stats.audioFrames = p->audioFrames.load();
    stats.pictures = p->pictures.load();
    stats.shown = p->box->shown.load();
    stats.width = p->width.load();
    stats.height = p->height.load();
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
        auto decoder = std::make_unique<VideoDecoder>();
        if (!decoder->Open().empty())
            return -1;
        std::lock_guard lock(p->decodeMu);
        p->video = std::move(decoder);
        return 0;
    }
    if (kind == QX_PLAYER_AUDIO) {
        QX_AUDIO_INFO a;
        if (size < long(sizeof a))
            return -1;
        std::memcpy(&a, info, sizeof a);
        if (a.codec != QX_AUDIO_CODEC_G711A)
            return -1;
        auto decoder = std::make_unique<AudioDecoder>();
        if (!decoder->Open(a.sampleRate, a.channels).empty())
            return -1;
        std::lock_guard lock(p->decodeMu);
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
        p->videoFrames.fetch_add(1);
        QImage picture;
        {
            std::lock_guard lock(p->decodeMu);
            if (!p->video) {
                auto decoder = std::make_unique<VideoDecoder>();
                if (!decoder->Open().empty())
                    return -1;
                p->video = std::move(decoder);
            }
            picture = p->video->Decode(bytes, size_t(length), (flags & QX_FRAME_KEY) != 0);
        }
        if (picture.isNull())
            return 0;
        p->pictures.fetch_add(1);
        p->width.store(picture.width());
        p->height.store(picture.height());
        p->box->Put(std::move(picture));
        return 0;
    }
    if (kind == QX_PLAYER_AUDIO) {
        p->audioFrames.fetch_add(1);
        QByteArray samples;
        int rate = 0, channels = 0;
        {
            std::lock_guard lock(p->decodeMu);
            if (!p->audio) {
                auto decoder = std::make_unique<AudioDecoder>();
                if (!decoder->Open(kDefaultSampleRate, 1).empty())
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
    std::lock_guard lock(p->decodeMu);
    if (kind == QX_PLAYER_VIDEO)
        p->video.reset();
    else if (kind == QX_PLAYER_AUDIO)
        p->audio.reset();
    else
        return -1;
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
    if (!p || kind != QX_PLAYER_SNAPSHOT_JPEG || !folder)
        return -1;
    const QImage picture = p->box->Newest();
    const QDir dir(QString::fromUtf8(folder));
    if (picture.isNull() || !QFileInfo(dir.path()).isDir())
        return -1;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "JPG", 90))
        return -1;
    const QString path = SnapshotPath(dir);
    return win::WriteFileAtomically(path.toStdString(), std::string_view(jpeg.constData(), size_t(jpeg.size()))) == 0
               ? 0
               : -1;
}

}  // extern "C"
