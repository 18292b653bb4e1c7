#pragma once
// The live preview window ("PlayWnd"): one camera's live stream in a child window that
// the player draws into, with close, main/sub stream, sound and snapshot buttons.
//
// Threads: everything runs on the UI thread except OnRealPlayFrame and OnStreamState,
// which run on the stream's thread. A stream opens on its own thread: the window asks for it
// and learns later, by a posted message, whether it plays, could not be opened (and why) or
// has ended (and why); news of a stream that is no longer the window's is dropped. Frames go
// from the stream's thread straight to the player, which routes them to its decoders; once
// a stream is stopped no frame of it arrives.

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
    // The frame callback of a stream: its context is the player id.
    static long OnRealPlayFrame(long handle, long type, char* data, long length, FRAME_EXTDATA* extra);
    // The state callback of a stream (its user is the window): posts the news to the UI thread.
    static void OnStreamState(long handle, long state, long reason, const char* text, void* user);
    LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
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

    // True while the current stream is still being opened.
    bool Opening() const { return opening; }
    // What the window says about the stream beside the camera's address (empty: it plays
    // or opens).
    const std::string& Status() const { return status; }

private:
    // Asks for stream `s` of `device`; true when the request is on its way. `before` is the
    // stream to fall back to when it cannot be opened.
    bool RequestStream(int s, int before);
    void OnStreamNews(long handle, long state, long reason, const std::string& words);
    void ShowStatus(const std::string& text);
    void OnCloseButton();
    void OnSnapshot();
    void SetButtonImage(const char* button, const char* attribute, const std::string& value);
    void SetSoundImages(bool on);

    CKestrelApp& app;
    DefaultLogin defaultLogin;
    bool opening = false;
    int streamBefore = -1;     // the stream that stays when the one being opened fails
    std::string status;
};
