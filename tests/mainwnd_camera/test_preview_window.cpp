// The live preview through the real main window, against the simulated fleet on loopback:
// the picture is checked by its pixels, the buttons by their images.

#include "WindowWorld.h"

#include "mainwnd/CPlayCtrl.h"
#include "mainwnd/CPlayWnd.h"
#include "mainwnd/CWndUI.h"
#include "mfc/Modal.h"
#include "player/PlayerInspect.h"
#include "sdk/QxStreamHeader.h"
#include "support/LivePreview.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using camsim::CameraSpec;
using camsim::DeviceKind;

constexpr int kWaitMs = 30000;

std::string ButtonImage(CPlayWnd& wnd, const char* button, const char* attribute)
{
    auto* b = wnd.GetPaintManager().FindControl<CButtonUI>(button);
    return b ? b->GetImageAttribute(attribute) : std::string("(no button)");
}

bool Click(CPlayWnd& wnd, const char* button)
{
    CControlUI* control = wnd.GetPaintManager().FindControl(button);
    if (!control)
        return false;
    wnd.GetPaintManager().SendNotify(control, "click");
    return true;
}

qxplayer::PlayerStats Stats(CPlayWnd& wnd)
{
    qxplayer::PlayerStats s;
    qxplayer::GetStats(wnd.player, s);
    return s;
}

QImage VideoArea(CPlayWnd& wnd)
{
    return wnd.videoWnd->GetHWND()->grab().toImage();
}

class PreviewWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        camsim::FleetOptions o;
        o.count = 3;
        o.nvrs = 1;
        o.firstCameraAddress = "127.0.64.1";
        ASSERT_EQ(world.StartFleet(o), "");
        ASSERT_EQ(world.OpenWindow(), "");
        ASSERT_TRUE(world.Wnd().ClickControl("searchbtn"));
        ASSERT_TRUE(WindowWorld::WaitFor([&] { return world.Rows() == 3; }, kWaitMs));
        const std::vector<CameraSpec> cameras = world.Fleet().Cameras();
        for (size_t i = 0; i < cameras.size(); ++i) {
            const int row = world.RowOfSerial(cameras[i].serialNo);
            if (cameras[i].kind == DeviceKind::Nvr) {
                nvrRow = row;
            } else if (cameraRow < 0) {
                cameraRow = row;
                cameraAddress = cameras[i].ipAddress;
                cameraIndex = int(i);
            } else {
                otherRow = row;
                otherAddress = cameras[i].ipAddress;
                otherIndex = int(i);
            }
        }
        ASSERT_GE(otherRow, 0);
    }

    // Waits until the window shows pictures of this size, and returns the video area.
    QImage WaitForPictures(int width, int height)
    {
        CPlayWnd& wnd = *world.Wnd().PreviewWnd();
        const long shown = Stats(wnd).shown;
        EXPECT_TRUE(WindowWorld::WaitFor(
            [&] { return Stats(wnd).shown >= shown + 3 && Stats(wnd).width == width && Stats(wnd).height == height; },
            kWaitMs))
            << "frames " << Stats(wnd).videoFrames << ", pictures " << Stats(wnd).pictures << ", shown "
            << Stats(wnd).shown << ", size " << Stats(wnd).width << "x" << Stats(wnd).height;
        return VideoArea(wnd);
    }

    WindowWorld world;
    mfc::ScopedModalRecorder modal;
    int cameraRow = -1, nvrRow = -1, cameraIndex = -1, otherRow = -1, otherIndex = -1;
    std::string cameraAddress, otherAddress;
};

