// Compile-time checks of the SDK structures' byte layout.
#include "sdk/QxNetSdk.h"

#include <cstddef>

static_assert(sizeof(_IPC_ENTRY_QX) == 2700);
static_assert(offsetof(_IPC_ENTRY_QX, serialNo) == 0);
static_assert(offsetof(_IPC_ENTRY_QX, p2pId) == 64);
static_assert(offsetof(_IPC_ENTRY_QX, deviceType) == 192);
static_assert(offsetof(_IPC_ENTRY_QX, uuid) == 640);
static_assert(offsetof(_IPC_ENTRY_QX, userName) == 676);
static_assert(offsetof(_IPC_ENTRY_QX, password) == 716);
static_assert(offsetof(_IPC_ENTRY_QX, mediaPort) == 1888);
static_assert(offsetof(_IPC_ENTRY_QX, port) == 1896);
static_assert(offsetof(_IPC_ENTRY_QX, ipAddress) == 2358);
static_assert(offsetof(FRAME_EXTDATA, value32) == 0);
static_assert(offsetof(FRAME_EXTDATA, value64) == 8);
static_assert(offsetof(FRAME_EXTDATA, context) == 16);
