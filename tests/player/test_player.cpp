// The player on a real stream: the SDK's frames from a simulated camera, decoded and drawn
// into a widget, checked by its pixels; snapshots read back by a JPEG reader.
#include "camsim/Fleet.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "sdk/QxNetSdk.h"
#include "sdk/QxStreamHeader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

namespace {

constexpr const char* kFirstAddress = "127.0.63.1";

bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The frame callback of a test: every frame straight to the player, as the preview does.
long ToPlayer(long, long type, char* data, long length, FRAME_EXTDATA* extra)
{
    const long player = long(reinterpret_cast<intptr_t>(extra->context));
    if (type == 2) {
        QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, data + offsetof(QX_STREAM_HEADER, videoInfo), QX_VIDEO_INFO_SIZE);
        QX_PLAYER_SetupDecoder(player, QX_PLAYER_AUDIO, data + offsetof(QX_STREAM_HEADER, audioInfo), QX_AUDIO_INFO_SIZE);
    } else {
        uint8_t block[16] = {};
        std::memcpy(block, &extra->value32, 4);
        std::memcpy(block + 8, &extra->value64, 8);
        QX_PLAYER_DecodeFrame(player, type == 0 ? QX_PLAYER_VIDEO : QX_PLAYER_AUDIO, data, length, block, 16);
    }
    return 0;
}

int DistinctColours(const QImage& image)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y) & 0xF0F0F0);
    return int(colours.size());
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        camsim::FleetOptions o;
        o.count = 1;
        o.discoveryPort = 0;
        o.firstCameraAddress = kFirstAddress;
        fleet = std::make_unique<camsim::Fleet>(o);
        ASSERT_EQ(fleet->Start(), "") << "seed " << fleet->Seed();
        cam = fleet->Cameras().front();
        ASSERT_EQ(QX_NETSDK_IPC_Init(), 0);
        QX_PLAYER_Init();
        window.resize(480, 270);
        window.show();
        player = QX_PLAYER_CreatePlayer(&window);
        ASSERT_GT(player, 0);
    }
    void TearDown() override
    {
        QX_NETSDK_IPC_Cleanup();
        fleet.reset();
    }
    long Play(long stream)
    {
        return QX_NETSDK_IPC_RealPlay(stream, cam.ipAddress.c_str(), cam.loginUser.c_str(), cam.loginPassword.c_str(),
                                      1, cam.mediaPort, ToPlayer, reinterpret_cast<void*>(intptr_t(player)));
    }
    qxplayer::PlayerStats Stats()
    {
        qxplayer::PlayerStats s;
        qxplayer::GetStats(player, s);
        return s;
    }
    std::unique_ptr<camsim::Fleet> fleet;
    camsim::CameraSpec cam;
    QWidget window;
    long player = 0;
};

TEST_F(PlayerTest, EachStreamIsDecodedAtItsSizeAndTheWindowShowsAMovingPicture)
{
    struct Case {
        long stream;
        int width, height;
    };
    for (Case c : {Case{1, 640, 360}, Case{0, 1280, 720}}) {
        SCOPED_TRACE(c.stream);
        const long shownBefore = Stats().shown;
        long handle = Play(c.stream);
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(WaitFor([&] { return Stats().shown >= shownBefore + 3 && Stats().width == c.width; }));
        const QImage decoded = qxplayer::NewestPicture(player);
        EXPECT_EQ(decoded.size(), QSize(c.width, c.height));
        const QImage first = window.grab().toImage();
        EXPECT_GT(DistinctColours(first), 4);   // not one colour: bars, the square, the text
        ASSERT_TRUE(WaitFor([&] { return window.grab().toImage() != first; }));
        EXPECT_GT(Stats().audioFrames, 0);
        EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), 0);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
    }
    // The picture keeps its proportions unless told to fill the window.
    window.resize(480, 400);
    ASSERT_TRUE(WaitFor([&] { return (window.grab().toImage().pixel(2, 2) & 0xFFFFFF) == 0u; }));
    QX_PLAYER_SetFullFillStatus(player, 1);
    ASSERT_TRUE(WaitFor([&] { return (window.grab().toImage().pixel(2, 2) & 0xFFFFFF) != 0u; }));
}

TEST_F(PlayerTest, SnapshotsAreJpegFilesNamedByTimeAndSoundNeedsNoDevice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    EXPECT_EQ(QX_PLAYER_SnapShot(player, QX_PLAYER_SNAPSHOT_JPEG, folder.c_str()), -1);   // no picture yet

    long handle = Play(1);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(QX_PLAYER_SetAudioOn(player), 0);   // silent where the machine has no sound device
    ASSERT_TRUE(WaitFor([&] { return Stats().pictures >= 2 && Stats().audioFrames >= 5; }));
    EXPECT_EQ(QX_PLAYER_SnapShot(player, QX_PLAYER_SNAPSHOT_JPEG, folder.c_str()), 0);
    EXPECT_EQ(QX_PLAYER_SnapShot(player, QX_PLAYER_SNAPSHOT_JPEG, folder.c_str()), 0);
    EXPECT_EQ(QX_PLAYER_SnapShot(player, 2, folder.c_str()), -1);
    EXPECT_EQ(QX_PLAYER_SnapShot(player, QX_PLAYER_SNAPSHOT_JPEG, (folder + "/missing").c_str()), -1);
    EXPECT_EQ(QX_PLAYER_SetAudioOff(), 0);
    EXPECT_EQ(QX_NETSDK_IPC_StopRealPlay(handle), 0);

    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    for (const QString& name : files) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}-\\d{3}(-\\d+)?\\.jpg$")).match(name).hasMatch())
            << name.toStdString();
        QImage read(QDir(dir.path()).filePath(name), "JPG");
        EXPECT_EQ(read.size(), QSize(640, 360));
        EXPECT_GT(DistinctColours(read), 4);
    }
}

TEST_F(PlayerTest, DamagedFramesAndUnknownCodecsAreRefusedQuietly)
{
    QX_VIDEO_INFO video{};
    video.codec = 7;
    EXPECT_EQ(QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, &video, sizeof video), -1);
    video.codec = QX_VIDEO_CODEC_H264;
    EXPECT_EQ(QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, &video, 100), -1);
    EXPECT_EQ(QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, &video, sizeof video), 0);
    QX_AUDIO_INFO sound{};
    sound.codec = QX_AUDIO_CODEC_G711A;
    sound.sampleRate = 1000000;
    sound.channels = 1;
    EXPECT_EQ(QX_PLAYER_SetupDecoder(player, QX_PLAYER_AUDIO, &sound, sizeof sound), -1);
    EXPECT_EQ(QX_PLAYER_SetupDecoder(999999, QX_PLAYER_VIDEO, &video, sizeof video), -1);

    // Garbage marked as a key frame: nothing decodes, nothing breaks.
    std::vector<uint8_t> junk(5000);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = uint8_t(i * 37 + 11);
    const uint8_t key[16] = {1};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(QX_PLAYER_DecodeFrame(player, QX_PLAYER_VIDEO, junk.data(), long(junk.size()), key, 16), 0);
    EXPECT_EQ(QX_PLAYER_DecodeFrame(player, QX_PLAYER_VIDEO, junk.data(), 0, key, 16), -1);
    EXPECT_EQ(Stats().pictures, 0);
    EXPECT_EQ(QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO), 0);
    EXPECT_EQ(QX_PLAYER_CloseDecoder(player, 5), -1);
}

}  // namespace
