#pragma once
// The live preview window ("PlayWnd"): one camera's live stream in a child window that
// the player draws into, with close, main/sub stream, sound and snapshot buttons.
//
// Threads: everything runs on the UI thread except OnRealPlayFrame, which runs on the
// stream's thread and reads only playHandle and player. The UI thread clears playHandle
// before it stops a stream, so frames still on their way for an old handle are dropped.

#include "camera/CameraRules.h"
#include "mainwnd/CDuiWnd.h"
#include "camera/DeviceRecord.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class CKestrelApp;
class CPlayCtrl;
class CWndUI;

class CPlayWnd : public CDuiWnd {
public:
    // The settings' camera login (deviceUser, devicePass), read only for a camera whose
    // entry names no user.
    using DefaultLogin = std::function<DeviceCredentials()>;

    CPlayWnd(CKestrelApp& app, DefaultLogin defaultLogin);
    // Stops playback, detaches the video window and closes it.
    ~CPlayWnd() override;

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    // A close by the window manager hides the window as "btnClose" does.
    LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

    // Shows a camera (nullptr: none). The camera already shown is not restarted. The record
    // is the camera session's copy, shared: a new search leaves it intact.
    void Play(std::shared_ptr<DeviceRecord> record);
    void StartPlay();
    void StopPlay();
    void SwitchStream(int s);
    static long OnRealPlayFrame(long handle, long type, char* data, long length, FRAME_EXTDATA* extra);
    // The player's word on the video, on the UI thread: a refused stream's reason follows
    // the camera's address in the title.
    static void OnVideoState(long player, long state, long width, long height, void* context);

    CWndUI* hostUI = nullptr;
    CPlayCtrl* videoWnd = nullptr;
    std::shared_ptr<DeviceRecord> device;
    std::atomic<int> player{0};
    std::atomic<long> playHandle{0};
    int stream = -1;
    int audioOn = 0;

private:
    long OpenStream(int s);
    void OnCloseButton();
    void OnSnapshot();
    void SetButtonImage(const char* button, const char* attribute, const std::string& value);
    void SetSoundImages(bool on);

    CKestrelApp& app;
    DefaultLogin defaultLogin;
};
