/* The player's C interface: decodes a camera's live stream and draws it into a window;
 * plays its sound; takes snapshots. Every function returns a long: player ids are valid
 * when greater than 0, other calls return 0 on success and -1 on failure.
 *
 * Threads: CreatePlayer, SetAudioOn/Off, SetVideoStateCallback and SnapShot run on the UI
 * thread. SetupDecoder, SetFullFillStatus, DecodeFrame and CloseDecoder may run on any
 * thread (a stream's own thread) and never wait for a picture being decoded: video is
 * decoded on a thread of the player's own, sound where it is handed over. The decoded
 * picture reaches the window through the UI thread's event loop, and only the newest one
 * waits there. */
#ifndef KESTREL_QX_PLAYER_H
#define KESTREL_QX_PLAYER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder kinds. */
enum { QX_PLAYER_AUDIO = 0, QX_PLAYER_VIDEO = 1 };
/* Snapshot kinds. */
enum { QX_PLAYER_SNAPSHOT_JPEG = 1 };
/* Why the last QX_PLAYER_SnapShot of a player failed. */
enum {
    QX_PLAYER_SNAPSHOT_OK = 0,
    QX_PLAYER_SNAPSHOT_NO_PICTURE = 1,   /* nothing decoded yet */
    QX_PLAYER_SNAPSHOT_NOT_WRITTEN = 2,  /* the folder is missing or the file cannot be written */
    QX_PLAYER_SNAPSHOT_BAD_REQUEST = 3   /* unknown kind or no folder */
};
/* The largest picture the player decodes and shows. */
enum { QX_PLAYER_MAX_WIDTH = 4096, QX_PLAYER_MAX_HEIGHT = 2304 };
/* What became of the video of the current stream. */
enum {
    QX_PLAYER_VIDEO_PLAYING = 0,    /* decoded as it comes (also: no stream yet) */
    QX_PLAYER_VIDEO_TOO_LARGE = 1   /* the stream announced pictures larger than the player's
                                       limit: its frames are dropped without being decoded */
};
typedef void (*QX_PLAYER_VIDEO_STATE_CALLBACK)(long player, long state, long width, long height, void* context);

long QX_PLAYER_Init(void);
/* A player drawing into `window` (a QWidget*; the picture fills it and follows its size).
 * The player outlives the window harmlessly: pictures for a window that is gone are dropped. */
long QX_PLAYER_CreatePlayer(void* window);
/* Sets up (or sets up again) the decoder of `kind` from the stream header's description:
 * QX_VIDEO_INFO (536 bytes) or QX_AUDIO_INFO (276 bytes) of sdk/QxStreamHeader.h. -1 for
 * an unknown player, a short description or a codec this player does not know. */
long QX_PLAYER_SetupDecoder(long player, long kind, const void* info, long size);
/* 1: the picture is stretched over the whole window; 0: it keeps its proportions, with
 * black bars. */
long QX_PLAYER_SetFullFillStatus(long player, long fill);
/* Decodes one frame. `extra` is the 16-byte block of the frame (bytes 0-3 the key-frame
 * flag, 8-15 the time in milliseconds). Video is shown from the first key frame on;
 * frames that do not decode are dropped. A kind without a decoder gets the default one
 * first: H.264 video, G.711 A-law sound at 8000 samples a second, mono.
 * Video frames wait for the player's decoding thread; when it falls more than about two
 * seconds behind, the waiting frames are dropped and decoding resumes at a key frame. A
 * video stream whose sequence parameter set announces pictures over QX_PLAYER_MAX_WIDTH x
 * QX_PLAYER_MAX_HEIGHT is refused (QX_PLAYER_VIDEO_TOO_LARGE) before any of it is decoded. */
long QX_PLAYER_DecodeFrame(long player, long kind, const void* data, long length, const void* extra, long extraSize);
/* Ends the decoder of `kind`. For video it returns at once: a picture still being decoded is
 * finished on the player's thread and dropped. */
long QX_PLAYER_CloseDecoder(long player, long kind);
/* `callback` (none: no calls) runs on the UI thread with `context` whenever the state of the
 * player's video changes: QX_PLAYER_VIDEO_TOO_LARGE with the coded picture size the stream
 * announced, QX_PLAYER_VIDEO_PLAYING (width and height 0) when a decoder is set up or closed
 * after that. Calls stop as soon as the callback is replaced. */
long QX_PLAYER_SetVideoStateCallback(long player, QX_PLAYER_VIDEO_STATE_CALLBACK callback, void* context);
/* Sound of this player to the default output device; where the machine has none, the
 * sound is dropped silently and the call still succeeds. */