TEST_F(PreviewWindow, NvrRowsAreRefusedAndACameraPlaysItsSubStreamThenMainStream)
{
    ASSERT_TRUE(world.Wnd().ActivateItem(nvrRow));
    EXPECT_EQ(modal.Messages(), QStringList{QStringLiteral("提示: NVR设备不能播放")});
    EXPECT_EQ(world.Wnd().PreviewWnd(), nullptr);

    ASSERT_TRUE(world.Wnd().ActivateItem(cameraRow));
    ASSERT_NE(world.Wnd().PreviewWnd(), nullptr);
    CPlayWnd& wnd = *world.Wnd().PreviewWnd();
    EXPECT_TRUE(wnd.GetHWND()->isVisible());
    EXPECT_EQ(wnd.stream, 1);
    EXPECT_GT(wnd.playHandle.load(), 0);
    EXPECT_GT(wnd.player.load(), 0);
    EXPECT_EQ(wnd.GetPaintManager().FindControl("title")->GetText(), cameraAddress);
    EXPECT_EQ(static_cast<QLabel*>(wnd.GetPaintManager().FindControl("title")->GetWidget())->textFormat(),
              Qt::PlainText);   // an address is never read as markup
    // The video window sits on the skin's video area.
    WindowWorld::Pump(100);
    EXPECT_EQ(wnd.videoWnd->GetHWND()->geometry(), wnd.hostUI->GetPos());

    const QImage sub = WaitForPictures(640, 360);
    EXPECT_GT(livepreview::DistinctColours(sub), 4);
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return VideoArea(wnd) != sub; }, kWaitMs));   // it moves
    // The README's picture of the preview window: KESTREL_PREVIEW_SCREENSHOT=docs/images/preview.png
    if (const char* out = std::getenv("KESTREL_PREVIEW_SCREENSHOT")) {
        EXPECT_TRUE(wnd.GetHWND()->grab().save(QString::fromLocal8Bit(out)));
    }

    // Activating the row that plays restarts nothing.
    const long handle = wnd.playHandle.load();
    ASSERT_TRUE(world.Wnd().ActivateItem(cameraRow));
    EXPECT_EQ(wnd.playHandle.load(), handle);

    ASSERT_TRUE(Click(wnd, "btnHD"));
    EXPECT_EQ(wnd.stream, 0);
    EXPECT_EQ(ButtonImage(wnd, "btnHD", "normalimage"), "/image/hd.png");
    EXPECT_NE(wnd.playHandle.load(), handle);
    const QImage main = WaitForPictures(1280, 720);
    EXPECT_GT(livepreview::DistinctColours(main), 4);

    ASSERT_TRUE(Click(wnd, "btnHD"));
    EXPECT_EQ(wnd.stream, 1);
    EXPECT_EQ(ButtonImage(wnd, "btnHD", "normalimage"), "/image/low.png");
    WaitForPictures(640, 360);
    // The camera notices the main stream's viewer go.
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().OpenStreams(cameraIndex) == 1; }, kWaitMs));

    // Another camera takes over the same window on its sub stream; the first one's stream ends.
    ASSERT_TRUE(Click(wnd, "btnHD"));
    ASSERT_TRUE(world.Wnd().ActivateItem(otherRow));
    EXPECT_EQ(world.Wnd().PreviewWnd(), &wnd);
    EXPECT_EQ(wnd.stream, 1);
    EXPECT_EQ(wnd.GetPaintManager().FindControl("title")->GetText(), otherAddress);
    EXPECT_EQ(ButtonImage(wnd, "btnHD", "normalimage"), "/image/hd.png");   // buttons keep their images
    WaitForPictures(640, 360);
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().OpenStreams(cameraIndex) == 0; }, kWaitMs));
    EXPECT_EQ(world.Fleet().OpenStreams(otherIndex), 1);
    EXPECT_EQ(modal.Messages().size(), 1);
}

