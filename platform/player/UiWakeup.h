// Wakes the UI thread from any thread without handing it an object: an eventfd that a
// QSocketNotifier on the UI thread watches. (Posting a Qt event from a decoding thread would
// do too, but hands over an object through Qt's own locks; this way every piece of shared
// state stays behind the owner's mutex.)
#ifndef KESTREL_PLAYER_UI_WAKEUP_H
#define KESTREL_PLAYER_UI_WAKEUP_H

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace qxplayer {

class UiWakeup : public QObject {
public:
    // `onWake` runs on the thread that creates the object, once for one or more Wake calls.
    UiWakeup(std::function<void()> onWake, QObject* parent = nullptr);
    ~UiWakeup() override;
    // Any thread, as long as the object lives (callers guard it with their own lock).
    void Wake();

private:
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    std::function<void()> onWake;
};

}  // namespace qxplayer

#endif
