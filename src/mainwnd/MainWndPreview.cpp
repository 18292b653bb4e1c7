// The live preview command: one preview window, created on first use and reused.

#include "mainwnd/CMainWnd.h"

#include "mainwnd/CPlayWnd.h"
#include "settings/SettingsFile.h"

namespace {

// The preview window's styles: a captioned popup with a system menu (WS_POPUP, WS_VISIBLE,
// WS_CAPTION, WS_SYSMENU, WS_CLIPSIBLINGS, WS_CLIPCHILDREN), and a raised edge.
constexpr uint32_t kPreviewStyle = 0x96C80000;

}  // namespace

void CMainWnd::OpenPreview(int row)
{
    // Nothing highlighted, or a row whose camera is gone: nothing to play.
    const CameraRow camera = session.Row(row);
    if (camera.row < 0)
        return;
    if (camera.isNvr) {
        ShowNotice("NVR设备不能播放");
        return;
    }
    if (!previewWnd) {
        auto* wnd = new CPlayWnd(app, [this] {
            DeviceCredentials login;
            if (settings) {
                login.user = settings->Read("deviceUser");
                login.password = settings->Read("devicePass");
            }
            return login;
        });
        if (!wnd->Create(GetHWND(), "", kPreviewStyle, WS_EX_WINDOWEDGE)) {
            delete wnd;
            return;
        }
        wnd->CenterWindow();
        previewWnd = wnd;
    }
    previewWnd->ShowWindow(true, true);
    // The session holds the camera the preview plays.
    previewWnd->Play(session.SetPlaying(camera.row));
}

void CMainWnd::StopPreview()
{
    if (previewWnd)
        previewWnd->Play(nullptr);
    session.StopPlaying();
}