TEST_F(PreviewWindow, NoFrameReachesTheDecoderAfterCloseAndTheHeaderGetsItsDefaultsOnTheWay)
{
    ASSERT_TRUE(world.Wnd().ActivateItem(cameraRow));
    CPlayWnd& wnd = *world.Wnd().PreviewWnd();
    WaitForPictures(640, 360);
    const long old = wnd.playHandle.load();
    ASSERT_TRUE(Click(wnd, "btnHD"));   // switch: a new handle, and the old stream's frames stop
    EXPECT_NE(wnd.playHandle.load(), old);
    WaitForPictures(1280, 720);

    // Counting on a quiet player: close, then every frame that still arrives counts.
    ASSERT_TRUE(Click(wnd, "btnClose"));
    EXPECT_EQ(wnd.playHandle.load(), 0);
    const long atClose = Stats(wnd).videoFrames;
    WindowWorld::Pump(500);
    EXPECT_EQ(Stats(wnd).videoFrames, atClose);

    // A stream header without a picture size gets the defaults before the decoder sees it:
    // the window's frame callback hands it to the player's routing.
    QX_STREAM_HEADER header{};
    header.hasVideo = 1;
    header.videoInfo.codec = QX_VIDEO_CODEC_H264;
    header.videoInfo.height = 720;
    std::vector<char> block(sizeof header);
    std::memcpy(block.data(), &header, sizeof header);
    FRAME_EXTDATA extra{};
    extra.context = livepreview::PlayerContext(wnd.player);
    CPlayWnd::OnRealPlayFrame(1, QX_FRAME_STREAM_HEADER, block.data(), long(block.size()), &extra);
    std::memcpy(&header, block.data(), sizeof header);
    EXPECT_EQ(header.videoInfo.width, 1920);
    EXPECT_EQ(header.videoInfo.height, 1090);
    EXPECT_EQ(header.videoInfo.frameRate, 25);
    QX_PLAYER_CloseDecoder(wnd.player, QX_PLAYER_VIDEO);
}

TEST_F(PreviewWindow, SnapshotsGoIntoTheCamerasFolderOnlyFromTheSubStream)
{
    ASSERT_TRUE(world.Wnd().ActivateItem(cameraRow));
    CPlayWnd& wnd = *world.Wnd().PreviewWnd();
    WaitForPictures(640, 360);
    const QDir folder(QString::fromStdString(world.Wnd().App().instancePath + "SnapShot/" + cameraAddress));
    EXPECT_FALSE(folder.exists());
    ASSERT_TRUE(Click(wnd, "btnSnapshot"));
    const QStringList files = folder.entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QImage shot(folder.filePath(files.front()), "JPG");
    EXPECT_EQ(shot.size(), QSize(640, 360));
    EXPECT_GT(livepreview::DistinctColours(shot), 4);

    ASSERT_TRUE(Click(wnd, "btnHD"));
    WaitForPictures(1280, 720);
    ASSERT_TRUE(Click(wnd, "btnSnapshot"));   // main stream: nothing
    EXPECT_EQ(folder.entryList({"*.jpg"}, QDir::Files).size(), 1);
    ASSERT_TRUE(Click(wnd, "btnHD"));
    WaitForPictures(640, 360);

    // A folder that cannot be made is said, with the folder.
    const QString snapshotRoot = QString::fromStdString(world.Wnd().App().instancePath + "SnapShot");
    ASSERT_TRUE(QDir(snapshotRoot).removeRecursively());
    {
        QFile blocker(snapshotRoot);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));   // a file where the folder should be
    }
    ASSERT_TRUE(Click(wnd, "btnSnapshot"));
    ASSERT_EQ(modal.Messages().size(), 1);
    EXPECT_TRUE(modal.Messages().front().startsWith(QStringLiteral("提示: 无法保存抓图到文件夹: ")))
        << modal.Messages().front().toStdString();
    EXPECT_TRUE(modal.Messages().front().endsWith(QString::fromStdString("SnapShot/" + cameraAddress)));
    modal.Clear();
    ASSERT_TRUE(QFile::remove(snapshotRoot));

    // An address that is no numeric address names no folder: no picture, and a message.
    std::strcpy(wnd.device->entry.ipAddress, "../../x");
    ASSERT_TRUE(Click(wnd, "btnSnapshot"));
    EXPECT_EQ(modal.Messages(), QStringList{QStringLiteral("提示: 设备地址不是有效的IP地址,无法保存抓图")});
    const QDir home(QString::fromStdString(world.Wnd().App().instancePath));
    EXPECT_FALSE(home.exists(QStringLiteral("../x")));
    EXPECT_FALSE(home.exists(QStringLiteral("SnapShot/../../x")));
}

