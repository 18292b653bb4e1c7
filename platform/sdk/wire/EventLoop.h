// The epoll loop shared by the SDK's I/O thread and the camera simulator:
// an epoll set, a wake eventfd, a queue of commands run on the loop thread,
// a timer heap, and the non-blocking socket reads and writes done on it.
// The loop owns its epoll set: descriptors are watched, changed and dropped
// only through Add, Modify and Remove.
#ifndef KESTREL_SDK_WIRE_EVENTLOOP_H
#define KESTREL_SDK_WIRE_EVENTLOOP_H

#include "sdk/wire/Posix.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <span>
#include <vector>

struct sockaddr_in;

namespace sdkwire {

class EventLoop {
public:
    // Creates the epoll set and the wake eventfd, and watches the eventfd
    // under `wakeKey`. False (errno set) when either cannot be created. A
    // loop that was stopped and closed may be opened again.
    bool Open(uint64_t wakeKey);
    // Closes both; only once the loop thread has ended.
    void Close();

    // Watches `fd` for `events` (EPOLLIN, EPOLLOUT, ...), reported under
    // `key`; Modify changes what an added descriptor is watched for. False
    // (errno set) when epoll refuses. Remove stops watching it (closing a
    // descriptor does as well). The loop thread, or before it runs.
    bool Add(int fd, uint64_t key, uint32_t events);
    bool Modify(int fd, uint64_t key, uint32_t events);
    void Remove(int fd);

    // Ends Run before its next wait. Any thread.
    void Stop();

    // Queues `fn` to run on the loop thread, after every command queued
    // before it, and wakes the loop. Any thread.
    void Post(std::function<void()> fn);
    // Makes the current or next wait return at once. Any thread.
    void Wake();
    // Drops the commands that never ran; only once the loop thread has ended.
    void ClearCommands();

    // Runs on the calling thread until Stop. Each pass waits at most
    // `waitMs()` milliseconds, runs the queued commands when woken, hands
    // every other ready key to `onEvent` in the order epoll reports them,
    // then calls `afterEvents`.
    void Run(const std::function<int()>& waitMs, const std::function<void(uint64_t key, uint32_t events)>& onEvent,
             const std::function<void()>& afterEvents);

private:
    // Clears the wake counter, then runs queued commands until none is left,
    // each outside the lock so that it may post more.
    void RunCommands();

    Fd epoll, wake;
    uint64_t wakeKey = 0;
    std::atomic<bool> stopped{false};
    std::mutex mu;
    std::deque<std::function<void()>> commands;
};

// A min-heap of timers ordered by their `when` (a steady_clock time point).
// Loop thread only.
template <typename Timer>
class TimerHeap {
public:
    using Clock = std::chrono::steady_clock;

    void Push(Timer t) { heap.push(std::move(t)); }
    bool Empty() const { return heap.empty(); }

    // Removes and returns into `out` the earliest timer due at `now`.
    bool PopDue(Clock::time_point now, Timer& out)
    {
        if (heap.empty() || heap.top().when > now)
            return false;
        out = heap.top();
        heap.pop();
        return true;
    }

    // How long the loop may sleep: until just past the earliest timer, at most
    // `capMs` (also when there is no timer).
    int WaitMs(int capMs) const
    {
        if (heap.empty())
            return capMs;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(heap.top().when - Clock::now()).count();
        return int(std::clamp<long long>(left + 1, 0, capMs));
    }

private:
    struct Later {
        bool operator()(const Timer& a, const Timer& b) const { return a.when > b.when; }
    };
    std::priority_queue<Timer, std::vector<Timer>, Later> heap;
};

enum class IoStatus {
    Done,        // all sent; or the reader asked to stop
    WouldBlock,  // the socket's buffer is full (send) or drained (receive)
    Failed,      // the connection is closed or broken
};

// Sends out[pos..] on the non-blocking socket `fd` until all of it is gone,
// the socket would block, or it fails; `pos` moves past what was sent.
IoStatus SendPending(int fd, const std::vector<uint8_t>& out, size_t& pos);

// Reads the non-blocking stream socket `fd` until it would block, handing each
// piece to `onData`; stops without touching `fd` again as soon as `onData`
// returns false (it may have closed `fd`).
IoStatus ReceiveAll(const Fd& fd, const std::function<bool(const uint8_t* data, size_t size)>& onData);

// As ReceiveAll, but stops once `budget` bytes have been read, so one busy peer
// cannot hold the loop thread: Done then means the budget is used up and the
// socket may hold more (a level-triggered epoll reports it again).
IoStatus ReceiveSome(const Fd& fd, size_t budget,
                     const std::function<bool(const uint8_t* data, size_t size)>& onData);

// Reads the datagrams waiting on the non-blocking socket `fd` (at most
// kMaxDatagram bytes each), at most `maxDatagrams` of them, and hands each to
// `onDatagram` with its sender.
void ReceiveDatagrams(int fd,
                      const std::function<void(std::span<const uint8_t> bytes, const sockaddr_in& from)>& onDatagram,
                      size_t maxDatagrams = SIZE_MAX);

}  // namespace sdkwire

#endif
