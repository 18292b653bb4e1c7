// The player on a real stream: the SDK's frames from a simulated camera, decoded and drawn
// into a widget, checked by its pixels; snapshots read back by a JPEG reader.
#include "HeldDecode.h"
#include "camsim/Fleet.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "sdk/QxNetSdk.h"
#include "sdk/QxStreamHeader.h"
#include "support/EventLoopWait.h"
#include "support/LivePreview.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kFirstAddress = "127.0.63.1";

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = std::make_unique<livepreview::OneCameraPlayer>(kFirstAddress, QSize(480, 270));
        ASSERT_EQ(rig->error, "") << "seed " << rig->fleet->Seed();
        player = rig->player;
    }
    // Nothing of one test's player decodes into the next test.
    void TearDown() override
    {
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
        EXPECT_TRUE(WaitFor([&] { return Stats().decodingThreads == 0; }));
    }
    long Play(long stream) { return rig->Play(stream); }
    qxplayer::PlayerStats Stats() { return rig->Stats(); }

    std::unique_ptr<livepreview::OneCameraPlayer> rig;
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
        const QImage first = rig->window.grab().toImage();
        EXPECT_GT(livepreview::DistinctColours(first), 4);   // not one colour: bars, the square, the text
        ASSERT_TRUE(WaitFor([&] { return rig->window.grab().toImage() != first; }));
        EXPECT_GT(Stats().audioFrames, 0);
        rig->Stop(handle);
    }
    // The picture keeps its proportions unless told to fill the window.
    rig->window.resize(480, 400);
    ASSERT_TRUE(WaitFor([&] { return (rig->window.grab().toImage().pixel(2, 2) & 0xFFFFFF) == 0u; }));
    QX_PLAYER_SetFullFillStatus(player, 1);
    ASSERT_TRUE(WaitFor([&] { return (rig->window.grab().toImage().pixel(2, 2) & 0xFFFFFF) != 0u; }));
}

// Mean difference per channel of two pictures of one size.
double MeanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

TEST_F(PlayerTest, TheWindowShowsThePictureAtItsSizeWhileTheNewestStaysFullSize)
{
    // A gate before each decode: closed, the decoding thread stops before the next frame,
    // and the picture shown is the newest one decoded.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool closed = false;
        bool stopped = false;
    };
    auto gate = std::make_shared<Gate>();
    qxplayer::SetDecodeHook([gate] {
        std::unique_lock lock(gate->mu);
        gate->stopped = gate->closed;
        gate->cv.notify_all();
        gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return !gate->closed; });
        gate->stopped = false;
    });
    const auto setGate = [&](bool closed) {
        std::lock_guard lock(gate->mu);
        gate->closed = closed;
        gate->cv.notify_all();
    };
    const long handle = Play(0);
    ASSERT_GT(handle, 0);
    struct Case {
        QSize window;
        bool fill;
    };
    for (Case c : {Case{{480, 270}, false}, Case{{500, 400}, false}, Case{{333, 200}, true}}) {
        SCOPED_TRACE(c.window.width());
        setGate(false);
        rig->window.resize(c.window);
        QX_PLAYER_SetFullFillStatus(player, c.fill ? 1 : 0);
        const long shownBefore = Stats().shown;
        ASSERT_TRUE(WaitFor([&] { return Stats().shown >= shownBefore + 4; }));
        setGate(true);
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(gate->mu);
            return gate->stopped;
        }));
        WaitFor([] { return false; }, 300);   // the surface takes the newest picture

        const QImage full = qxplayer::NewestPicture(player);
        ASSERT_EQ(full.size(), QSize(1280, 720));
        const QImage window = rig->window.grab().toImage();
        ASSERT_EQ(window.size(), c.window);
        const QSize shown = c.fill ? c.window : full.size().scaled(c.window, Qt::KeepAspectRatio);
        QRect area(QPoint(0, 0), shown);
        area.moveCenter(QRect(QPoint(0, 0), c.window).center());
        // Sampled here pixel by pixel (Qt's own scaling would run on its thread pool).
        QImage reference(shown, QImage::Format_RGB32);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                reference.setPixel(x, y, full.pixel(int((2 * x + 1) * full.width() / (2 * shown.width())),
                                                    int((2 * y + 1) * full.height() / (2 * shown.height()))));
        EXPECT_LT(MeanDifference(window.copy(area), reference), 6.0);
        // Shifted by a few pixels it no longer matches: the comparison sees the picture.
        EXPECT_GT(MeanDifference(window.copy(area).copy(8, 8, shown.width() - 8, shown.height() - 8),
                                 reference.copy(0, 0, shown.width() - 8, shown.height() - 8)),
                  6.0);
        if (shown != c.window) {   // black around a picture of other proportions
            EXPECT_EQ(window.pixel(0, 0) & 0xFFFFFF, 0u);
            EXPECT_EQ(window.pixel(c.window.width() - 1, c.window.height() - 1) & 0xFFFFFF, 0u);
        }
    }
    setGate(false);
    qxplayer::SetDecodeHook(nullptr);
    setGate(false);
    rig->Stop(handle);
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
        EXPECT_GT(livepreview::DistinctColours(read), 4);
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

TEST_F(PlayerTest, StoppingAndSwitchingNeverWaitForTheFrameBeingDecoded)
{
    ScopedHeldDecode held;

    const long sub = Play(1);
    ASSERT_GT(sub, 0);
    ASSERT_TRUE(held->WaitEntered());
    // Stopping the stream (the SDK joins the stream's thread) and closing both decoders
    // return while that frame is still being decoded.
    rig->Stop(sub);
    EXPECT_TRUE(held->StillHeld());

    // The other stream plays meanwhile.
    const long main = Play(0);
    ASSERT_GT(main, 0);
    ASSERT_TRUE(WaitFor([&] { return Stats().width == 1280 && Stats().pictures >= 2; }));
    EXPECT_TRUE(held->StillHeld());
    rig->Stop(main);
    EXPECT_TRUE(held->StillHeld());

    // The held frame ends; its thread drops it and goes.
    held->Release();
    ASSERT_TRUE(WaitFor([&] { return Stats().decodingThreads == 0; }));
    EXPECT_FALSE(held->StillHeld());
    EXPECT_EQ(Stats().width, 1280);
}

}  // namespace
