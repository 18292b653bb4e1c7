#include "camera/PreviewRules.h"

#include "sdk/QxStreamHeader.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstring>

bool ApplyStreamHeaderDefaults(char* header, long length)
{
    if (!header || length < long(QX_STREAM_HEADER_SIZE))
        return false;
    constexpr size_t kWidth = offsetof(QX_STREAM_HEADER, videoInfo.width);
    constexpr size_t kHeight = offsetof(QX_STREAM_HEADER, videoInfo.height);
    constexpr size_t kFrameRate = offsetof(QX_STREAM_HEADER, videoInfo.frameRate);
    int32_t value = 0;
    std::memcpy(&value, header + kWidth, sizeof value);
    if (value == 0) {
        const int32_t width = 1920, height = 1090;
        std::memcpy(header + kWidth, &width, sizeof width);
        std::memcpy(header + kHeight, &height, sizeof height);
    }
    std::memcpy(&value, header + kFrameRate, sizeof value);
    if (value == 0) {
        const int32_t rate = 25;
        std::memcpy(header + kFrameRate, &rate, sizeof rate);
    }
    return true;
}

std::array<uint8_t, 16> FrameExtraBlock(const FRAME_EXTDATA& extra)
{
    std::array<uint8_t, 16> block{};
    std::memcpy(block.data(), &extra.value32, sizeof extra.value32);
    std::memcpy(block.data() + 8, &extra.value64, sizeof extra.value64);
    return block;
}

bool IsSnapshotFolderName(const std::string& address)
{
    if (address.empty() || address.size() >= INET6_ADDRSTRLEN)
        return false;
    in_addr v4;
    in6_addr v6;
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}
