// A buffered stream connection on an EventLoop, shared by the SDK's sessions and the camera
// simulator's: the socket, the bytes still to be sent, and what the loop watches it for.
#ifndef KESTREL_SDK_WIRE_CONNECTION_H
#define KESTREL_SDK_WIRE_CONNECTION_H

#include "sdk/wire/EventLoop.h"
#include "sdk/wire/Posix.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdkwire {

// A non-blocking stream socket registered with one EventLoop under one key. The loop reports
// the end of the connection always, readable data while reading is on, and writability while
// the write watch is on: from a Flush that leaves bytes behind (or WatchWrite) until a Flush
// sends the last of them (or UnwatchWrite). Loop thread only; the loop outlives it.
class Connection {
public:
    Connection() = default;
    ~Connection() { Close(); }
    // A moved connection keeps its registration: the key names the connection, not the object.
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes `fd` and registers it with `loop` under `key`, watching writability from the start
    // when `watchWrite` is set (a connect in progress). False when the loop refuses it; the
    // socket is closed then. An open connection is closed first.
    bool Open(EventLoop& loop, Fd fd, uint64_t key, bool watchWrite = false);
    // Drops the socket from the loop, closes it and forgets the bytes not yet sent.
    void Close();
    // Drops the socket from the loop and hands it over open (a connection that another thread
    // takes on); the bytes not yet sent are forgotten.
    Fd Release();

    bool Valid() const { return fd.valid(); }
    const Fd& Socket() const { return fd; }
    size_t Pending() const { return out.size() - pos; }

    // Appends bytes to those waiting to be sent; nothing is sent yet.
    void Queue(std::vector<uint8_t> bytes);
    // Sends what waits, whatever the watch.
    IoStatus SendSome();
    // Sends what waits. WouldBlock: the write watch is on. Done: all is gone and the write
    // watch is off, unless keepWatch asks to leave it as it is. Failed: the connection is
    // broken; nothing changes.
    IoStatus Flush(bool keepWatch = false);

    void WatchWrite() { SetWatch(reading, true); }
    void UnwatchWrite() { SetWatch(reading, false); }
    bool WatchingWrite() const { return watchingWrite; }
    // With reading off the loop reports only the end of the connection (and writability).
    void SetReading(bool on) { SetWatch(on, watchingWrite); }

private:
    void SetWatch(bool read, bool write);

    EventLoop* loop = nullptr;
    Fd fd;
    uint64_t key = 0;
    std::vector<uint8_t> out;
    size_t pos = 0;  // out[..pos] is sent
    bool reading = true;
    bool watchingWrite = false;
};

}  // namespace sdkwire

#endif
