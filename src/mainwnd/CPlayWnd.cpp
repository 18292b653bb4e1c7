/*
 * Plays one camera's live stream in a child video window hosted by a CWndUI control, and handles
 * the close, stream, sound and snapshot buttons. Play takes a shared device record; StartPlay and
 * SwitchStream both go through RequestStream, which asks the SDK for a stream and keeps its handle
 * in playHandle. Frames go from the stream's thread straight to the player, using the player id
 * carried in the frame context. State news is posted to the UI thread as a heap StreamNews, and
 * OnStreamNews there drops any handle that is not the current one. InitWindow creates the player
 * and the video window that every later step uses.
 */
#include "mainwnd/CPlayWnd.h"

#include "win/CreateFolderPath.h"
#include "camera/PreviewRules.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CPlayCtrl.h"
#include "mainwnd/CWndUI.h"
#include "mfc/Modal.h"
#include "player/QxPlayer.h"
#include "win/FolderPath.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <iterator>
#include <memory>

namespace {

constexpr const char* kImageLow = "/image/low.png";
constexpr const char* kImageHd = "/image/hd.png";
// Index i names the button state that index i of kSoundOffImages and kSoundOnImages fills in
// SetSoundImages, so the three arrays must keep the same length and order.
constexpr const char* kImageAttributes[] = {"normalimage", "hotimage", "pushedimage"};
// Each entry cuts an 18-pixel slice from one strip image: 0–18 for the normal image, 18–36 for hot
// and 36–54 for pushed, following kImageAttributes' order.
constexpr const char* kSoundOffImages[] = {
    "file='/image/Sound_off.png' source='0,0,18,18'",
    "file='/image/Sound_off.png' source='18,0,36,18'",
    "file='/image/Sound_off.png' source='36,0,54,18'",
};
constexpr const char* kSoundOnImages[] = {
    "file='/image/Sound_on.png' source='0,0,18,18'",
    "file='/image/Sound_on.png' source='18,0,36,18'",
    "file='/image/Sound_on.png' source='36,0,54,18'",
};
constexpr const char* kTextBadSnapshotAddress = "设备地址不是有效的IP地址,无法保存抓图";
constexpr const char* kTextNoPicture = "还没有视频画面,无法抓图";
constexpr const char* kTextSnapshotNotWritten = "无法保存抓图到文件夹: %1";

// News of a stream, posted from the stream's thread: wParam the play handle, lParam a
// StreamNews the receiver frees.
constexpr UINT WM_QX_PLAY_STATE = 1232;

// Carries a stream's state across threads; the text is copied into its own string, and a null text
// from the SDK becomes empty.
struct StreamNews {
    long state = 0;
    long reason = 0;
    std::string words;
};

// The cleanup handed to PostMessage, so a StreamNews that is never delivered is still freed.
void DiscardNews(LPARAM lParam)
{
    delete reinterpret_cast<StreamNews*>(lParam);
}
constexpr const char* kTextPictureTooLarge = "视频画面%1x%2超过播放上限%3x%4,无法播放";

}  // namespace

CPlayWnd::CPlayWnd(CKestrelApp& app, DefaultLogin defaultLogin)
    : CDuiWnd("PlayWnd"), app(app), defaultLogin(std::move(defaultLogin))
{
}

CPlayWnd::~CPlayWnd()
{
    // The video-state callback is cleared first, so the player no longer calls into a window that
    // is being destroyed.
    QX_PLAYER_SetVideoStateCallback(player, nullptr, nullptr);
    StopPlay();
    device = nullptr;
    // The CWndUI belongs to the skin's container; clearing its pointer stops it from moving or
    // showing the video window once that window is closed.
    if (hostUI)
        hostUI->hostedWindow = nullptr;
    if (videoWnd)
        videoWnd->Close();
}

