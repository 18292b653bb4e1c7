#pragma once
// Moves registered child windows of a container with the left mouse button. A press on a
// registered window starts a drag, moves follow the mouse (the window stays inside the
// container), and the release ends it and tells the container which window was let go.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QMouseEvent;

class CDragMover : public QObject {
public:
    // Called on release with the window that was dragged, whether or not it moved.
    std::function<void(QWidget* released)> onReleased;
    // Called after each step of a drag that moved the window.
    std::function<void(QWidget* moved)> onMoved;

    // The window the registered ones move in (their parent). During a drag the mouse's
    // moves and release count whether they reach the dragged window or the container.
    void SetContainer(QWidget* container);
    // Appends window unless it is registered already, and starts watching its mouse events.
    void Register(QWidget* window);
    // Removes the first registration of window; a drag of it ends without a release.
    void Unregister(QWidget* window);
    bool IsRegistered(const QWidget* window) const;

    // Moves window by the mouse's way from p0 to p1 (container coordinates): both points
    // are first held inside the container, and the moved window is then put back inside it
    // (its left or top edge first) without changing its size.
    static void MoveBy(QWidget* window, QWidget* container, QPoint p0, QPoint p1);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPoint ToContainer(const QMouseEvent& event) const;
    void EndDrag(bool released);

    std::vector<QWidget*> windows_;
    QPointer<QWidget> container_;
    QPointer<QWidget> dragged_;  // the window being dragged, null between drags
    QPoint last_;
};