TEST_F(PreviewWindow, CloseHidesAndResetsTheButtonsReopeningPlaysAgainAndANewSearchStopsIt)
{
    const std::string off[] = {"file='/image/Sound_off.png' source='0,0,18,18'",
                               "file='/image/Sound_off.png' source='18,0,36,18'",
                               "file='/image/Sound_off.png' source='36,0,54,18'"};
    const std::string on[] = {"file='/image/Sound_on.png' source='0,0,18,18'",
                              "file='/image/Sound_on.png' source='18,0,36,18'",
                              "file='/image/Sound_on.png' source='36,0,54,18'"};
    const char* attributes[] = {"normalimage", "hotimage", "pushedimage"};
    auto soundImages = [&](CPlayWnd& wnd, const std::string (&expected)[3]) {
        for (int i = 0; i < 3; ++i)
            if (ButtonImage(wnd, "btnAudio", attributes[i]) != expected[i])
                return false;
        return true;
    };

    ASSERT_TRUE(world.Wnd().ActivateItem(cameraRow));
    CPlayWnd& wnd = *world.Wnd().PreviewWnd();
    EXPECT_TRUE(soundImages(wnd, off));
    ASSERT_TRUE(Click(wnd, "btnAudio"));
    EXPECT_EQ(wnd.audioOn, 1);
    EXPECT_TRUE(soundImages(wnd, on));
    ASSERT_TRUE(Click(wnd, "btnHD"));
    EXPECT_EQ(ButtonImage(wnd, "btnHD", "normalimage"), "/image/hd.png");

    ASSERT_TRUE(Click(wnd, "btnClose"));
    EXPECT_FALSE(wnd.GetHWND()->isVisible());
    EXPECT_EQ(wnd.device, nullptr);
    EXPECT_EQ(wnd.stream, -1);
    EXPECT_EQ(wnd.audioOn, 0);
    EXPECT_TRUE(soundImages(wnd, off));
    EXPECT_EQ(ButtonImage(wnd, "btnHD", "normalimage"), "/image/low.png");
    // Without a stream the sound button does nothing.
    ASSERT_TRUE(Click(wnd, "btnAudio"));
    EXPECT_EQ(wnd.audioOn, 0);
    WindowWorld::WaitFor([&] { return world.Fleet().OpenStreams(cameraIndex) == 0; }, kWaitMs);
    EXPECT_EQ(world.Fleet().OpenStreams(cameraIndex), 0);

    // Reopening the same camera plays again in the same window; the first sound click
    // switches sound on.
    ASSERT_TRUE(world.Wnd().ActivateItem(cameraRow));
    EXPECT_EQ(world.Wnd().PreviewWnd(), &wnd);
    EXPECT_TRUE(wnd.GetHWND()->isVisible());
    EXPECT_EQ(wnd.stream, 1);
    WaitForPictures(640, 360);
    ASSERT_TRUE(Click(wnd, "btnAudio"));
    EXPECT_EQ(wnd.audioOn, 1);
    EXPECT_TRUE(soundImages(wnd, on));

    // The window manager's close hides the window as the close button does.
    EXPECT_TRUE(wnd.GetHWND()->close() == false || !wnd.GetHWND()->isVisible());
    WindowWorld::Pump(50);
    EXPECT_FALSE(wnd.GetHWND()->isVisible());
    EXPECT_EQ(world.Wnd().PreviewWnd(), &wnd);
    EXPECT_EQ(wnd.stream, -1);
    EXPECT_TRUE(soundImages(wnd, off));

    // A new search discards the records: the preview lets go of its camera first.
    ASSERT_TRUE(world.Wnd().ActivateItem(cameraRow));
    EXPECT_EQ(wnd.stream, 1);
    ASSERT_TRUE(world.Wnd().ClickControl("searchbtn"));   // stop
    ASSERT_TRUE(world.Wnd().ClickControl("searchbtn"));   // start again
    EXPECT_EQ(wnd.device, nullptr);
    EXPECT_EQ(wnd.stream, -1);
    EXPECT_EQ(wnd.playHandle.load(), 0);
}

