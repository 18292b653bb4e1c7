// Live streams: one TCP connection and one thread per stream, apart from the control
// sessions' I/O thread. Internal to platform/sdk.
#ifndef KESTREL_SDK_MEDIA_H
#define KESTREL_SDK_MEDIA_H

#include "sdk/QxNetSdk.h"

#include <chrono>
#include <functional>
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

// Opens a stream and returns its handle (> 0) once the camera has accepted it; -1 when
// the request is malformed, the camera cannot be reached or refuses it, or names a serial
// number that `serialFits` (when given) refuses. The stream request's proof is bound to the
// camera's nonce, a fresh nonce of ours, the serial number the camera named and the address
// and port dialled. Frames then go to `callback` on the stream's own thread until the
// stream ends or is stopped.
long StartStream(long stream, const char* ipAddress, const char* user, const char* password, long mediaPort,
                 QX_REAL_PLAY_CALLBACK callback, void* context, const MediaLimits& limits = {},
                 const SerialCheck& serialFits = {});
// Ends a stream; once it returns no callback runs for the handle (it waits for a running
// one, except when called from that stream's own callback). -1 for an unknown handle.
long StopStream(long handle);
// Ends every stream (at Cleanup).
void StopAllStreams();

}  // namespace qxsdk

#endif
