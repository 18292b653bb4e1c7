#pragma once
// Helpers of the live preview's tests and benchmarks: a frame callback that feeds a player
// the way the preview window does, one simulated camera streaming into a player, and a
// pixel check of a picture.

#include "camsim/Fleet.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "sdk/QxNetSdk.h"
#include "sdk/QxStreamHeader.h"

#include <QImage>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace livepreview {

// Frame callback for QX_NETSDK_IPC_RealPlay whose context is the player id: every frame
// goes to the player's routing, as the preview window hands it on.
inline long FeedPlayer(long, long type, char* data, long length, FRAME_EXTDATA* extra)
{
    QX_PLAYER_InputStreamFrame(long(reinterpret_cast<intptr_t>(extra->context)), type, data, length, extra,
                               long(sizeof *extra));
    return 0;
}

inline void* PlayerContext(long player)
{
    return reinterpret_cast<void*>(intptr_t(player));
}

// One simulated camera on `address` and a player drawing into a shown widget of `size`;
// the SDK and the player are initialised. `error` says what failed to start.
class OneCameraPlayer {
public:
    OneCameraPlayer(const char* address, QSize size)
    {
        camsim::FleetOptions o;
        o.count = 1;
        o.discoveryPort = 0;
        o.firstCameraAddress = address;
        fleet = std::make_unique<camsim::Fleet>(o);
        error = fleet->Start();
        if (!error.empty())
            return;
        cam = fleet->Cameras().front();
        if (QX_NETSDK_IPC_Init() != 0)
            error = "the SDK does not start";
        QX_PLAYER_Init();
        window.resize(size);
        window.show();
        player = QX_PLAYER_CreatePlayer(&window);
        if (player <= 0)
            error = "no player";
    }
    ~OneCameraPlayer()
    {
        QX_NETSDK_IPC_Cleanup();
        fleet.reset();
    }
    long Play(long stream)
    {
        return QX_NETSDK_IPC_RealPlay(stream, cam.ipAddress.c_str(), cam.loginUser.c_str(), cam.loginPassword.c_str(),
                                      1, cam.mediaPort, FeedPlayer, PlayerContext(player));
    }
    // Ends the stream and closes the decoders, as the preview window does.
    void Stop(long handle)
    {
        QX_NETSDK_IPC_StopRealPlay(handle);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
        QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
    }
    qxplayer::PlayerStats Stats() const
    {
        qxplayer::PlayerStats s;
        qxplayer::GetStats(player, s);
        return s;
    }

    std::unique_ptr<camsim::Fleet> fleet;
    camsim::CameraSpec cam;
    QWidget window;
    long player = 0;
    std::string error;
};

// Colours (to 4 bits a channel) on a grid of every `step`-th pixel: 1 for a blank picture.
inline int DistinctColours(const QImage& image, int step = 5)
{
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += step)
        for (int x = 0; x < image.width(); x += step)
            colours.insert(image.pixel(x, y) & 0xF0F0F0);
    return int(colours.size());
}

}  // namespace livepreview
