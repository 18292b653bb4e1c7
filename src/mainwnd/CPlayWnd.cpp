#include "mainwnd/CPlayWnd.h"

#include "win/CreateFolderPath.h"
#include "camera/PreviewRules.h"
#include "mainwnd/CKestrelApp.h"
#include "mainwnd/CPlayCtrl.h"
#include "mainwnd/CWndUI.h"
#include "mfc/Modal.h"
#include "player/QxPlayer.h"
#include "sdk/QxStreamHeader.h"
#include "win/FolderPath.h"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

constexpr const char* kImageLow = "/image/low.png";
constexpr const char* kImageHd = "/image/hd.png";
constexpr const char* kImageAttributes[] = {"normalimage", "hotimage", "pushedimage"};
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
constexpr const char* kTextPictureTooLarge = "视频画面%1x%2超过播放上限%3x%4,无法播放";

}  // namespace

CPlayWnd::CPlayWnd(CKestrelApp& app, DefaultLogin defaultLogin)
    : CDuiWnd("PlayWnd"), app(app), defaultLogin(std::move(defaultLogin))
{
}

CPlayWnd::~CPlayWnd()
{
    QX_PLAYER_SetVideoStateCallback(player, nullptr, nullptr);
    StopPlay();
    device = nullptr;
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
    hostUI = ui.get();
    if (container)
        container->Add(std::move(ui));
    else
        hostUI = nullptr;   // nowhere to show it: the video window stays unplaced
    player = static_cast<int>(QX_PLAYER_CreatePlayer(window));
    QX_PLAYER_SetVideoStateCallback(player, &CPlayWnd::OnVideoState, this);
}

void CPlayWnd::Play(std::shared_ptr<DeviceRecord> record)
{
    if (record == device)
        return;
    if (device) {
        StopPlay();
        device = nullptr;
    }
    if (!record)
        return;
    device = std::move(record);
    if (CControlUI* title = m_pm.FindControl("title"))
        title->SetText(FieldText(device->entry.ipAddress));
    StartPlay();
}

long CPlayWnd::OpenStream(int s)
{
    const _IPC_ENTRY_QX& entry = device->entry;
    DeviceCredentials settingsLogin;
    if (entry.userName[0] == '\0' && defaultLogin)
        settingsLogin = defaultLogin();
    const DeviceCredentials login = ChooseCredentials(entry, settingsLogin.user, settingsLogin.password);
    const std::string address = FieldText(entry.ipAddress);
    return QX_NETSDK_IPC_RealPlay(s, address.c_str(), login.user.c_str(), login.password.c_str(), 1,
                                  entry.mediaPort, &CPlayWnd::OnRealPlayFrame, this);
}

void CPlayWnd::StartPlay()
{
    if (!device)
        return;
    const long handle = OpenStream(1);
    if (handle > 0) {
        playHandle = handle;
        stream = 1;
    } else {
        playHandle = 0;
    }
}

void CPlayWnd::StopPlay()
{
    const long handle = playHandle.exchange(0);
    QX_NETSDK_IPC_StopRealPlay(handle);
    QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
    QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
    if (hostUI && hostUI->GetWidget())
        hostUI->GetWidget()->update();
    stream = -1;
}

void CPlayWnd::SwitchStream(int s)
{
    if (s == stream || !device)
        return;
    const long old = playHandle.exchange(0);
    if (old > 0) {
        QX_NETSDK_IPC_StopRealPlay(old);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
    }
    const long handle = OpenStream(s);
    if (handle > 0) {
        playHandle = handle;
        stream = s;
    }
}

long CPlayWnd::OnRealPlayFrame(long handle, long type, char* data, long length, FRAME_EXTDATA* extra)
{
    auto* wnd = extra ? static_cast<CPlayWnd*>(extra->context) : nullptr;
    if (!wnd)
        return 0;
    const long current = wnd->playHandle.load();
    if (current <= 0 || current != handle)
        return 0;
    const int id = wnd->player.load();
    if (type == 2) {
        if (!ApplyStreamHeaderDefaults(data, length) || id <= 0)
            return 0;
        QX_STREAM_HEADER header;
        std::memcpy(&header, data, sizeof header);
        if (header.hasVideo != 0) {
            QX_PLAYER_SetupDecoder(id, QX_PLAYER_VIDEO, data + offsetof(QX_STREAM_HEADER, videoInfo),
                                   QX_VIDEO_INFO_SIZE);
            QX_PLAYER_SetFullFillStatus(id, 0);
        }
        if (header.hasAudio != 0)
            QX_PLAYER_SetupDecoder(id, QX_PLAYER_AUDIO, data + offsetof(QX_STREAM_HEADER, audioInfo),
                                   QX_AUDIO_INFO_SIZE);
    } else if (type == 0 || type == 1) {
        if (id <= 0)
            return 0;
        const auto block = FrameExtraBlock(*extra);
        QX_PLAYER_DecodeFrame(id, type == 0 ? QX_PLAYER_VIDEO : QX_PLAYER_AUDIO, data, length, block.data(),
                              long(block.size()));
    }
    return 0;
}

void CPlayWnd::OnVideoState(long, long state, long width, long height, void* context)
{
    auto* wnd = static_cast<CPlayWnd*>(context);
    CControlUI* title = wnd->m_pm.FindControl("title");
    if (!title || !wnd->device)
        return;
    std::string text = FieldText(wnd->device->entry.ipAddress);
    if (state == QX_PLAYER_VIDEO_TOO_LARGE)
        text += "  " + QString::fromUtf8(kTextPictureTooLarge)
                           .arg(width)
                           .arg(height)
                           .arg(QX_PLAYER_MAX_WIDTH)
                           .arg(QX_PLAYER_MAX_HEIGHT)
                           .toStdString();
    title->SetText(text);
}

void CPlayWnd::Notify(TNotifyUI& msg)
{
    if (msg.sType != "click" || !msg.pSender)
        return;
    const std::string& name = msg.pSender->GetName();
    if (name == "btnClose") {
        OnCloseButton();
    } else if (name == "btnHD") {
        if (stream == 0) {
            SetButtonImage("btnHD", "normalimage", kImageLow);
            SwitchStream(1);
        } else if (stream == 1) {
            SwitchStream(0);
            SetButtonImage("btnHD", "normalimage", kImageHd);
        }
    } else if (name == "btnAudio") {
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
    CreateFolderPath(folder);
    QX_PLAYER_SnapShot(player, QX_PLAYER_SNAPSHOT_JPEG, folder.c_str());
}

void CPlayWnd::SetButtonImage(const char* button, const char* attribute, const std::string& value)
{
    if (CControlUI* control = m_pm.FindControl(button))
        control->SetAttribute(attribute, value);
}

void CPlayWnd::SetSoundImages(bool on)
{
    const char* const* images = on ? kSoundOnImages : kSoundOffImages;
    for (size_t i = 0; i < std::size(kImageAttributes); ++i)
        SetButtonImage("btnAudio", kImageAttributes[i], images[i]);
}
