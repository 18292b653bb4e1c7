#pragma once

namespace duilib {

// Maps the skin and label face names "黑体" and "SimHei" onto the CJK face shipped with the
// system ("WenQuanYi Zen Hei"), so Chinese texts render and measure alike on every machine.
// Call once after the QGuiApplication exists; calling it again is harmless.
void InstallFontAliases();

}  // namespace duilib
