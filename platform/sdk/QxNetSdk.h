/* The camera SDK's C interface: LAN search, control sessions and the
 * system-control requests, with callbacks on the SDK's own threads.
 * Every function returns a long; handles are valid when greater than 0 and
 * other calls return 0 on success, a negative number on failure. */
#ifndef KESTREL_QX_NETSDK_H
#define KESTREL_QX_NETSDK_H

#include <stdint.h>

#include "sdk/QxStreamHeader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One search answer. 2700 bytes; the members the system reads sit at fixed
 * byte offsets and every text is NUL-terminated within its field. */
typedef struct _IPC_ENTRY_QX {
    char serialNo[64];          /* 0 */
    char p2pId[128];            /* 64: cloud id */
    char deviceType[64];        /* 192 */
    char reserved0[384];        /* 256 */
    char uuid[36];              /* 640 */
    char userName[40];          /* 676 */
    char password[40];          /* 716 */
    char reserved1[1132];       /* 756 */
    int32_t mediaPort;          /* 1888 */
    int32_t reserved2;          /* 1892 */
    int32_t port;               /* 1896 */
    char reserved3[458];        /* 1900 */
    char ipAddress[64];         /* 2358 */
    char reserved4[278];        /* 2422 */
} _IPC_ENTRY_QX;

/* Extra data handed with each media frame. */
typedef struct FRAME_EXTDATA {
    uint32_t value32;           /* 0 */
    uint32_t reserved;          /* 4 */
    uint64_t value64;           /* 8 */
    void* context;              /* 16 */
} FRAME_EXTDATA;

/* Status events. */
enum {
    QX_EVENT_ONLINE = 4,
    QX_EVENT_OFFLINE = 5,
    QX_EVENT_UPGRADE_RECEIVED = 14,
    QX_EVENT_UPGRADE_FAILED = 15,
    QX_EVENT_RAW = 23,          /* carries QX_EVENT_RAW_SIZE raw bytes, not text */
    QX_EVENT_DISCONNECTED = 33,
    QX_EVENT_UPGRADE_PROGRESS = 54
};
#define QX_EVENT_RAW_SIZE 168

/* System-control commands (QX_NETSDK_IPC_SystemControl); an answer carries its command. */
enum {
    CMD_NETWORK_4G_STATUS = 1037   /* the cellular status: the camera's XML text */
};

/* Status callback: (login handle, event, text or raw data, user). Runs on an SDK thread. */
typedef long (*QX_STATUS_EVENT_CALLBACK)(long handle, long event, const char* data, void* user);
/* Answer callback: (login handle, reserved, command, answer text, user). Runs on an SDK thread. */
typedef long (*QX_AUX_RESPONSE_CALLBACK)(long handle, long reserved, long command, const char* data, void* user);

/* Starts the SDK's I/O thread and raises the soft open-file limit to the hard limit.
 * Settings made before Init are kept. -1 when the SDK cannot start (its sockets cannot
 * be opened, or the open-file limit leaves no descriptor for a camera connection);
 * QX_NETSDK_IPC_GetInitError then tells why. */
long QX_NETSDK_IPC_Init(void);
/* Why the last Init failed, as readable text: copied into `buffer` cut to `size` - 1
 * bytes and NUL-terminated (nothing copied for a null buffer or a size below 1); empty
 * after an Init that succeeded. Returns the whole text's length. */
long QX_NETSDK_IPC_GetInitError(char* buffer, long size);
/* Stops every SDK thread, closes every session and frees everything; waits for a
 * running callback to return, and returns every setting to its default. Refused (-1)
 * when called from a callback. Init may follow again. */
long QX_NETSDK_IPC_Cleanup(void);
long QX_NETSDK_IPC_SetAutoReconnect(long reserved, long enable);
/* Callbacks run on the SDK's I/O thread, one at a time, never while the SDK holds a
 * lock that the calls here need. Once a setter returns, the old callback no longer runs. */
long QX_NETSDK_IPC_SetStatusEventCallBack(QX_STATUS_EVENT_CALLBACK callback, void* user);
long QX_NETSDK_IPC_SetAUXResponseCallBack(QX_AUX_RESPONSE_CALLBACK callback, void* user);

/* Search targets: "host:port[,host:port...]" with numeric IPv4 hosts (no name is looked
 * up); -1 for a malformed list, which leaves the targets as they were. Without a call the
 * targets come from the environment variable QX_NETSDK_SEARCH, else 127.0.0.1:37020.
 * Only answers from a target to the running search are listed. */
