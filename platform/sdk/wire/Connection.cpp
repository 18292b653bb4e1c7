/*
 * Implements Connection over the EventLoop's Add, Modify and Remove. Open registers the socket;
 * Queue and Flush move bytes from `out` through SendPending; SetWatch keeps the registered event
 * mask in step with `reading` and `watchingWrite`. Close and Release undo the registration, and
 * moves carry it over.
 */
#include "sdk/wire/Connection.h"

#include <sys/epoll.h>

#include <utility>

namespace sdkwire {

namespace {

uint32_t Events(bool read, bool write)
{
    // EPOLLRDHUP is always included, so the peer's close is reported even with reading off and no
    // write watch.
    return EPOLLRDHUP | (read ? uint32_t(EPOLLIN) : 0u) | (write ? uint32_t(EPOLLOUT) : 0u);
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
{
    *this = std::move(other);
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    // Moving onto itself changes nothing; otherwise this object's own socket is closed first.
    if (this != &other) {
        Close();
        loop = std::exchange(other.loop, nullptr);
        fd = std::move(other.fd);
        key = other.key;
        out = std::move(other.out);
        pos = std::exchange(other.pos, 0);
        // The source is left as if default-constructed with a null loop, so its destructor's Close
        // touches no loop.
        reading = std::exchange(other.reading, true);
        watchingWrite = std::exchange(other.watchingWrite, false);
        other.out.clear();
    }
    return *this;
}

bool Connection::Open(EventLoop& to, Fd socket, uint64_t socketKey, bool watchWrite)
{
    Close();
    if (!to.Add(socket.get(), socketKey, Events(true, watchWrite)))
        return false;  // `socket` closes as it goes
    loop = &to;
    fd = std::move(socket);
    key = socketKey;
    reading = true;
    watchingWrite = watchWrite;
    return true;
}

void Connection::Close()
{
    if (loop && fd.valid())
        loop->Remove(fd.get());
    fd.reset();
    out.clear();
    pos = 0;
    reading = true;
    watchingWrite = false;
}

Fd Connection::Release()
{
    // The socket is removed here because Close below finds `fd` already empty and would skip the
    // removal.
    if (loop && fd.valid())
        loop->Remove(fd.get());
    Fd taken = std::move(fd);
    Close();
    return taken;
}

void Connection::Queue(std::vector<uint8_t> bytes)
{
    // Once everything is sent, the buffer is replaced and `pos` reset. With out of 10 bytes and
    // pos 10, the new bytes take its place; with pos 4, they are appended behind the 6 unsent
    // ones.
    if (pos == out.size()) {
        out = std::move(bytes);
        pos = 0;
    } else {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
}

IoStatus Connection::SendSome()
{
    return SendPending(fd.get(), out, pos);
}

IoStatus Connection::Flush(bool keepWatch)
{
    const IoStatus status = SendSome();
    // Turning the write watch on makes the loop report when more can be sent.
    if (status == IoStatus::WouldBlock) {
        if (!watchingWrite)
            WatchWrite();
    } else if (status == IoStatus::Done) {
        out.clear();
        pos = 0;
        if (watchingWrite && !keepWatch)
            UnwatchWrite();
    }
    return status;
}

void Connection::SetWatch(bool read, bool write)
{
    reading = read;
    watchingWrite = write;
    // Without a loop or a socket only the flags change.
    if (loop && fd.valid())
        loop->Modify(fd.get(), key, Events(read, write));
}

}  // namespace sdkwire
