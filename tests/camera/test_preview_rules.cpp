// The preview's window-free rules: stream header defaults, the decoder's extra block, and
// which camera addresses may name a snapshot folder.
#include "camera/PreviewRules.h"
#include "sdk/QxStreamHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct HeaderCase {
    int32_t width, height, frameRate;
    int32_t wantWidth, wantHeight, wantFrameRate;
};

TEST(PreviewRules, StreamHeaderDefaultsFillOnlyWhatIsMissing)
{
    const HeaderCase cases[] = {
        {0, 720, 30, 1920, 1090, 30},     // no width: both sides take the default
        {0, 0, 0, 1920, 1090, 25},
        {1280, 0, 25, 1280, 0, 25},       // a width keeps its height, even 0
        {640, 360, 0, 640, 360, 25},
        {1280, 720, 12, 1280, 720, 12},
    };
    for (const HeaderCase& c : cases) {
        QX_STREAM_HEADER h{};
        h.hasVideo = 1;
        h.videoInfo.width = c.width;
        h.videoInfo.height = c.height;
        h.videoInfo.frameRate = c.frameRate;
        h.audioInfo.sampleRate = 8000;
        std::vector<char> block(sizeof h);
        std::memcpy(block.data(), &h, sizeof h);
        ASSERT_TRUE(ApplyStreamHeaderDefaults(block.data(), long(block.size())));
        std::memcpy(&h, block.data(), sizeof h);
        EXPECT_EQ(h.videoInfo.width, c.wantWidth);
        EXPECT_EQ(h.videoInfo.height, c.wantHeight);
        EXPECT_EQ(h.videoInfo.frameRate, c.wantFrameRate);
        EXPECT_EQ(h.audioInfo.sampleRate, 8000);
    }
    std::vector<char> shortBlock(QX_STREAM_HEADER_SIZE - 1, '\0');
    EXPECT_FALSE(ApplyStreamHeaderDefaults(shortBlock.data(), long(shortBlock.size())));
    EXPECT_EQ(std::count(shortBlock.begin(), shortBlock.end(), '\0'), long(shortBlock.size()));
    EXPECT_FALSE(ApplyStreamHeaderDefaults(nullptr, QX_STREAM_HEADER_SIZE));
}

TEST(PreviewRules, TheExtraBlockCarriesBothValuesWithZerosBetween)
{
    FRAME_EXTDATA extra{};
    extra.value32 = 0x11223344u;
    extra.reserved = 0xFFFFFFFFu;
    extra.value64 = 0x0102030405060708ull;
    const auto block = FrameExtraBlock(extra);
    uint32_t v32 = 0, gap = 1;
    uint64_t v64 = 0;
    std::memcpy(&v32, block.data(), 4);
    std::memcpy(&gap, block.data() + 4, 4);
    std::memcpy(&v64, block.data() + 8, 8);
    EXPECT_EQ(v32, extra.value32);
    EXPECT_EQ(gap, 0u);
    EXPECT_EQ(v64, extra.value64);
}

TEST(PreviewRules, OnlyNumericAddressesNameASnapshotFolder)
{
    for (const char* good : {"192.168.1.64", "127.0.64.3", "::1", "fe80::1", "2001:db8::8a2e:370:7334"})
        EXPECT_TRUE(IsSnapshotFolderName(good)) << good;
    for (const char* bad : {"", "..", "../../x", "192.168.1.64/..", "a/b", "camera-1", "192.168.1.64 ",
                            "192.168.1", "fe80::1%eth0", "..\\x", "1.2.3.4\n"})
        EXPECT_FALSE(IsSnapshotFolderName(bad)) << bad;
}

}  // namespace
