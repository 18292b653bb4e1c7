// The simulated cameras' live streams. A connection to a camera's port whose first frame
// asks for a stream is handed over here; each stream then runs on its own thread, paced
// at 25 pictures and 25 sound frames a second, until the viewer goes or the camera ends it.
#ifndef KESTREL_CAMSIM_MEDIA_SERVER_H
#define KESTREL_CAMSIM_MEDIA_SERVER_H

#include "camsim/Fleet.h"
#include "sdk/wire/Posix.h"
#include "sdk/wire/Wire.h"

#include <list>
#include <memory>
#include <mutex>

namespace camsim {

// Streams one device serves at once; further viewers are refused as busy.
inline constexpr int kMaxStreamsPerCamera = 4;

class MediaServer {
public:
    MediaServer() = default;
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // Takes over `fd`, whose first frame `request` asked for a stream of device `camera`
    // (described by `spec`) after the connection's challenge `nonce`, reached at
    // `localAddress` ("a.b.c.d:port"): answers it (refused for a login proof not made for this
    // device, an unknown stream, a device that is no camera, or a busy one) and streams on its
    // own thread.
    void Serve(sdkwire::Fd fd, int camera, const CameraSpec& spec, const std::string& nonce,
               const std::string& localAddress, const sdkwire::Frame& request);
    // Ends the streams of one device (it restarted, moved or dropped its sessions).
    void CloseCamera(int camera);
    // Ends every stream and waits for their threads.
    void StopAll();
    int OpenStreams(int camera) const;

private:
    struct Stream;
    void Reap();
    mutable std::mutex mu;
    std::list<std::shared_ptr<Stream>> streams;
};

}  // namespace camsim

#endif
