#pragma once

// The texts and colours of a firmware upgrade in the device list's message column.

#include <cstdint>
#include <string>

inline constexpr const char* kTextChooseFirmware = "请选择一个需要上传的固件!";
inline constexpr const char* kTextUpgradeStarted = "开始上传固件:00%";
inline constexpr const char* kTextUpgradeReceived = "上传文件成功,请不要断电,等待重启!";
inline constexpr const char* kTextUpgradeFailed = "上传文件失败!";
inline constexpr const char* kTextUpgradeDone = "固件更新成功";

// Progress texts are grey like every ordinary text; outcomes are red.
inline constexpr uint32_t kUpgradeProgressColour = 0xFFDCDCDC;
inline constexpr uint32_t kUpgradeOutcomeColour = 0xFFDC143C;

// The open-file dialog of the browse button.
inline constexpr const char* kFirmwareFileFilter = "File(*.bin)|*.bin|All Files(*.*)|*.*||";
inline constexpr const char* kFirmwareDefaultExt = "bin";

// "开始上传文件: %02d%%" for the percentage: "07%" for 7, "100%" for 100.
std::string UpgradeProgressText(long percent);