long QX_NETSDK_IPC_SetSearchTargets(const char* targets);
long QX_NETSDK_IPC_StartSearchIPC(void);
long QX_NETSDK_IPC_StopSearchIPC(void);
long QX_NETSDK_IPC_SendSearchMsg(void);
long QX_NETSDK_IPC_GetSearchIPCCount(void);
/* The table holds one entry per serial number since the search started; a later
 * answer replaces the entry in place. 0 and the entry filled for 0 <= index < count;
 * negative otherwise. The table stops growing at 4096 entries (said once on stderr). */
long QX_NETSDK_IPC_GetIPCInfo(long index, _IPC_ENTRY_QX* entry);
/* The indexes of the entries added or changed after change number `since` (0: every
 * entry), in ascending order from index `from` on, at most `capacity` of them, read under
 * one lock; returns how many were written. An answer that repeats an entry unchanged is no
 * change. `*generation` (when not null) gets the change number the list is current to:
 * passed as `since` later, it lists only what changed after this call. Numbers only grow,
 * over new searches and Cleanup too; a new search starts an empty table, so an index then
 * names another entry. A caller that pages through a long list (`from` past the last index
 * it got) keeps the number of its first call. -1 for a negative `from` or `capacity`,
 * null `indexes` with a capacity, a `since` above INT64_MAX, or the SDK not up. */
long QX_NETSDK_IPC_GetSearchIPCChanges(uint64_t since, long from, long* indexes, long capacity, uint64_t* generation);

/* Returns a handle > 0 at once and connects in the background; event 4 follows when
 * the session is up, 33 when an online session is lost, 5 when the camera refuses the
 * credentials, or (once, with the reason as its text) when no descriptor is free to
 * connect with. With automatic reconnection on, lost or failed sessions are retried with
 * growing delays (refused credentials after seconds, not at once). Handles are never
 * reused. -1 for a malformed request (address not numeric IPv4, port outside 1..65535),
 * and while 4096 logins are open (fewer when the open-file limit is low; said once on
 * stderr). The password never goes on the wire: the camera's challenge is answered with
 * a keyed hash of it, bound to the camera's nonce, a fresh nonce of the SDK, the camera's
 * serial number and the address and port dialled, so a proof passed on to another camera
 * fails there. A device that names another serial number than the search found at that
 * address gets no proof: event 5, with the reason as its text. A camera of another wire
 * version never comes online; the reason is written once per login on stderr. A session
 * whose peer leaves its answers unread is dropped (33) and, with automatic reconnection
 * on, retried like any lost session. Events 4, 5, 14, 15, 33 and 54 come from the SDK
 * only: a camera that sends one itself is not passed on. */
long QX_NETSDK_IPC_Login(const char* ipAddress, long port, const char* user, const char* password);
/* Closes the login; once it returns no callback runs for the handle (it waits for a
 * running one, except when called from that callback). */
long QX_NETSDK_IPC_Logout(long handle);
/* Sends a system-control request on an online session (-1 otherwise); the answer text
 * arrives through the answer callback with the same command number, whatever its length. */
long QX_NETSDK_IPC_SystemControl(long handle, long channel, long command, long param, const char* text);

/* Starts uploading a firmware file to an online camera: 0 when the upload has started,
 * -1 when the path is null, the handle is not online or an upload already runs on it.
 * The file is read in chunks while it goes, never whole. The transfer runs in the SDK
 * and reports status events: 54 whenever the percentage the camera has received changes,
 * 14 when the camera has the whole file and accepted it (it then restarts: 33, later 4),
 * 15 when the upload fails: the file is missing, not a regular file, empty, larger than
 * 256 MiB or cannot be read; the camera refuses it; the camera accepts it before the last
 * byte was sent; the session is lost before the camera accepted it; or the camera takes
 * no byte of it (or, once it has all, gives no verdict) for 60 s, whatever percentages it
 * reports meanwhile (the session is then closed: 33). The text of 14 and 15 is the
 * camera's or the SDK's reason. */
long QX_NETSDK_IPC_Upgrade(long handle, const char* path);
/* The 60 s of QX_NETSDK_IPC_Upgrade, in milliseconds (1 ms to 1 h; -1 otherwise). Kept
 * over Init; Cleanup restores 60 s. */
long QX_NETSDK_IPC_SetUpgradeStallLimit(long milliseconds);
/* Percent of the last upload on the handle that the camera has received (0..100);
 * -1 for a handle without an upload. */
