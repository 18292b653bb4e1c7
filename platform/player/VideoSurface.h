// Where decoded pictures meet the window. A decoding thread puts each picture into the
// player's PictureBox; the box keeps only the newest and asks the surface (a widget over
// the player's window, on the UI thread) to show it, at most one request at a time, so a
// slow screen never builds a queue.
//
// Pictures are converted once, on the decoding thread, straight to the size they are shown
// at, and drawn unscaled. Their buffers go round between the decoding thread, the box and
// the surface by hand-over under the box's lock (never shared), so once the sizes settle no
// picture is allocated. The box also keeps the newest decoded frame, at the stream's own
// size, for a snapshot.
#ifndef KESTREL_PLAYER_VIDEO_SURFACE_H
#define KESTREL_PLAYER_VIDEO_SURFACE_H

#include "player/AvHandles.h"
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
    QImage newest;                 // the newest picture at the size shown; null once taken
    QImage spare;                  // a buffer the surface has done with, for the next picture
    av::Frame frame{av_frame_alloc()};   // the newest decoded frame; what a snapshot saves
    QSize area;                    // the surface's size in device pixels
    qreal pixelRatio = 1;
    VideoState state;
    UiWakeup* target = nullptr;    // the surface's wakeup while the surface lives
    bool requested = false;        // a show request is on its way to the surface
    bool fill = false;             // stretch over the whole window instead of keeping proportions
    std::atomic<long> shown{0};    // pictures painted

    // UI thread only: told of each change of `state` by the surface.
    long player = 0;
    QX_PLAYER_VIDEO_STATE_CALLBACK stateCallback = nullptr;
    void* stateContext = nullptr;

    // The decoding thread: a buffer of the size the picture of `frame` is to be shown at
    // (null when nothing would show), then the converted picture and the frame it came
    // from, whose references move into the box.
    QImage Buffer(const AVFrame& frame);
    void Put(QImage picture, AVFrame* frame);

    // Any thread.
    void SetFill(bool on);
    void SetState(VideoState s);
    // The newest decoded picture at its full size; null before the first.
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
    void TellArea();

    std::shared_ptr<PictureBox> box;
    UiWakeup* wakeup = nullptr;
    QImage current;
    bool fill = false;
    VideoState told;   // the state the callback last heard of
};

}  // namespace qxplayer

#endif
