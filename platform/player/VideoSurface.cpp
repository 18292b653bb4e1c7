/*
 * Hands decoded pictures from a decoding thread to a widget on the UI thread through a PictureBox
 * that both share under its mutex. The decoding thread calls Buffer for an image of the shown
 * size, converts into it, then calls Put. Put raises at most one wake request, and the UiWakeup
 * then runs TakeNewest, which makes newest the current picture, returns the old current as spare,
 * and repaints. The surface reports its size through TellArea when created and on each window
 * resize. It clears the box's target when destroyed.
 */
#include "player/VideoSurface.h"

#include "player/Decoders.h"
#include "player/UiWakeup.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>

#include <cstdlib>

namespace qxplayer {

QImage PictureBox::Buffer(const AVFrame& f)
{
    QImage buffer;
    QSize size;
    qreal ratio = 1;
    {
        std::lock_guard lock(mu);
        size = ShownSize(QSize(f.width, f.height), area, fill);
        ratio = pixelRatio;
        // The spare is taken under the lock. A new image is allocated outside the lock, and only
        // when the size or format no longer fits.
        buffer = std::move(spare);
        spare = QImage();
    }
    // When nothing would show, the caller gets a null image and the taken spare is released.
    if (size.isEmpty())
        return {};
    if (buffer.size() != size || buffer.format() != QImage::Format_RGB32)
        buffer = NewPicture(size);
    buffer.setDevicePixelRatio(ratio);
    return buffer;
}

void PictureBox::Put(QImage picture, AVFrame* f)
{
    std::lock_guard lock(mu);
    // The frame's references move into the box, leaving f empty for the caller to reuse.
    if (f && frame) {
        av_frame_unref(frame.get());
        av_frame_move_ref(frame.get(), f);
    }
    if (!picture.isNull()) {
        // A picture the surface never took is the buffer for the next one.
        if (!newest.isNull())
            spare = std::move(newest);
        newest = std::move(picture);
    }
    RequestShow();
}

void PictureBox::SetFill(bool on)
{
    std::lock_guard lock(mu);
    fill = on;
    RequestShow();
}

void PictureBox::SetState(VideoState s)
{
    std::lock_guard lock(mu);
    if (state == s)
        return;
    state = s;
    RequestShow();
}

void PictureBox::RequestShow()
{
    // Until TakeNewest clears requested, later pictures only replace newest and send no further
    // wake.
    if (target && !requested) {
        requested = true;
        // Under the lock: the surface clears `target` under it before it goes.
        target->Wake();
    }
}

QImage PictureBox::Newest()
{
    av::Frame held(av_frame_alloc());
    if (!held)
        return {};
    {
        std::lock_guard lock(mu);
        // The reference is taken under the lock but converted outside it, so the full-size
        // conversion does not hold up the decoding thread.
        if (!frame || !frame->buf[0] || av_frame_ref(held.get(), frame.get()) < 0)
            return {};
    }
    return FullPicture(*held);
}

VideoSurface::VideoSurface(QWidget* window, std::shared_ptr<PictureBox> box)
    : QWidget(window), box(std::move(box))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(window->rect());
    window->installEventFilter(this);
    raise();
    show();
    wakeup = new UiWakeup([this] { TakeNewest(); }, this);
    TellArea();
    std::lock_guard lock(this->box->mu);
    // target is published last, once the wakeup exists and the area is known.
    this->box->target = wakeup;
}

void VideoSurface::TellArea()
{
    const qreal ratio = devicePixelRatioF();
    const QSize area = (QSizeF(size()) * ratio).toSize();
    std::lock_guard lock(box->mu);
    box->area = area;
    box->pixelRatio = ratio;
}

VideoSurface::~VideoSurface()
{
    std::lock_guard lock(box->mu);
    // The wakeup is a child of this widget and is deleted after this body. Clearing target first
    // means no thread calls Wake on it afterwards.
    box->target = nullptr;
    box->requested = false;
}

void VideoSurface::TakeNewest()
{
    VideoState state;
    {
        std::lock_guard lock(box->mu);
        if (!box->newest.isNull()) {
            // The picture shown so far goes back to the decoding thread as its next buffer.
            if (!current.isNull())
                box->spare = std::move(current);
            current = std::move(box->newest);
            box->newest = QImage();
        }
        fill = box->fill;
        state = box->state;
        box->requested = false;
    }
    update();
    // The callback runs outside the box's lock, and only on a change: going from PLAYING to
    // another state and back gives two calls.
    if (state != told) {
        told = state;
        if (box->stateCallback)
            box->stateCallback(box->player, state.state, state.width, state.height, box->stateContext);
    }
}

bool VideoSurface::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == parent() && e->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        TellArea();
        raise();
    }
    return false;
}

void VideoSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (current.isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    const qreal ratio = current.devicePixelRatio();
    const QSize pixels = current.size();
    const QSize drawn = (QSizeF(pixels) / ratio).toSize();
    // Normally the picture already has the size it is shown at; just after a resize the
    // one in hand may not, and is stretched until the next one comes.
    QSize wanted = ShownSize(drawn, size(), fill);
    // A difference of up to one pixel each way counts as the same size, so the image is drawn
    // unscaled.
    if (wanted.isEmpty() || (std::abs(wanted.width() - drawn.width()) <= 1 && std::abs(wanted.height() - drawn.height()) <= 1))
        wanted = drawn;   // rounding apart, the size it was converted to
    QRect target(QPoint(0, 0), wanted);
    target.moveCenter(rect().center());
    // The area outside the centred picture is painted black, since the widget is opaque.
    for (const QRect& r : QRegion(rect()).subtracted(QRegion(target)))
        p.fillRect(r, Qt::black);
    if (target.size() == drawn)
        p.drawImage(target.topLeft(), current);
    else
        p.drawImage(target, current);
    // Atomic because other threads read the count of paints.
    box->shown.fetch_add(1);
}

}  // namespace qxplayer