long QX_NETSDK_IPC_GetUpgradeProgress(long handle);

/* Frame callback of a live stream: (play handle, type, data, length, extra). Type
 * QX_FRAME_STREAM_HEADER (2): the stream header (QxStreamHeader.h; the block may be changed
 * in place), QX_FRAME_VIDEO (0): a video frame, QX_FRAME_AUDIO (1): a sound frame;
 * `extra->context` is the context given to RealPlay. Runs on the stream's own thread; data
 * and extra are valid only during the call. Returns 0. */
typedef long (*QX_REAL_PLAY_CALLBACK)(long playHandle, long type, char* data, long length, FRAME_EXTDATA* extra);

/* What became of a stream opened by QX_NETSDK_IPC_RealPlayAsync. */
enum {
    QX_REAL_PLAY_OPENED = 1,    /* the camera accepted the stream; its frames follow */
    QX_REAL_PLAY_FAILED = 2,    /* the stream could not be opened; no frame was delivered */
    QX_REAL_PLAY_ENDED = 3      /* an opened stream ended without QX_NETSDK_IPC_StopRealPlay */
};
/* Why a stream failed or ended. */
enum {
    QX_REAL_PLAY_OK = 0,
    QX_REAL_PLAY_BAD_REQUEST = 1,    /* address not numeric IPv4, port or stream out of range */
    QX_REAL_PLAY_UNREACHABLE = 2,    /* no connection to the camera's media port, or it closed at once */
    QX_REAL_PLAY_NO_ANSWER = 3,      /* connected, but the camera did not answer in time */
    QX_REAL_PLAY_LOGIN_REFUSED = 4,  /* the camera refused the user name or password */
    QX_REAL_PLAY_BUSY = 5,           /* the camera serves no more viewers */
    QX_REAL_PLAY_WRONG_DEVICE = 6,   /* the device there is not the camera the search found */
    QX_REAL_PLAY_BAD_ANSWER = 7,     /* the camera's answer or a frame was malformed, or it hung up */
    QX_REAL_PLAY_CLOSED = 8,         /* the camera closed an opened stream */
    QX_REAL_PLAY_SILENT = 9,         /* nothing arrived on an opened stream for 10 s */
    QX_REAL_PLAY_NO_RESOURCES = 10   /* the SDK had no descriptor or thread for the stream */
};
/* State callback of a live stream: (play handle, QX_REAL_PLAY_OPENED/FAILED/ENDED, reason,
 * the reason in words (plain English text, never null), user). Runs on the stream's own
 * thread, at most once with OPENED or FAILED, then at most once with ENDED. */
typedef void (*QX_REAL_PLAY_STATE_CALLBACK)(long playHandle, long state, long reason, const char* text, void* user);

/* Opens a live stream (0 main, 1 sub) on the camera's media port and returns its play
 * handle (> 0) once the camera has accepted it, within a few seconds; -1 when the request
 * is malformed, the camera is unreachable or refuses it. No frame is delivered before the
 * call has returned; the stream header comes first, then the media frames. Play handles
 * are never reused. `transport` is reserved (1). */
long QX_NETSDK_IPC_RealPlay(long stream, const char* ipAddress, const char* user, const char* password,
                            long transport, long mediaPort, QX_REAL_PLAY_CALLBACK callback, void* context);
/* As QX_NETSDK_IPC_RealPlay, but returns at once: a play handle (> 0) while the stream
 * opens on its own thread, -1 for a malformed request or the SDK not up. What becomes of
 * it goes to `stateCallback` (required): QX_REAL_PLAY_OPENED before the first frame, or
 * QX_REAL_PLAY_FAILED with the reason; later QX_REAL_PLAY_ENDED with the reason when the
 * camera ends the stream. No callback runs before this call has returned.
 * QX_NETSDK_IPC_StopRealPlay ends the stream, also while it is still opening. */
long QX_NETSDK_IPC_RealPlayAsync(long stream, const char* ipAddress, const char* user, const char* password,
                                 long transport, long mediaPort, QX_REAL_PLAY_CALLBACK callback, void* context,
                                 QX_REAL_PLAY_STATE_CALLBACK stateCallback, void* stateUser);
/* Ends a live stream, also one still opening; once it returns no callback of the handle
 * runs. It waits for a callback of the handle already running (except when called from
 * that callback), never for the camera. 0 and unknown handles: -1, nothing else happens. */
long QX_NETSDK_IPC_StopRealPlay(long playHandle);

#ifdef __cplusplus
}
#endif

#endif
