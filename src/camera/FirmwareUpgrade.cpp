/*
 * Formats the upload progress text for the message column and pulls a checked firmware version out
 * of a 4G status answer, which the device table compares before and after an upload.
 */
#include "camera/FirmwareUpgrade.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>

std::string UpgradeProgressText(long percent)
{
    char text[64];
    std::snprintf(text, sizeof text, "开始上传文件: %02ld%%", percent);
    return text;
}

std::string FirmwareVersionOfAnswer(const char* text)
{
    if (!text || !*text)
        return {};
    // The element is found as the answer's reader finds it: the first top-level element.
    TiXmlDocument doc;
    doc.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
    const TiXmlElement* e = doc.FirstChildElement();
    // A parse error rejects the answer only when the first element stands alone; with a sibling
    // after it, the answer is still read.
    if (!e || (doc.Error() && !e->NextSibling()) || e->ValueStr() != "Network4GStatus")
        return {};
    const char* value = e->Attribute("Firmware");
    if (!value)
        return {};
    const size_t n = std::strlen(value);
    if (n == 0 || n > 31)
        return {};
    for (size_t i = 0; i < n; ++i)
        if (value[i] < 0x20 || value[i] > 0x7E)
            return {};
    return value;
}
