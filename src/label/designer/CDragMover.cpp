#include "label/designer/CDragMover.h"

#include <QMouseEvent>

#include <algorithm>

void CDragMover::SetContainer(QWidget* container)
{
    if (container_)
        container_->removeEventFilter(this);
    EndDrag(false);
    container_ = container;
    if (container_)
        container_->installEventFilter(this);
}

void CDragMover::Register(QWidget* window)
{
    if (!window || IsRegistered(window))
        return;
    windows_.push_back(window);
    window->installEventFilter(this);
}

void CDragMover::Unregister(QWidget* window)
{
    auto it = std::find(windows_.begin(), windows_.end(), window);
    if (it == windows_.end())
        return;
    windows_.erase(it);
    if (window == dragged_)
        EndDrag(false);
    window->removeEventFilter(this);
}

bool CDragMover::IsRegistered(const QWidget* window) const
{
    return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

QPoint CDragMover::ToContainer(const QMouseEvent& event) const
{
    return container_->mapFromGlobal(event.globalPosition().toPoint());
}

void CDragMover::MoveBy(QWidget* window, QWidget* container, QPoint p0, QPoint p1)
{
    const int cw = container->width();
    const int ch = container->height();
    p0 = QPoint(std::clamp(p0.x(), 0, cw), std::clamp(p0.y(), 0, ch));
    p1 = QPoint(std::clamp(p1.x(), 0, cw), std::clamp(p1.y(), 0, ch));
    QRect rect = window->geometry().translated(p1 - p0);
    if (rect.left() < 0)
        rect.moveLeft(0);
    else if (rect.left() + rect.width() > cw)
        rect.moveLeft(cw - rect.width());
    if (rect.top() < 0)
        rect.moveTop(0);
    else if (rect.top() + rect.height() > ch)
        rect.moveTop(ch - rect.height());
    window->setGeometry(rect);
}

void CDragMover::EndDrag(bool released)
{
    QWidget* window = dragged_;
    dragged_ = nullptr;
    if (!released || !window || !container_)
        return;
    container_->update();
    if (onReleased)
        onReleased(window);
}

bool CDragMover::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || !container_ || (window != container_ && !IsRegistered(window)))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // A press the pressed control left unhandled reaches the container next: it
        // neither starts nor ends anything.
        if (window == container_)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (dragged_ && mouse->button() != Qt::LeftButton && (mouse->buttons() & Qt::LeftButton)) {
            // Another button during a drag is swallowed, as the held left button owns the mouse.
            return true;
        }
        // A new left press while a drag is still open: its release went elsewhere.
        if (dragged_)
            EndDrag(true);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The mouse belongs to the pressed window until the release (Qt's implicit grab).
        dragged_ = window;
        last_ = ToContainer(*mouse);
        return false;
    }
    case QEvent::MouseMove: {
        if (!dragged_)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
            // The release went elsewhere (a window opened meanwhile): the drag ends there.
            EndDrag(true);
            return false;
        }
        const QPoint point = ToContainer(*mouse);
        if (point != last_) {
            MoveBy(dragged_, container_, last_, point);
            last_ = point;
            if (onMoved)
                onMoved(dragged_);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!dragged_)
            return false;
        if (mouse->button() != Qt::LeftButton)
            return true;
        EndDrag(true);
        return true;
    }
    default:
        return false;
    }
}
