#pragma once

// The texts and colours of a firmware upgrade in the device list's message column.

#include <cstdint>
#include <string>

inline constexpr const char* kTextChooseFirmware = "请选择一个需要上传的固件!";
inline constexpr const char* kTextUpgradeStarted = "开始上传固件:00%";
inline constexpr const char* kTextUpgradeReceived = "上传文件成功,请不要断电,等待重启!";
inline constexpr const char* kTextUpgradeFailed = "上传文件失败!";
inline constexpr const char* kTextUpgradeDone = "固件更新成功";
// The camera came back with the version it ran before the upload.
inline constexpr const char* kTextUpgradeUnchanged = "固件更新失败,设备仍是原版本!";
// The camera took the image but did not come back (or did not say its version) in time.
inline constexpr const char* kTextUpgradeNoReturn = "等待设备重启超时,升级结果未知!";
// A second upgrade of a camera that is restarting with the image it took.
inline constexpr const char* kTextUpgradeSkipRestarting = "设备正在重启升级,本次跳过!";
// A second upgrade of a camera that took an image and has not come back since.
inline constexpr const char* kTextUpgradeSkipOffline = "设备升级后未重新上线,本次跳过!";

// Progress texts are grey like every ordinary text; outcomes are red.
inline constexpr uint32_t kUpgradeProgressColour = 0xFFDCDCDC;
inline constexpr uint32_t kUpgradeOutcomeColour = 0xFFDC143C;

// The open-file dialog of the browse button.
inline constexpr const char* kFirmwareFileFilter = "File(*.bin)|*.bin|All Files(*.*)|*.*||";
inline constexpr const char* kFirmwareDefaultExt = "bin";

// "开始上传文件: %02d%%" for the percentage: "07%" for 7, "100%" for 100.
std::string UpgradeProgressText(long percent);

// The firmware version a 4G status answer reports (its attribute Firmware), or "" when the
// answer reports none: another element, no attribute, or a value that is not 1 to 31
// printable ASCII characters (a camera's bytes are never shown unchecked).
std::string FirmwareVersionOfAnswer(const char* text);
