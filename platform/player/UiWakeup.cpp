/*
 * Wake writes to an eventfd, and a QSocketNotifier on the creating thread watches it. The
 * notifier's slot drains the counter and then runs onWake. One read resets the counter to zero, so
 * several Wake calls before the slot runs lead to a single onWake.
 */
#include "player/UiWakeup.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace qxplayer {

UiWakeup::UiWakeup(std::function<void()> onWake, QObject* parent)
    : QObject(parent), fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), onWake(std::move(onWake))
{
    // If eventfd fails, no notifier is made and Wake does nothing.
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
        if (this->onWake)
            this->onWake();
    });
}

UiWakeup::~UiWakeup()
{
    // The notifier is removed before its descriptor is closed.
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

void UiWakeup::Wake()
{
    const uint64_t one = 1;
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
}

}  // namespace qxplayer
