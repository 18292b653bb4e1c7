#pragma once
// The player lives in a module of its own (kestrel-player.so: FFmpeg, Qt Multimedia) that the
// program opens on the first call of a QX_PLAYER_* function that needs it, so that a session
// without preview never loads it. QX_PLAYER_Init opens nothing: the module's own Init runs
// once, when the module is opened.
//
// When the module cannot be opened, every QX_PLAYER_* call but Init returns -1, and the first
// such call on the UI thread shows PlayerModuleError() in a message box ("错误"), once.

#include <string>

namespace player {

inline constexpr const char* PLAYER_MODULE_FILE = "kestrel-player.so";
// What the dealer reads when the module cannot be opened, before the loader's own words in
// parentheses.
inline constexpr const char* PLAYER_MODULE_FAILED_TEXT = "无法加载视频播放模块";

// Opens the module unless that was tried already; true when it is open. Any thread.
bool LoadPlayerModule();

// Empty while the module is open or not yet tried; else PLAYER_MODULE_FAILED_TEXT and, in
// parentheses, why.
std::string PlayerModuleError();

}  // namespace player
