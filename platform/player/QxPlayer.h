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

#ifdef __cplusplus
}
#endif

#endif
