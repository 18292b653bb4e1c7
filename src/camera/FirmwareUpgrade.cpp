#include "camera/FirmwareUpgrade.h"

#include <cstdio>

std::string UpgradeProgressText(long percent)
{
    char text[64];
    std::snprintf(text, sizeof text, "开始上传文件: %02ld%%", percent);
    return text;
}
