#include "player/VideoSurface.h"

#include "player/UiWakeup.h"

#include <QEvent>
#include <QPainter>

namespace qxplayer {

void PictureBox::Put(QImage picture)
{
    std::lock_guard lock(mu);
    newest = std::move(picture);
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
    if (target && !requested) {
        requested = true;
        // Under the lock: the surface clears `target` under it before it goes.
        target->Wake();
    }
}

QImage PictureBox::Newest()
{
    std::lock_guard lock(mu);
    return newest;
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
    std::lock_guard lock(this->box->mu);
    this->box->target = wakeup;
}

VideoSurface::~VideoSurface()
{
    std::lock_guard lock(box->mu);
    box->target = nullptr;
    box->requested = false;
}

void VideoSurface::TakeNewest()
{
    VideoState state;
    {
        std::lock_guard lock(box->mu);
        current = box->newest;
        fill = box->fill;
        state = box->state;
        box->requested = false;
    }
    update();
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
        raise();
    }
    return false;
}

void VideoSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (current.isNull())
        return;
    QRect target = rect();
    if (!fill) {
        QSize size = current.size().scaled(target.size(), Qt::KeepAspectRatio);
        target = QRect(QPoint(0, 0), size);
        target.moveCenter(rect().center());
    }
    p.drawImage(target, current);
    box->shown.fetch_add(1);
}

}  // namespace qxplayer
