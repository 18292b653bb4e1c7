/* The stream header a camera sends first on a live stream (frame type 2), and the
 * decoder descriptions inside it. 848 bytes; integers in the host's byte order
 * (little-endian on every platform we build for). The block may sit at any address:
 * read and write it with memcpy, not through a cast. */
#ifndef KESTREL_QX_STREAM_HEADER_H
#define KESTREL_QX_STREAM_HEADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QX_VIDEO_CODEC_H264 = 1,    /* Annex B byte stream, parameter sets before every key frame */
    QX_AUDIO_CODEC_G711A = 1    /* G.711 A-law, one byte per sample */
};

/* What the video decoder is told (536 bytes). */
typedef struct QX_VIDEO_INFO {
    int32_t codec;              /* 0: QX_VIDEO_CODEC_* */
    char reserved0[252];
    int32_t width;              /* 256 */
    int32_t height;             /* 260 */
    int32_t reserved1;          /* 264 */
    int32_t frameRate;          /* 268: pictures per second */
    char reserved2[264];
} QX_VIDEO_INFO;

/* What the sound decoder is told (276 bytes). */
typedef struct QX_AUDIO_INFO {
    int32_t codec;              /* 0: QX_AUDIO_CODEC_* */
    int32_t sampleRate;         /* 4: samples per second */
    int32_t channels;           /* 8 */
    int32_t bitsPerSample;      /* 12: of the coded samples */
    char reserved[260];
} QX_AUDIO_INFO;

typedef struct QX_STREAM_HEADER {
    char reserved[32];
    uint16_t hasVideo;          /* 32: non-zero when the stream carries video */
    uint16_t hasAudio;          /* 34: non-zero when the stream carries sound */
    QX_VIDEO_INFO videoInfo;    /* 36 */
    QX_AUDIO_INFO audioInfo;    /* 572 */
} QX_STREAM_HEADER;

#define QX_STREAM_HEADER_SIZE 848
#define QX_VIDEO_INFO_SIZE 536
#define QX_AUDIO_INFO_SIZE 276

/* The kinds of frame a live stream delivers: the stream header first, then video and sound. */
enum {
    QX_FRAME_VIDEO = 0,
    QX_FRAME_AUDIO = 1,
    QX_FRAME_STREAM_HEADER = 2
};

/* FRAME_EXTDATA of a media frame: value32 is QX_FRAME_KEY for a video key frame (a
 * decoder may start there), else 0; value64 is the frame's time in milliseconds on the
 * camera's clock. */
#define QX_FRAME_KEY 1u

#ifdef __cplusplus
}
#endif

#endif
