// Live streams: one TCP connection and one thread per stream, apart from the control
// sessions' I/O thread. The core owns one MediaStreams; its streams live until they are
// stopped or the core is cleaned up. Internal to platform/sdk.
#ifndef KESTREL_SDK_MEDIA_H
#define KESTREL_SDK_MEDIA_H

#include "sdk/QxNetSdk.h"

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qxsdk {

struct MediaLimits {
    // Connecting, and the camera's answer to the stream request, each at most this long.
    std::chrono::milliseconds handshake{3000};
    // A stream on which nothing arrives this long has ended.
    std::chrono::milliseconds silence{10000};
};

// Says whether the serial number a camera names in its challenge is the camera meant.
using SerialCheck = std::function<bool(const std::string& serial)>;

// What a stream is asked to be: the camera, the login and where its frames and its news go.
struct StreamRequest {
    long stream = 1;
    std::string ipAddress;
    std::string user;
    std::string password;
    long mediaPort = 0;
    QX_REAL_PLAY_CALLBACK callback = nullptr;
    void* context = nullptr;
    QX_REAL_PLAY_STATE_CALLBACK stateCallback = nullptr;   // none: no news
    void* stateUser = nullptr;
    MediaLimits limits;
    SerialCheck serialFits;
};

class MediaStreams {
public:
    MediaStreams() = default;
    // Stops every stream and joins every thread.
    ~MediaStreams();
    MediaStreams(const MediaStreams&) = delete;
    MediaStreams& operator=(const MediaStreams&) = delete;

    // Opens a stream and returns its handle (> 0) once the camera has accepted it; -1 when
    // the request is malformed, the camera cannot be reached or refuses it, or names a
    // serial number that `serialFits` (when given) refuses; `reason` (when not null) then
    // gets a QX_REAL_PLAY_* reason and `text` the words. The stream request's proof is bound
    // to the camera's nonce, a fresh nonce of ours, the serial number the camera named and
    // the address and port dialled. Frames then go to the callback on the stream's own
    // thread until the stream ends or is stopped.
    long Start(const StreamRequest& request, long* reason = nullptr, std::string* text = nullptr);
    // Returns a handle (> 0) at once, -1 for a malformed request; the stream opens on its own
    // thread and says what became of it through the state callback (opened, failed, ended).
    // No callback runs before Open has returned.
    long Open(const StreamRequest& request);
    // Ends a stream, also one still opening; once it returns no callback runs for the
    // handle. It waits only for a callback already running (not when called from that
    // stream's own callback), never for the camera: the stream's thread is joined later.
    // -1 for an unknown handle.
    long Stop(long handle);
    // Ends every stream and joins their threads (at Cleanup).
    void StopAll();

    // Streams whose thread has not been joined yet (open, or stopped and finishing).
    size_t ThreadsForTest() const;

    struct Stream;

private:
    long Launch(const StreamRequest& request, bool waitForOpen, long* reason, std::string* text);
    // Joins the threads of stopped streams that have finished.
    void Reap();

    mutable std::mutex mu;
    std::map<long, std::shared_ptr<Stream>> streams;   // under mu
    std::list<std::shared_ptr<Stream>> ending;         // under mu: stopped, thread not joined
    long nextHandle = 1;                               // under mu
};

}  // namespace qxsdk

#endif
