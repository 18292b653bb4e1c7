// How a stream's frames reach a player's decoders: the header's defaults, the decoder's
// extra block, and the routing by frame kind through the player's C interface.
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "player/StreamRouting.h"
#include "sdk/QxNetSdk.h"
#include "sdk/QxStreamHeader.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct HeaderCase {
    int32_t width, height, frameRate;
    int32_t wantWidth, wantHeight, wantFrameRate;
};

// Each case fills a zero header with the given size and rate and checks the values after the
// defaults. A width of 0 makes the width 1920 and the height 1090, whatever height came in (720
// becomes 1090). A frame rate of 0 becomes 25, and any other rate stays. A non-zero width keeps
// its height, even 0. The audio sample rate is left as it was.
TEST(StreamRouting, StreamHeaderDefaultsFillOnlyWhatIsMissing)
{
    const HeaderCase cases[] = {
        {0, 720, 30, 1920, 1090, 30},     // no width: both sides take the default
        {0, 0, 0, 1920, 1090, 25},
        {1280, 0, 25, 1280, 0, 25},       // a width keeps its height, even 0
        {640, 360, 0, 640, 360, 25},
        {1280, 720, 12, 1280, 720, 12},
    };
    for (const HeaderCase& c : cases) {
        // Zero-initialised, so every field the case does not set reads 0 to the defaults.
        QX_STREAM_HEADER h{};
        h.hasVideo = 1;
        h.videoInfo.width = c.width;
        h.videoInfo.height = c.height;
        h.videoInfo.frameRate = c.frameRate;
        h.audioInfo.sampleRate = 8000;
        // The function takes raw bytes and a length, so the header goes through a char buffer. It
        // is copied back after the call to read what was changed in place.
        std::vector<char> block(sizeof h);
        std::memcpy(block.data(), &h, sizeof h);
        ASSERT_TRUE(qxplayer::ApplyStreamHeaderDefaults(block.data(), long(block.size())));
        std::memcpy(&h, block.data(), sizeof h);
        EXPECT_EQ(h.videoInfo.width, c.wantWidth);
        EXPECT_EQ(h.videoInfo.height, c.wantHeight);
        EXPECT_EQ(h.videoInfo.frameRate, c.wantFrameRate);
        EXPECT_EQ(h.audioInfo.sampleRate, 8000);
    }
    // A block one byte shorter than QX_STREAM_HEADER_SIZE is refused. The count of zeros on the
    // next line shows that nothing was written into it.
    std::vector<char> shortBlock(QX_STREAM_HEADER_SIZE - 1, '\0');
    EXPECT_FALSE(qxplayer::ApplyStreamHeaderDefaults(shortBlock.data(), long(shortBlock.size())));
    EXPECT_EQ(std::count(shortBlock.begin(), shortBlock.end(), '\0'), long(shortBlock.size()));
    // A null block is refused even with the full size.
    EXPECT_FALSE(qxplayer::ApplyStreamHeaderDefaults(nullptr, QX_STREAM_HEADER_SIZE));
}

// value32 lies at bytes 0 to 3 and value64 at bytes 8 to 15. The block zeros bytes 4 to 7 even
// though reserved holds all ones, and gap starts at 1 so that reading 0 proves it was overwritten.
TEST(StreamRouting, TheExtraBlockCarriesBothValuesWithZerosBetween)
{
    FRAME_EXTDATA extra{};
    extra.value32 = 0x11223344u;
    extra.reserved = 0xFFFFFFFFu;
    extra.value64 = 0x0102030405060708ull;
    const auto block = qxplayer::FrameExtraBlock(&extra, long(sizeof extra));
    uint32_t v32 = 0, gap = 1;
    uint64_t v64 = 0;
    std::memcpy(&v32, block.data(), 4);
    std::memcpy(&gap, block.data() + 4, 4);
    std::memcpy(&v64, block.data() + 8, 8);
    EXPECT_EQ(v32, extra.value32);
    EXPECT_EQ(gap, 0u);
    EXPECT_EQ(v64, extra.value64);
}

TEST(StreamRouting, TheExtraBlockIsZeroForAShortOrMissingExtra)
{
    const uint8_t bytes[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // An extra one byte short of 16 and a null extra with length 16 both give a block of all
    // zeros.
    for (const auto& block : {qxplayer::FrameExtraBlock(bytes, 15), qxplayer::FrameExtraBlock(nullptr, 16)})
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }));
}

// Through the C interface: the header is changed in place and sets up the decoders; frames
// count by kind; unknown kinds and unknown players are told apart.
TEST(StreamRouting, FramesReachTheDecoderOfTheirKind)
{
    // Init comes before CreatePlayer, and a usable player handle is positive.
    QX_PLAYER_Init();
    QWidget window;
    window.resize(64, 36);
    const long player = QX_PLAYER_CreatePlayer(&window);
    ASSERT_GT(player, 0);

    QX_STREAM_HEADER header{};
    header.hasVideo = 1;
    header.hasAudio = 1;
    header.videoInfo.codec = QX_VIDEO_CODEC_H264;
    header.audioInfo.codec = QX_AUDIO_CODEC_G711A;
    header.audioInfo.sampleRate = 8000;
    header.audioInfo.channels = 1;
    std::vector<char> block(sizeof header);
    std::memcpy(block.data(), &header, sizeof header);
    // The header goes in with no extra and returns 0. The block is changed in place by the same
    // defaults as above: width 0 becomes 1920 and frame rate 0 becomes 25.
    EXPECT_EQ(QX_PLAYER_InputStreamFrame(player, QX_FRAME_STREAM_HEADER, block.data(), long(block.size()), nullptr, 0), 0);
    std::memcpy(&header, block.data(), sizeof header);
    EXPECT_EQ(header.videoInfo.width, 1920);
    EXPECT_EQ(header.videoInfo.frameRate, 25);
    // The same block passed with a length of 100 is refused with -1.
    EXPECT_EQ(QX_PLAYER_InputStreamFrame(player, QX_FRAME_STREAM_HEADER, block.data(), 100, nullptr, 0), -1);

    std::vector<char> frame(160, '\x55');
    FRAME_EXTDATA extra{};
    struct Case {
        long type;
        long videoFrames, audioFrames;   // counted after the call
    };
    // The counts build up over the cases. Audio makes audio 1, then video makes video 1, then the
    // unknown kind 7 changes neither count, then audio again makes audio 2.
    for (const Case& c : {Case{QX_FRAME_AUDIO, 0, 1}, Case{QX_FRAME_VIDEO, 1, 1}, Case{7, 1, 1}, Case{QX_FRAME_AUDIO, 1, 2}}) {
        QX_PLAYER_InputStreamFrame(player, c.type, frame.data(), long(frame.size()), &extra, long(sizeof extra));
        qxplayer::PlayerStats stats;
        ASSERT_TRUE(qxplayer::GetStats(player, stats));
        EXPECT_EQ(stats.videoFrames, c.videoFrames) << c.type;
        EXPECT_EQ(stats.audioFrames, c.audioFrames) << c.type;
    }
    // An unknown player handle returns -1, unlike an unknown kind, which returns without counting.
    EXPECT_EQ(QX_PLAYER_InputStreamFrame(player + 1000, QX_FRAME_AUDIO, frame.data(), long(frame.size()), &extra,
                                         long(sizeof extra)),
              -1);
    // Both decoders are closed while the window they were created on still exists.
    QX_PLAYER_CloseDecoder(player, QX_PLAYER_AUDIO);
    QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO);
}

}  // namespace
