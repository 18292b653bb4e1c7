/*
 * Routes a live stream's frames to a player's decoders by frame type. A stream header first has a
 * zero width or frame rate replaced by defaults, then sets up the video and audio decoders from
 * the info blocks inside it. Video and audio frames go to QX_PLAYER_DecodeFrame together with a
 * 16-byte extra block built from the frame's extra data. Other types are accepted and ignored.
 */
#include "player/StreamRouting.h"

#include "player/QxPlayer.h"
#include "sdk/QxStreamHeader.h"

#include <cstddef>
#include <cstring>

namespace qxplayer {

bool ApplyStreamHeaderDefaults(char* header, long length)
{
    // A null or short header is refused before anything is read or written.
    if (!header || length < long(QX_STREAM_HEADER_SIZE))
        return false;
    // Fields are read and written with memcpy at their offsets, because the char buffer need not
    // be aligned for int32_t.
    constexpr size_t kWidth = offsetof(QX_STREAM_HEADER, videoInfo.width);
    constexpr size_t kHeight = offsetof(QX_STREAM_HEADER, videoInfo.height);
    constexpr size_t kFrameRate = offsetof(QX_STREAM_HEADER, videoInfo.frameRate);
    int32_t value = 0;
    std::memcpy(&value, header + kWidth, sizeof value);
    // Only the width is tested. When it is 0, both width and height are overwritten.
    if (value == 0) {
        const int32_t width = 1920, height = 1090;
        std::memcpy(header + kWidth, &width, sizeof width);
        std::memcpy(header + kHeight, &height, sizeof height);
    }
    std::memcpy(&value, header + kFrameRate, sizeof value);
    if (value == 0) {
        const int32_t rate = 25;
        std::memcpy(header + kFrameRate, &rate, sizeof rate);
    }
    return true;
}

std::array<uint8_t, 16> FrameExtraBlock(const void* extra, long size)
{
    std::array<uint8_t, 16> block{};
    if (!extra || size < 16)
        return block;
    // Bytes 4-7 stay zero whatever the source holds there.
    std::memcpy(block.data(), extra, 4);
    std::memcpy(block.data() + 8, static_cast<const char*>(extra) + 8, 8);
    return block;
}

long InputStreamFrame(long player, long type, char* data, long length, const void* extra, long extraSize)
{
    switch (type) {
    case QX_FRAME_STREAM_HEADER: {
        if (!ApplyStreamHeaderDefaults(data, length))
            return -1;
        QX_STREAM_HEADER header;
        // The copy is only used to read hasVideo and hasAudio; the decoders get pointers into data
        // itself, where the defaults were applied.
        std::memcpy(&header, data, sizeof header);
        // Results are OR-ed together, so any nonzero result fails the whole header with -1,
        // although every call still runs.
        long rc = 0;
        if (header.hasVideo != 0) {
            rc |= QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, data + offsetof(QX_STREAM_HEADER, videoInfo),
                                         QX_VIDEO_INFO_SIZE);
            rc |= QX_PLAYER_SetFullFillStatus(player, 0);
        }
        if (header.hasAudio != 0)
            rc |= QX_PLAYER_SetupDecoder(player, QX_PLAYER_AUDIO, data + offsetof(QX_STREAM_HEADER, audioInfo),
                                         QX_AUDIO_INFO_SIZE);
        return rc == 0 ? 0 : -1;
    }
    case QX_FRAME_VIDEO:
    case QX_FRAME_AUDIO: {
        const std::array<uint8_t, 16> block = FrameExtraBlock(extra, extraSize);
        return QX_PLAYER_DecodeFrame(player, type == QX_FRAME_VIDEO ? QX_PLAYER_VIDEO : QX_PLAYER_AUDIO, data, length,
                                     block.data(), long(block.size()));
    }
    default:
        return 0;   // kinds the player does not know are skipped
    }
}

}  // namespace qxplayer
