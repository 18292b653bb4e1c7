// Where decoded pictures meet the window. A decoding thread puts each picture into the
// player's PictureBox; the box keeps only the newest and asks the surface (a widget over
// the player's window, on the UI thread) to show it, at most one request at a time, so a
// slow screen never builds a queue.
#ifndef KESTREL_PLAYER_VIDEO_SURFACE_H
#define KESTREL_PLAYER_VIDEO_SURFACE_H

#include "player/QxPlayer.h"

#include <QImage>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

namespace qxplayer {

class UiWakeup;

// What became of a player's video (QX_PLAYER_VIDEO_*) and the size its stream announced.
struct VideoState {
    long state = QX_PLAYER_VIDEO_PLAYING;
    long width = 0;
    long height = 0;
    bool operator==(const VideoState&) const = default;
};

struct PictureBox {
    std::mutex mu;
    QImage newest;                 // the newest decoded picture; what a snapshot saves
    VideoState state;
    UiWakeup* target = nullptr;    // the surface's wakeup while the surface lives
    bool requested = false;        // a show request is on its way to the surface
    bool fill = false;             // stretch over the whole window instead of keeping proportions
    std::atomic<long> shown{0};    // pictures painted

    // UI thread only: told of each change of `state` by the surface.
    long player = 0;
    QX_PLAYER_VIDEO_STATE_CALLBACK stateCallback = nullptr;
    void* stateContext = nullptr;

    // Any thread.
    void Put(QImage picture);
    void SetFill(bool on);
    void SetState(VideoState s);
    QImage Newest();

private:
    void RequestShow();   // under mu
};

class VideoSurface : public QWidget {
public:
    // Covers `window` and follows its size.
    VideoSurface(QWidget* window, std::shared_ptr<PictureBox> box);
    ~VideoSurface() override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // The box's newest picture becomes the one shown.
    void TakeNewest();

    std::shared_ptr<PictureBox> box;
    UiWakeup* wakeup = nullptr;
    QImage current;
    bool fill = false;
    VideoState told;   // the state the callback last heard of
};

}  // namespace qxplayer

#endif