void CPlayWnd::InitWindow()
{
    auto* container = m_pm.FindControl<CContainerUI>("playWnd");
    videoWnd = new CPlayCtrl();
    auto ui = std::make_unique<CWndUI>();
    QWidget* window = videoWnd->Create(GetHWND(), "", UI_WNDSTYLE_CHILD, 0x200);
    if (window) {
        ui->hostedWindow = window;
        window->show();
    }
    ui->SetAttribute("bkcolor", "#ff485860");
    // The raw pointer stays valid only because the container takes ownership. Without a container,
    // the unique_ptr frees the control when InitWindow returns, so the pointer is reset to null.
    hostUI = ui.get();
    if (container)
        container->Add(std::move(ui));
    else
        hostUI = nullptr;   // nowhere to show it: the video window stays unplaced
    // The id also travels as each stream's frame context, so OnRealPlayFrame reaches the player
    // without touching the window.
    player = static_cast<int>(QX_PLAYER_CreatePlayer(window));
    QX_PLAYER_SetVideoStateCallback(player, &CPlayWnd::OnVideoState, this);
}

void CPlayWnd::Play(std::shared_ptr<DeviceRecord> record)
{
    // Shared pointers are compared, so the same record keeps its running stream. Play(nullptr)
    // while a camera shows stops that camera and leaves the window empty.
    if (record == device)
        return;
    if (device) {
        StopPlay();
        device = nullptr;
    }
    if (!record)
        return;
    device = std::move(record);
    ShowStatus("");
    StartPlay();
}

bool CPlayWnd::RequestStream(int s, int before)
{
    const _IPC_ENTRY_QX& entry = device->entry;
    DeviceCredentials settingsLogin;
    // The settings' login is read only for an entry with no user name; ChooseCredentials then
    // decides between it and the entry's own login.
    if (entry.userName[0] == '\0' && defaultLogin)
        settingsLogin = defaultLogin();
    const DeviceCredentials login = ChooseCredentials(entry, settingsLogin.user, settingsLogin.password);
    const std::string address = FieldText(entry.ipAddress);
    // The player id is sent as the frame context pointer; OnRealPlayFrame turns extra->context
    // back into the id.
    void* playerContext = reinterpret_cast<void*>(static_cast<intptr_t>(player.load()));
    const long handle =
        QX_NETSDK_IPC_RealPlayAsync(s, address.c_str(), login.user.c_str(), login.password.c_str(), 1,
                                    entry.mediaPort, &CPlayWnd::OnRealPlayFrame, playerContext,
                                    &CPlayWnd::OnStreamState, this);
    // A handle of 0 or less means the request was refused. `stream` keeps its old value, the same
    // fallback a failed open takes in OnStreamNews.
    if (handle <= 0) {
        playHandle = 0;
        opening = false;
        ShowStatus(PreviewStateText(QX_REAL_PLAY_FAILED, QX_REAL_PLAY_BAD_REQUEST, ""));
        return false;
    }
    playHandle = handle;
    opening = true;
    // Example: SwitchStream(0) from stream 1 sets streamBefore to 1 and stream to 0; if the open
    // then fails, OnStreamNews puts stream back to 1.
    streamBefore = before;
    stream = s;
    ShowStatus("");
    return true;
}

void CPlayWnd::StartPlay()
{
    if (!device)
        return;
    // The first stream asked for is always 1, with -1 as the fallback. A failed first open leaves
    // stream at -1, which the audio, HD and snapshot buttons treat as nothing playing.
    RequestStream(1, -1);
}

void CPlayWnd::StopPlay()
{
    // Once StopRealPlay returns no frame or news of the stream arrives; a stream still
    // opening is abandoned on its own thread, without waiting for the camera.
    const long handle = playHandle.exchange(0);
    QX_NETSDK_IPC_StopRealPlay(handle);
    QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
    QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
    if (hostUI && hostUI->GetWidget())
        hostUI->GetWidget()->update();
    stream = -1;
    opening = false;
}

