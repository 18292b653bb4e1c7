// The player's decoders on whatever a camera sends as frames: each frame is one length
// byte (kind in bit 0, length in 64-byte steps above it) and its bytes.
#include "player/Decoders.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    qxplayer::VideoDecoder video;
    qxplayer::AudioDecoder audio;
    if (!video.Open().ok || !audio.Open(8000, 1).ok)
        return 0;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t head = data[pos++];
        const size_t length = std::min<size_t>(size_t(head >> 1) * 64 + 1, size - pos);
        if (head & 1)
            audio.Decode(data + pos, length);
        else
            video.Decode(data + pos, length, true);
        pos += length;
    }
    return 0;
}