long QX_PLAYER_SetAudioOn(long player);
long QX_PLAYER_SetAudioOff(void);
/* Saves the newest picture of the player as a JPEG file named by the local date and time
 * ("20240131-154502-123.jpg") in `folder`, which must exist. -1 when there is no
 * picture yet, the kind is not QX_PLAYER_SNAPSHOT_JPEG or the file cannot be written. */
long QX_PLAYER_SnapShot(long player, long kind, const char* folder);
/* QX_PLAYER_SNAPSHOT_* of the player's last SnapShot (OK after a success or before any);
 * -1 for an unknown player. */
long QX_PLAYER_GetSnapShotError(long player);

/* Hands one frame of a live stream to the player, as the camera SDK delivers it (any
 * thread): `type` is the SDK's frame kind (QX_FRAME_STREAM_HEADER, QX_FRAME_VIDEO,
 * QX_FRAME_AUDIO of sdk/QxStreamHeader.h). A stream header gets its defaults written into
 * `data` (width 0: 1920 x 1090; frame rate 0: 25) and then sets up the decoders it
 * announces (video keeping its proportions); a video or sound frame goes to its decoder
 * with the 16-byte block made from `extra` (the frame's FRAME_EXTDATA, `extraSize` bytes:
 * bytes 0-3 and 8-15 are kept, 4-7 zeroed). Other kinds are skipped (0). -1 for an unknown
 * player, a short header or a frame the decoder refuses. */
long QX_PLAYER_InputStreamFrame(long player, long type, char* data, long length, const void* extra, long extraSize);

/* What became of a stream opened by QX_PLAYER_OpenUrl (the values of the SDK's live streams). */
enum {
    QX_PLAYER_URL_OPENED = 1,   /* the camera accepted the stream; its pictures follow */
    QX_PLAYER_URL_FAILED = 2,   /* the stream could not be opened */
    QX_PLAYER_URL_ENDED = 3     /* an opened stream ended without QX_PLAYER_CloseUrl */
};
/* Why a stream failed or ended. */
enum {
    QX_PLAYER_URL_OK = 0,
    QX_PLAYER_URL_BAD_REQUEST = 1,    /* not an rtsp:// address, or no such player */
    QX_PLAYER_URL_UNREACHABLE = 2,    /* no connection to the camera */
    QX_PLAYER_URL_NO_ANSWER = 3,      /* the camera did not open the stream in time */
    QX_PLAYER_URL_LOGIN_REFUSED = 4,  /* the camera refused the user name or password */
    QX_PLAYER_URL_NOT_FOUND = 5,      /* the camera has no stream at that address */
    QX_PLAYER_URL_BAD_ANSWER = 7,     /* an answer or the stream could not be read, no H.264
                                         video, or no transport the camera accepts */
    QX_PLAYER_URL_CLOSED = 8,         /* the camera closed an opened stream */
    QX_PLAYER_URL_SILENT = 9,         /* nothing arrived on an opened stream for 10 s */
    QX_PLAYER_URL_NO_RESOURCES = 10   /* no thread or memory for the stream */
};
/* State callback of a stream opened by URL: (stream handle, QX_PLAYER_URL_OPENED/FAILED/ENDED,
 * reason, the reason in words (Chinese, the library's words in parentheses; never null and
 * never holding the address's credentials), user). Runs on the stream's own thread, at most
 * once with OPENED or FAILED, then at most once with ENDED. */
typedef void (*QX_PLAYER_URL_STATE_CALLBACK)(long stream, long state, long reason, const char* text, void* user);
/* Plays the H.264 video of an RTSP address ("rtsp://user:password@host:port/path") in the
 * player, as the SDK's frames would play: the stream opens on its own thread (TCP interleaved
 * first, RTP over UDP when the camera refuses TCP; opening bounded to 8 s) and sets up the
 * player's video decoder (keeping proportions) before its first picture. Returns a stream
 * handle (> 0) at once, -1 for an unknown player, no address or no callback; no callback runs
 * before it has returned. Sound is not played. */
long QX_PLAYER_OpenUrl(long player, const char* url, QX_PLAYER_URL_STATE_CALLBACK stateCallback, void* user);
/* Ends a stream opened by URL, also one still opening; once it returns no callback of it runs
 * and no frame of it reaches the player (called from its own callback: none after that one).
 * It waits only for the stream's thread to notice, never for the camera. -1 for an unknown
 * handle. */
long QX_PLAYER_CloseUrl(long stream);

#ifdef __cplusplus
}
#endif

#endif