void CPlayWnd::SwitchStream(int s)
{
    // Asking for the stream already chosen, or switching with no camera, does nothing.
    if (s == stream || !device)
        return;
    // The old stream's decoders are closed only when a stream was actually running; the current
    // stream then becomes the fallback for the new request.
    const long old = playHandle.exchange(0);
    if (old > 0) {
        QX_NETSDK_IPC_StopRealPlay(old);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
    }
    opening = false;
    RequestStream(s, stream);
}

long CPlayWnd::OnRealPlayFrame(long, long type, char* data, long length, FRAME_EXTDATA* extra)
{
    // Runs on the stream's thread and reads no window state. A frame without extra data, or with
    // an id of 0 or less, is dropped.
    if (!extra)
        return 0;
    const long id = long(reinterpret_cast<intptr_t>(extra->context));
    if (id > 0)
        QX_PLAYER_InputStreamFrame(id, type, data, length, extra, long(sizeof *extra));
    return 0;
}

void CPlayWnd::OnStreamState(long handle, long state, long reason, const char* text, void* user)
{
    auto* wnd = static_cast<CPlayWnd*>(user);
    // The news is allocated on the heap; ownership passes to the posted message and ends with
    // HandleCustomMessage or DiscardNews.
    auto* news = new StreamNews{state, reason, text ? text : ""};
    // The window outlives every callback of its streams (it stops them before it goes);
    // when its Qt window is already gone the news is discarded.
    wnd->PostMessage(WM_QX_PLAY_STATE, WPARAM(handle), reinterpret_cast<LPARAM>(news), &DiscardNews);
}

LRESULT CPlayWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
{
    if (msg != WM_QX_PLAY_STATE)
        return 0;
    handled = true;
    // Taking the news into a unique_ptr frees it after OnStreamNews returns. Any other message
    // leaves `handled` untouched.
    std::unique_ptr<StreamNews> news(reinterpret_cast<StreamNews*>(lParam));
    OnStreamNews(long(wParam), news->state, news->reason, news->words);
    return 0;
}

void CPlayWnd::OnStreamNews(long handle, long state, long reason, const std::string& words)
{
    // News of a stream the window has since stopped or replaced is not about what it shows.
    if (handle <= 0 || handle != playHandle.load() || !device)
        return;
    if (state == QX_REAL_PLAY_OPENED) {
        opening = false;
        ShowStatus("");
        return;
    }
    if (state == QX_REAL_PLAY_FAILED) {
        // Nothing plays; a failed switch keeps the stream it came from, as a refused one does.
        playHandle = 0;
        QX_NETSDK_IPC_StopRealPlay(handle);
        opening = false;
        stream = streamBefore;
    } else if (state == QX_REAL_PLAY_ENDED) {
        StopPlay();
    } else {
        // States other than opened, failed and ended leave the status unchanged.
        return;
    }
    ShowStatus(PreviewStateText(state, reason, words));
}

void CPlayWnd::ShowStatus(const std::string& text)
{
    status = text;
    CControlUI* title = m_pm.FindControl("title");
    if (!title || !device)
        return;
    std::string shown = FieldText(device->entry.ipAddress);
    if (!text.empty())
        shown += "  " + text;
    title->SetText(shown);
}

void CPlayWnd::OnVideoState(long, long state, long width, long height, void* context)
{
    auto* wnd = static_cast<CPlayWnd*>(context);
    if (!wnd->device)
        return;
    std::string text;
    // Every other state writes an empty text, which clears any earlier reason from the title.
    if (state == QX_PLAYER_VIDEO_TOO_LARGE)
        text = QString::fromUtf8(kTextPictureTooLarge)
                   .arg(width)
                   .arg(height)
                   .arg(QX_PLAYER_MAX_WIDTH)
                   .arg(QX_PLAYER_MAX_HEIGHT)
                   .toStdString();
    wnd->ShowStatus(text);
}