// Cameras that keep the preview waiting, refuse it or end it: the window keeps turning and
// says what happened, in its title beside the camera's address.
class PreviewOpening : public ::testing::Test {
protected:
    void SetUp() override
    {
        camsim::FleetOptions o;
        o.count = 3;
        o.firstCameraAddress = "127.0.64.20";
        std::vector<CameraSpec> cameras = camsim::GenerateCameras(o);
        ASSERT_EQ(cameras.size(), 3u);
        cameras[1].silentStreams = true;
        cameras[2].wrongCredentials = true;
        cameras[2].loginPassword = "changed-2468";
        ASSERT_EQ(world.StartFleet(o, cameras), "");
        ASSERT_EQ(world.OpenWindow(), "");
        ASSERT_TRUE(world.Wnd().ClickControl("searchbtn"));
        ASSERT_TRUE(WindowWorld::WaitFor([&] { return world.Rows() == 3; }, kWaitMs));
        const std::vector<CameraSpec> started = world.Fleet().Cameras();
        for (int i = 0; i < 3; ++i) {
            rows[i] = world.RowOfSerial(started[size_t(i)].serialNo);
            addresses[i] = started[size_t(i)].ipAddress;
        }
        ASSERT_TRUE(started[kSilent].silentStreams);
    }
    std::string Title(CPlayWnd& wnd) { return wnd.GetPaintManager().FindControl("title")->GetText(); }
    bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

    static constexpr int kGood = 0, kSilent = 1, kRefusing = 2;
    WindowWorld world;
    mfc::ScopedModalRecorder modal;
    int rows[3] = {-1, -1, -1};
    std::string addresses[3];
};

TEST_F(PreviewOpening, TheWindowKeepsTurningWhileASilentCameraOpensThenSaysItDidNotAnswer)
{
    ASSERT_TRUE(world.Wnd().ActivateItem(rows[kSilent]));
    CPlayWnd& wnd = *world.Wnd().PreviewWnd();
    EXPECT_TRUE(wnd.Opening());
    EXPECT_EQ(wnd.stream, 1);
    EXPECT_EQ(Title(wnd), addresses[kSilent]);

    // Timer events are handled while the camera keeps the stream waiting.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return ticks >= 5; }, kWaitMs));
    EXPECT_TRUE(wnd.Opening());
    EXPECT_EQ(world.Fleet().UnansweredStreams(kSilent), 1);

    // No picture yet: a snapshot says so.
    ASSERT_TRUE(Click(wnd, "btnSnapshot"));
    EXPECT_EQ(modal.Messages(), QStringList{QStringLiteral("提示: 还没有视频画面,无法抓图")});

    ASSERT_TRUE(WindowWorld::WaitFor([&] { return !wnd.Opening(); }, kWaitMs));
    EXPECT_EQ(wnd.stream, -1);
    EXPECT_EQ(wnd.playHandle.load(), 0);
    const std::string said = addresses[kSilent] + "  无法打开视频: 摄像机没有应答 (the camera at " + addresses[kSilent];
    EXPECT_TRUE(StartsWith(Title(wnd), said)) << Title(wnd);
    EXPECT_NE(Title(wnd).find("did not answer within 3000 ms)"), std::string::npos) << Title(wnd);
    // The buttons do nothing without a stream.
    ASSERT_TRUE(Click(wnd, "btnHD"));
    EXPECT_EQ(wnd.stream, -1);
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().UnansweredStreams(kSilent) == 0; }, kWaitMs));
}

