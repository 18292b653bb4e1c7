// Live video of another maker's camera, read over RTSP with libavformat and handed to a
// player's decoders as the SDK's frames are.
//
// The stream is opened on a thread of its own: TCP interleaved first and, when the camera
// refuses that transport, RTP over UDP. Nothing is probed: the codec and its parameter sets
// come from the session description, so the first picture follows the first key frame.
// Every wait is bounded: the whole opening by OpenLimitMs, an opened stream by SilenceLimitMs
// without a packet. Credentials in the address never appear in a reason.
#ifndef KESTREL_PLAYER_RTSP_SOURCE_H
#define KESTREL_PLAYER_RTSP_SOURCE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qxplayer {

// The address with any "user:password@" replaced by "***@", for messages and logs.
std::string MaskUrlCredentials(const std::string& url);

// True when an Annex B access unit holds an IDR slice (NAL type 5).
bool HasIdrSlice(const uint8_t* data, size_t size);
// True when an Annex B access unit holds a sequence parameter set (NAL type 7).
bool HasSps(const uint8_t* data, size_t size);

struct RtspLimits {
    int openMs = 8000;         // connecting, describing, setting up and playing, in all
    int silenceMs = 10000;     // an opened stream without a packet this long has ended
    int maxFrameBytes = 8 << 20;   // a larger access unit ends the stream
};

// QX_PLAYER_URL_* of QxPlayer.h, in words (Chinese) with the library's words after them.
struct RtspNews {
    long state = 0;     // QX_PLAYER_URL_OPENED / FAILED / ENDED
    long reason = 0;    // QX_PLAYER_URL_*
    std::string text;
    std::string transport;   // "tcp" or "udp" once opened
};

class RtspSource {
public:
    // A coded access unit (Annex B, parameter sets before each key frame) and whether it
    // is a key frame; on the stream's thread.
    using FrameSink = std::function<void(const uint8_t* data, size_t size, bool key)>;
    // What became of the stream: OPENED before the first frame or FAILED, later ENDED; on
    // the stream's thread, at most once each.
    using NewsSink = std::function<void(const RtspNews&)>;

    RtspSource(std::string url, RtspLimits limits, FrameSink frames, NewsSink news);
    // Stops (see Stop).
    ~RtspSource();
    RtspSource(const RtspSource&) = delete;
    RtspSource& operator=(const RtspSource&) = delete;

    // Starts the stream's thread; false when no thread could be started.
    bool Start();
    // Ends the stream, also one still opening, and waits for its thread, which notices
    // within a few milliseconds. No sink runs once it returns (unless called from a sink:
    // then the thread ends by itself right after).
    void Stop();
    // The transport the stream opened with ("tcp", "udp"; empty before).
    std::string Transport() const;

    struct Shared;   // what the stream's thread and the owner share

private:
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

}  // namespace qxplayer

#endif
