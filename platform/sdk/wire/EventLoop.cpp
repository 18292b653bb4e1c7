/*
 * Runs an epoll-based loop: Open creates the epoll set and an eventfd watched under a
 * caller-chosen key, and Run waits on the set, sending that key to the command queue and every
 * other key to the caller's handler. Post, Wake and Stop, called from other threads, share the
 * mutex-guarded deque, the atomic stop flag and the eventfd counter with the loop thread. The free
 * functions do non-blocking stream and datagram I/O, retrying EINTR and partial transfers.
 */
#include "sdk/wire/EventLoop.h"

#include "sdk/wire/Wire.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace sdkwire {

namespace {

// Classifies a send or recv that moved no bytes; no value: interrupted, try again at once.
std::optional<IoStatus> Stalled(ssize_t n)
{
    // EINTR gives no status, so the caller repeats the call; a return of 0 (a stream peer that
    // closed) and every other error become Failed.
    if (n < 0 && errno == EINTR)
        return std::nullopt;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? IoStatus::WouldBlock : IoStatus::Failed;
}

}  // namespace

bool EventLoop::Open(uint64_t key)
{
    epoll.reset(epoll_create1(EPOLL_CLOEXEC));
    wake.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!epoll.valid() || !wake.valid())
        return false;
    wakeKey = key;
    stopped.store(false);
    // Watched for input without EPOLLET, so it stays reported until RunCommands reads the counter
    // back to zero.
    Add(wake.get(), wakeKey, EPOLLIN);
    return true;
}

bool EventLoop::Add(int fd, uint64_t key, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    // Run tells the wake descriptor apart only by this key, so a caller's key equal to wakeKey
    // would be taken for a wake-up.
    ev.data.u64 = key;
    return epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EventLoop::Modify(int fd, uint64_t key, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return epoll_ctl(epoll.get(), EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::Remove(int fd)
{
    if (epoll.valid() && fd >= 0)
        epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::Stop()
{
    stopped.store(true);
    Wake();
}

void EventLoop::Close()
{
    epoll.reset();
    wake.reset();
}

void EventLoop::Post(std::function<void()> fn)
{
    {
        std::lock_guard lock(mu);
        commands.push_back(std::move(fn));
    }
    Wake();
}

void EventLoop::Wake()
{
    uint64_t one = 1;
    ssize_t n = ::write(wake.get(), &one, sizeof one);
    (void)n;
}

void EventLoop::ClearCommands()
{
    std::lock_guard lock(mu);
    commands.clear();
}

void EventLoop::RunCommands()
{
    uint64_t count;
    // Reading resets the counter to zero before the queue is drained, so a Post made during the
    // drain writes again and is seen on the next pass; a read finding zero fails and is ignored.
    ssize_t n = ::read(wake.get(), &count, sizeof count);
    (void)n;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mu);
            if (commands.empty())
                return;
            // Taken under the lock but run unlocked, so a command may Post more; those join this
            // same drain.
            fn = std::move(commands.front());
            commands.pop_front();
        }
        fn();
    }
}

void EventLoop::Run(const std::function<int()>& waitMs,
                    const std::function<void(uint64_t key, uint32_t events)>& onEvent,
                    const std::function<void()>& afterEvents)
{
    epoll_event events[256];
    // Stop sets the flag before it wakes the loop, so a stop between this check and the
    // wait still ends the wait at once.
    while (!stopped.load()) {
        // waitMs is asked each pass so the timeout can follow the earliest timer; on error n is -1
        // and only afterEvents runs.
        int n = epoll_wait(epoll.get(), events, 256, waitMs());
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == wakeKey)
                RunCommands();
            else
                onEvent(events[i].data.u64, events[i].events);
        }
        afterEvents();
    }
}

IoStatus SendPending(int fd, const std::vector<uint8_t>& out, size_t& pos)
{
    while (pos < out.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error, reported as Failed,
        // instead of SIGPIPE; pos is kept on WouldBlock so the next call resumes there.
        ssize_t n = ::send(fd, out.data() + pos, out.size() - pos, MSG_NOSIGNAL);
        if (n > 0) {
            pos += size_t(n);
            continue;
        }
        if (std::optional<IoStatus> status = Stalled(n))
            return *status;
    }
    return IoStatus::Done;
}

IoStatus ReceiveAll(const Fd& fd, const std::function<bool(const uint8_t* data, size_t size)>& onData)
{
    return ReceiveSome(fd, SIZE_MAX, onData);
}

IoStatus ReceiveSome(const Fd& fd, size_t budget, const std::function<bool(const uint8_t* data, size_t size)>& onData)
{
    uint8_t buf[65536];
    size_t taken = 0;
    for (;;) {
        if (taken >= budget)
            return IoStatus::Done;
        // Each read asks at most the budget left: with a budget of 100000 the first recv asks
        // 65536 bytes, the second at most 34464, then Done.
        ssize_t n = ::recv(fd.get(), buf, std::min(sizeof buf, budget - taken), 0);
        if (n > 0) {
            taken += size_t(n);
            if (!onData(buf, size_t(n)))
                return IoStatus::Done;
            continue;
        }
        if (std::optional<IoStatus> status = Stalled(n))
            return *status;
    }
}

void ReceiveDatagrams(int fd,
                      const std::function<void(std::span<const uint8_t> bytes, const sockaddr_in& from)>& onDatagram,
                      size_t maxDatagrams)
{
    uint8_t buf[kMaxDatagram];
    // A retry after EINTR still counts toward maxDatagrams, since continue runs the increment.
    for (size_t taken = 0; taken < maxDatagrams; ++taken) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // EAGAIN, or an ICMP error of an earlier datagram
        }
        onDatagram(std::span<const uint8_t>(buf, size_t(n)), from);
    }
}

}  // namespace sdkwire