TEST_F(PreviewOpening, ARefusedLoginAndAnEndedStreamAreSaidInTheWindow)
{
    ASSERT_TRUE(world.Wnd().ActivateItem(rows[kRefusing]));
    CPlayWnd& wnd = *world.Wnd().PreviewWnd();
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return !wnd.Opening(); }, kWaitMs));
    EXPECT_EQ(Title(wnd), addresses[kRefusing] + "  无法打开视频: 摄像机拒绝登录,用户名或密码错误 (the camera at " +
                              addresses[kRefusing] + ":" +
                              std::to_string(world.Fleet().Cameras()[kRefusing].mediaPort) +
                              " refused the user name or password)");
    EXPECT_EQ(wnd.stream, -1);
    EXPECT_EQ(Stats(wnd).pictures, 0);

    // Another camera plays: the title is its address alone; then the camera ends the stream.
    ASSERT_TRUE(world.Wnd().ActivateItem(rows[kGood]));
    EXPECT_EQ(Title(wnd), addresses[kGood]);
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return !wnd.Opening() && Stats(wnd).shown >= 3; }, kWaitMs));
    EXPECT_EQ(wnd.stream, 1);
    EXPECT_EQ(Title(wnd), addresses[kGood]);
    world.Fleet().DropSession(kGood);
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return wnd.stream == -1; }, kWaitMs));
    EXPECT_TRUE(StartsWith(Title(wnd), addresses[kGood] + "  视频已中断: 摄像机关闭了视频流 (")) << Title(wnd);
    EXPECT_EQ(wnd.playHandle.load(), 0);
    EXPECT_TRUE(modal.Messages().isEmpty());
}

TEST_F(PreviewOpening, ANewerRequestOrACloseAbandonsAStreamStillOpeningWithoutWaiting)
{
    // Another camera supersedes the one still opening; the late failure says nothing.
    ASSERT_TRUE(world.Wnd().ActivateItem(rows[kSilent]));
    CPlayWnd& wnd = *world.Wnd().PreviewWnd();
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().UnansweredStreams(kSilent) == 1; }, kWaitMs));
    ASSERT_TRUE(world.Wnd().ActivateItem(rows[kGood]));
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().UnansweredStreams(kSilent) == 0; }, kWaitMs));
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return Stats(wnd).shown >= 3; }, kWaitMs));
    WindowWorld::Pump(3500);   // past the time the abandoned request would have given up
    EXPECT_EQ(Title(wnd), addresses[kGood]);
    EXPECT_EQ(wnd.stream, 1);
    EXPECT_FALSE(wnd.Opening());

    // Switching streams while the new one opens, then closing while it still opens.
    ASSERT_TRUE(Click(wnd, "btnHD"));
    EXPECT_EQ(wnd.stream, 0);
    ASSERT_TRUE(Click(wnd, "btnHD"));
    EXPECT_EQ(wnd.stream, 1);
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return !wnd.Opening() && Stats(wnd).width == 640; }, kWaitMs));
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().OpenStreams(kGood) == 1; }, kWaitMs));

    ASSERT_TRUE(world.Wnd().ActivateItem(rows[kSilent]));
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().UnansweredStreams(kSilent) == 1; }, kWaitMs));
    ASSERT_TRUE(Click(wnd, "btnClose"));
    EXPECT_FALSE(wnd.GetHWND()->isVisible());
    EXPECT_FALSE(wnd.Opening());
    EXPECT_EQ(wnd.playHandle.load(), 0);
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().UnansweredStreams(kSilent) == 0; }, kWaitMs));
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().OpenStreams(kGood) == 0; }, kWaitMs));

    // Ending the main window while a stream opens: it neither waits for the camera nor
    // leaves the stream behind (the sanitizer run counts what is left).
    ASSERT_TRUE(world.Wnd().ActivateItem(rows[kSilent]));
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().UnansweredStreams(kSilent) == 1; }, kWaitMs));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    world.CloseWindow();
    ASSERT_TRUE(WindowWorld::WaitFor([&] { return ticks >= 3; }, kWaitMs));
    EXPECT_TRUE(WindowWorld::WaitFor([&] { return world.Fleet().UnansweredStreams(kSilent) == 0; }, kWaitMs));
    EXPECT_TRUE(modal.Messages().isEmpty());
}

}  // namespace
