#pragma once

// The two SDK callbacks of the main window. They run on SDK threads: each copies what it
// receives into a new zero-filled SdkMessage and posts it to the window given as `user`
// (a CMainWnd*); they never touch records, rows or other window state. A message that
// cannot be delivered is freed.

struct SdkMessage;

// Posts WM_QX_STATUS_EVENT. Returns 0.
long MainWndStatusCallback(long handle, long event, const char* data, void* user);
// Posts WM_QX_AUX_RESPONSE with the command as the message type. Returns 0, or -1 when no
// message could be allocated.
long MainWndAnswerCallback(long handle, long reserved, long command, const char* data, void* user);

// The copies the callbacks post; nullptr when allocation fails. Event 23 copies 168 raw
// bytes of data; every other data is a text cut to 10239 bytes and NUL-terminated. A null
// data leaves the text empty. The caller owns the message.
SdkMessage* NewStatusMessage(long handle, long event, const char* data);
SdkMessage* NewAnswerMessage(long handle, long command, const char* data);
