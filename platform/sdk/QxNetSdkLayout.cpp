// Compile-time checks of the SDK structures' byte layout.
#include "sdk/QxNetSdk.h"

#include <cstddef>

// Fails the build whenever a structure that callers share with the SDK stops matching the sizes
// and byte offsets its header comments give, so that a padding or field change cannot quietly
// shift what callers read.
static_assert(sizeof(_IPC_ENTRY_QX) == 2700);
static_assert(offsetof(_IPC_ENTRY_QX, serialNo) == 0);
static_assert(offsetof(_IPC_ENTRY_QX, p2pId) == 64);
static_assert(offsetof(_IPC_ENTRY_QX, deviceType) == 192);
static_assert(offsetof(_IPC_ENTRY_QX, uuid) == 640);
static_assert(offsetof(_IPC_ENTRY_QX, userName) == 676);
static_assert(offsetof(_IPC_ENTRY_QX, password) == 716);
static_assert(offsetof(_IPC_ENTRY_QX, mediaPort) == 1888);
static_assert(offsetof(_IPC_ENTRY_QX, port) == 1896);
// 1900 plus the 458 reserved bytes gives 2358; char arrays need no alignment, so no padding goes
// in before it.
static_assert(offsetof(_IPC_ENTRY_QX, ipAddress) == 2358);
static_assert(offsetof(FRAME_EXTDATA, value32) == 0);
static_assert(offsetof(FRAME_EXTDATA, value64) == 8);
static_assert(offsetof(FRAME_EXTDATA, context) == 16);

#include "sdk/QxStreamHeader.h"

static_assert(sizeof(QX_STREAM_HEADER) == QX_STREAM_HEADER_SIZE);
static_assert(sizeof(QX_VIDEO_INFO) == QX_VIDEO_INFO_SIZE);
static_assert(sizeof(QX_AUDIO_INFO) == QX_AUDIO_INFO_SIZE);
static_assert(offsetof(QX_STREAM_HEADER, hasVideo) == 32);
static_assert(offsetof(QX_STREAM_HEADER, hasAudio) == 34);
static_assert(offsetof(QX_STREAM_HEADER, videoInfo) == 36);
static_assert(offsetof(QX_STREAM_HEADER, audioInfo) == 572);
// Nested offsets are videoInfo's 36 plus the member's own offset: 36 + 256 = 292, 36 + 260 = 296,
// 36 + 268 = 304.
static_assert(offsetof(QX_STREAM_HEADER, videoInfo.width) == 292);
static_assert(offsetof(QX_STREAM_HEADER, videoInfo.height) == 296);
static_assert(offsetof(QX_STREAM_HEADER, videoInfo.frameRate) == 304);