void CPlayWnd::Notify(TNotifyUI& msg)
{
    if (msg.sType != "click" || !msg.pSender)
        return;
    const std::string& name = msg.pSender->GetName();
    if (name == "btnClose") {
        OnCloseButton();
    } else if (name == "btnHD") {
        // While stream is -1 the button does nothing. It shows kImageLow on stream 1 and kImageHd
        // on stream 0.
        if (stream == 0) {
            SetButtonImage("btnHD", "normalimage", kImageLow);
            SwitchStream(1);
        } else if (stream == 1) {
            SwitchStream(0);
            SetButtonImage("btnHD", "normalimage", kImageHd);
        }
    } else if (name == "btnAudio") {
        // Sound is not switched while nothing plays; audioOn toggles between 0 and 1 with the
        // images.
        if (stream < 0)
            return;
        if (audioOn == 1) {
            QX_PLAYER_SetAudioOff();
            audioOn = 0;
            SetSoundImages(false);
        } else {
            QX_PLAYER_SetAudioOn(player);
            audioOn = 1;
            SetSoundImages(true);
        }
    } else if (name == "btnSnapshot") {
        // Snapshots are taken only on stream 1.
        if (stream == 1)
            OnSnapshot();
    }
}

LRESULT CPlayWnd::OnClose(UINT, WPARAM, LPARAM, bool& handled)
{
    // The preview lives as long as the main window; closing it only hides it.
    OnCloseButton();
    handled = true;
    return 0;
}

void CPlayWnd::OnCloseButton()
{
    if (device) {
        StopPlay();
        device = nullptr;
    }
    ShowWindow(false, false);
    // The buttons return to their stream-1, sound-off look, which matches what the next StartPlay
    // opens.
    SetButtonImage("btnHD", "normalimage", kImageLow);
    if (audioOn == 1) {
        QX_PLAYER_SetAudioOff();
        audioOn = 0;
    }
    SetSoundImages(false);
}

void CPlayWnd::OnSnapshot()
{
    if (!device)
        return;
    const std::string address = FieldText(device->entry.ipAddress);
    // The address comes from the camera: it may name a folder only as a numeric address.
    if (!IsSnapshotFolderName(address)) {
        mfc::MessageBox(GetHWND(), QString::fromUtf8(kTextBadSnapshotAddress), QStringLiteral("提示"));
        return;
    }
    const std::string folder = win::FolderPath(app.instancePath).File("SnapShot/" + address);
    const QString caption = QStringLiteral("提示");
    const QString notWritten = QString::fromUtf8(kTextSnapshotNotWritten).arg(QString::fromStdString(folder));
    // The folder is instanceFolder/SnapShot/<address>.
    CreateFolderPath(folder);   // a folder it cannot make fails the snapshot below
    // Zero means the picture was written; otherwise the player's error decides between the
    // no-picture text and the folder text.
    if (QX_PLAYER_SnapShot(player, QX_PLAYER_SNAPSHOT_JPEG, folder.c_str()) == 0)
        return;
    if (QX_PLAYER_GetSnapShotError(player) == QX_PLAYER_SNAPSHOT_NO_PICTURE)
        mfc::MessageBox(GetHWND(), QString::fromUtf8(kTextNoPicture), caption);
    else
        mfc::MessageBox(GetHWND(), notWritten, caption);
}

void CPlayWnd::SetButtonImage(const char* button, const char* attribute, const std::string& value)
{
    // A control missing from the skin is skipped without notice.
    if (CControlUI* control = m_pm.FindControl(button))
        control->SetAttribute(attribute, value);
}

void CPlayWnd::SetSoundImages(bool on)
{
    const char* const* images = on ? kSoundOnImages : kSoundOffImages;
    for (size_t i = 0; i < std::size(kImageAttributes); ++i)
        SetButtonImage("btnAudio", kImageAttributes[i], images[i]);
}
