// The preview window against hostile streams: a stream announcing pictures over the
// player's limit is refused and the window says why; closing the preview, opening another
// stream and closing the window return while a frame is still being decoded.
#include "CraftedH264.h"
#include "HeldDecode.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CPlayWnd.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "sdk/QxStreamHeader.h"
#include "support/EventLoopWait.h"
#include "support/LivePreview.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

void CopyField(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// One simulated camera and a preview window built from the source tree's skin.
class PlayWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig = std::make_unique<livepreview::OneCameraPlayer>("127.0.67.1", QSize(64, 36));
        ASSERT_EQ(rig->error, "") << "seed " << rig->fleet->Seed();
        ASSERT_TRUE(home.isValid());
        const char* src = std::getenv("KESTREL_SOURCE_DIR");
        CPaintManagerUI::SetInstance(home.path().toStdString() + "/");
        CPaintManagerUI::SetResourcePath(std::string(src ? src : ".") + "/skin/");
        app.instancePath = home.path().toStdString() + "/";
        auto* created = new CPlayWnd(app, [] { return DeviceCredentials{}; });
        hwnd = created->Create(nullptr, "", 0x96C80000, 0x100);
        ASSERT_NE(hwnd, nullptr);
        wnd = created;
        ASSERT_GT(wnd->player.load(), 0);

        record = std::make_shared<DeviceRecord>();
        const camsim::CameraSpec& cam = rig->cam;
        CopyField(record->entry.ipAddress, sizeof record->entry.ipAddress, cam.ipAddress);
        CopyField(record->entry.userName, sizeof record->entry.userName, cam.loginUser);
        CopyField(record->entry.password, sizeof record->entry.password, cam.loginPassword);
        record->entry.mediaPort = cam.mediaPort;
    }
    void TearDown() override { CloseWindow(); }

    // Destroys the window as the main window's end does; the object goes with it.
    void CloseWindow()
    {
        delete hwnd;
        hwnd = nullptr;
        wnd = nullptr;
    }
    std::string Title() { return wnd->GetPaintManager().FindControl("title")->GetText(); }
    qxplayer::PlayerStats Stats(long player)
    {
        qxplayer::PlayerStats s;
        qxplayer::GetStats(player, s);
        return s;
    }

    std::unique_ptr<livepreview::OneCameraPlayer> rig;
    QTemporaryDir home;
    CKestrelApp app;
    QWidget* hwnd = nullptr;
    CPlayWnd* wnd = nullptr;
    // The camera as the session hands it to the preview: a shared copy.
    std::shared_ptr<DeviceRecord> record = std::make_shared<DeviceRecord>();
};

TEST_F(PlayWindowTest, AStreamAnnouncingPicturesOverTheLimitIsRefusedAndTheTitleSaysWhy)
{
    // The window shows a camera and the frames come as the SDK would deliver them to its
    // frame callback, from a camera whose parameter set announces 16368x16000 pictures.
    wnd->device = record;
    FRAME_EXTDATA extra{};
    extra.context = livepreview::PlayerContext(wnd->player);
    QX_STREAM_HEADER header{};
    header.hasVideo = 1;
    header.videoInfo.codec = QX_VIDEO_CODEC_H264;
    char block[QX_STREAM_HEADER_SIZE];
    std::memcpy(block, &header, sizeof block);
    CPlayWnd::OnRealPlayFrame(4242, 2, block, long(sizeof block), &extra);
    crafted::Sps sps;
    sps.widthMbsMinus1 = 16368 / 16 - 1;
    sps.heightUnitsMinus1 = 16000 / 16 - 1;
    std::vector<uint8_t> key = crafted::KeyFrame(sps);
    extra.value32 = QX_FRAME_KEY;
    CPlayWnd::OnRealPlayFrame(4242, 0, reinterpret_cast<char*>(key.data()), long(key.size()), &extra);

    const std::string refused = "127.0.67.1  视频画面16368x16000超过播放上限4096x2304,无法播放";
    ASSERT_TRUE(WaitFor([&] { return Title() == refused; })) << Title();
    EXPECT_EQ(Stats(wnd->player).pictures, 0);

    // The camera's next stream plays: the title is the address again.
    wnd->device = nullptr;
    wnd->Play(record);
    ASSERT_GT(wnd->playHandle.load(), 0);
    ASSERT_TRUE(WaitFor([&] { return Stats(wnd->player).pictures >= 2; }));
    EXPECT_EQ(Title(), "127.0.67.1");
}

TEST_F(PlayWindowTest, ClosingOpeningAndEndingTheWindowNeverWaitForTheFrameBeingDecoded)
{
    const long player = wnd->player;
    ScopedHeldDecode held;
    wnd->Play(record);
    ASSERT_GT(wnd->playHandle.load(), 0);
    ASSERT_TRUE(held->WaitEntered());

    // "btnClose" returns while the frame is being decoded.
    wnd->GetPaintManager().SendNotify(wnd->GetPaintManager().FindControl("btnClose"), "click");
    EXPECT_TRUE(held->StillHeld());
    EXPECT_EQ(wnd->device, nullptr);
    EXPECT_EQ(wnd->stream, -1);

    // The camera opens again and plays, its main stream too, while that frame still waits.
    const long before = Stats(player).pictures;
    wnd->Play(record);
    ASSERT_TRUE(WaitFor([&] { return Stats(player).pictures >= before + 2; }));
    wnd->GetPaintManager().SendNotify(wnd->GetPaintManager().FindControl("btnHD"), "click");
    EXPECT_EQ(wnd->stream, 0);
    ASSERT_TRUE(WaitFor([&] { return Stats(player).width == 1280; }));
    EXPECT_TRUE(held->StillHeld());

    // Ending the window (as the main window's end does) returns too.
    CloseWindow();
    EXPECT_TRUE(held->StillHeld());
    held->Release();
    ASSERT_TRUE(WaitFor([&] { return Stats(player).decodingThreads == 0; }));
    EXPECT_FALSE(held->StillHeld());
}

}  // namespace
