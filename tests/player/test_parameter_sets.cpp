// Streams whose sequence parameter set announces pictures over the player's limit: refused
// before the decoder sees any of them, and the window is told why. The streams are written
// by hand (CraftedH264.h) as a hostile camera would send them.
#include "CraftedH264.h"
#include "player/Decoders.h"
#include "player/H264Sps.h"
#include "player/PlayerInspect.h"
#include "player/QxPlayer.h"
#include "sdk/QxStreamHeader.h"
#include "support/EventLoopWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using crafted::Sps;
namespace h264 = qxplayer::h264;

// Counts the frames that reach the decoder while it lives.
class DecoderEntries {
public:
    // Installs a decode hook that adds one for each frame entering the decoder; the hook captures
    // this, and the destructor clears it, so counting stops when the object leaves scope.
    DecoderEntries()
    {
        qxplayer::SetDecodeHook([this] { count.fetch_add(1); });
    }
    ~DecoderEntries() { qxplayer::SetDecodeHook(nullptr); }
    long Count() const { return count.load(); }

private:
    // Atomic because the test reads the count while the hook may add to it from a decoding thread,
    // as in the window test that waits on Count().
    std::atomic<long> count{0};
};

// Turns a picture size in pixels into the two size fields: 640x368 gives 39 and 22. With
// frameMbsOnly false in s, a height unit is a pair of macroblock rows, so 4096x2336 gives 2336 /
// 16 / 2 - 1 = 72. Sizes that are not multiples of 16 (32 when interlaced) are cut down by the
// integer division.
Sps Sized(uint64_t width, uint64_t height, Sps s = {})
{
    s.widthMbsMinus1 = width / 16 - 1;
    s.heightUnitsMinus1 = height / 16 / (s.frameMbsOnly ? 1 : 2) - 1;
    return s;
}

// Profile 100 is one of those for which SpsPayload writes the chroma format, bit depths and
// scaling matrix fields.
Sps High(Sps s)
{
    s.profile = 100;
    return s;
}

// A key frame and then P frames with frame number gaps, the way the hostile stream came.
std::vector<std::vector<uint8_t>> StreamOf(Sps s, int pFrames = 30)
{
    // Frame numbers are written in 4 + 4 = 8 bits, and gaps are declared allowed, so the jumps
    // below are legal.
    s.gapsAllowed = true;
    s.log2MaxFrameNumMinus4 = 4;
    // The IDR slice carries 64 bytes of 0x5A as its block data.
    std::vector<std::vector<uint8_t>> frames{crafted::KeyFrame(s, std::vector<uint8_t>(64, 0x5A))};
    for (int i = 1; i <= pFrames; ++i)
        frames.push_back(crafted::PFrame(s, uint32_t(i * 5)));
    return frames;
}

TEST(ParameterSets, PicturesOverTheLimitAreRefusedBeforeTheDecoderSeesThem)
{
    QX_PLAYER_Init();   // quiet decoder
    struct Case {
        const char* name;
        Sps sps;
        int64_t refusedWidth, refusedHeight;   // 0: played
    };
    // Crop units are two pixels for 4:2:0 frames, so right 7864 and bottom 7820 leave 16368 - 2 *
    // 7864 = 640 by 16000 - 2 * 7820 = 360; the case still expects refusal at the coded size.
    Sps cropped = Sized(16368, 16000);
    cropped.cropping = true;   // down to 640x360: the decoder still allocates the coded size
    cropped.cropRight = (16368 - 640) / 2;
    cropped.cropBottom = (16000 - 360) / 2;
    // Scaling lists and a poc cycle of three put variable-length fields between the profile and
    // the size, which the reader must step over.
    Sps rich = High(Sized(16368, 16000));
    rich.scalingMatrix = true;
    rich.pocType = 1;
    rich.pocCycle = 3;
    // Chroma format 3 adds the separate plane bit and makes SpsPayload write twelve scaling lists
    // instead of eight.
    Sps fourFourFour = High(Sized(16368, 16000));
    fourFourFour.chromaFormat = 3;
    fourFourFour.scalingMatrix = true;
    // Only frameMbsOnly is changed here; Sized must see it before it halves the height.
    Sps interlaced;
    interlaced.frameMbsOnly = false;
    // Exactly 4096x2304, the largest size these cases expect to play, with poc type 0 so the
    // slices carry a poc lsb field.
    Sps richAtLimit = High(Sized(4096, 2304));
    richAtLimit.scalingMatrix = true;
    richAtLimit.pocType = 0;
    richAtLimit.log2MaxPocLsbMinus4 = 2;

    const std::vector<Case> cases = {
        {"the hostile camera's 16368x16000", Sized(16368, 16000), 16368, 16000},
        {"one macroblock too wide", Sized(4112, 2304), 4112, 2304},
        {"one macroblock too high", Sized(4096, 2320), 4096, 2320},
        {"cropped to a small picture", cropped, 16368, 16000},
        {"high profile, scaling lists, poc cycle", rich, 16368, 16000},
        {"4:4:4 with twelve scaling lists", fourFourFour, 16368, 16000},
        {"interlaced, two fields over the height", Sized(4096, 2336, interlaced), 4096, 2336},
        {"the limit itself", richAtLimit, 0, 0},
        {"interlaced at the limit", Sized(4096, 2304, interlaced), 0, 0},
        {"a camera's sub stream", Sized(640, 368), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h264::SpsSize read;
        std::vector<uint8_t> nal;
        // AppendNal puts the four start code bytes first, so the reader gets the NAL header byte
        // onward, emulation prevention bytes included.
        crafted::AppendNal(nal, 3, h264::kNalSps, crafted::SpsPayload(c.sps));
        ASSERT_TRUE(h264::ReadSpsSize(nal.data() + 4, nal.size() - 4, read));
        // The expected size is worked back from the fields the same way Sized worked them out,
        // doubled in height for interlaced streams.
        EXPECT_EQ(read.width, int64_t(c.sps.widthMbsMinus1 + 1) * 16);
        EXPECT_EQ(read.height, int64_t(c.sps.heightUnitsMinus1 + 1) * 16 * (c.sps.frameMbsOnly ? 1 : 2));

        // Built per case, so the count covers only this case's decoder.
        DecoderEntries entries;
        qxplayer::VideoDecoder decoder;
        ASSERT_TRUE(decoder.Open().ok);
        // Refused streams get 30 gapped P frames to show none slips through; played ones get two,
        // so three frames in all.
        const auto frames = StreamOf(c.sps, c.refusedWidth > 0 ? 30 : 2);
        for (const auto& f : frames)
            decoder.Decode(f.data(), f.size(), &f == &frames.front());
        if (c.refusedWidth > 0) {
            EXPECT_EQ(entries.Count(), 0);
            ASSERT_TRUE(decoder.Refused().has_value());
            EXPECT_EQ(decoder.Refused()->width, c.refusedWidth);
            EXPECT_EQ(decoder.Refused()->height, c.refusedHeight);
        } else {
            // Every frame, key and P alike, enters the decoder once: 3 entries.
            EXPECT_EQ(entries.Count(), long(frames.size()));
            EXPECT_FALSE(decoder.Refused().has_value());
        }
    }
}

TEST(ParameterSets, AFrameWithAnUnreadableParameterSetIsDroppedAndTheStreamGoesOn)
{
    QX_PLAYER_Init();
    const Sps small = Sized(640, 368);
    std::vector<uint8_t> cut;
    std::vector<uint8_t> payload = crafted::SpsPayload(small);
    // The first three bytes are profile, constraint flags and level; the cut keeps only one byte
    // past them.
    payload.resize(4);   // ends before the picture size
    crafted::AppendNal(cut, 3, 7, payload);
    crafted::AppendNal(cut, 3, 8, crafted::PpsPayload());
    crafted::AppendNal(cut, 3, 5, crafted::SlicePayload(small, true, 0));

    DecoderEntries entries;
    qxplayer::VideoDecoder decoder;
    ASSERT_TRUE(decoder.Open().ok);
    decoder.Decode(cut.data(), cut.size(), true);
    EXPECT_EQ(entries.Count(), 0);
    const std::vector<uint8_t> good = crafted::KeyFrame(small);
    decoder.Decode(good.data(), good.size(), true);
    // One entry: the cut frame never reached the decoder, and the whole good key frame counts
    // once.
    EXPECT_EQ(entries.Count(), 1);
    EXPECT_FALSE(decoder.Refused().has_value());
}

// Filled by RecordState; state starts at -1 so no real state is mistaken for a report.
struct StateSeen {
    long state = -1, width = 0, height = 0;
    int calls = 0;
    bool offUiThread = false;
};

void RecordState(long, long state, long width, long height, void* context)
{
    auto* seen = static_cast<StateSeen*>(context);
    seen->state = state;
    seen->width = width;
    seen->height = height;
    ++seen->calls;
    // Or-ed in, so a single call from any thread other than the application's keeps the flag set.
    seen->offUiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
}

TEST(ParameterSets, ThePlayerTellsTheWindowOnItsOwnThreadAndANewStreamPlaysAgain)
{
    QX_PLAYER_Init();
    QWidget window;
    window.resize(320, 180);
    window.show();
    const long player = QX_PLAYER_CreatePlayer(&window);
    ASSERT_GT(player, 0);
    StateSeen seen;
    ASSERT_EQ(QX_PLAYER_SetVideoStateCallback(player, RecordState, &seen), 0);
    QX_VIDEO_INFO info{};
    info.codec = QX_VIDEO_CODEC_H264;
    // key and other differ only in the first byte; key goes with each stream's first frame.
    const uint8_t key[16] = {1};
    const uint8_t other[16] = {};

    DecoderEntries entries;
    ASSERT_EQ(QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, &info, sizeof info), 0);
    // The key frame with its parameter sets, then a flood of P frames with frame number
    // gaps: none of it reaches the decoder.
    const auto hostile = StreamOf(Sized(16368, 16000), 100);
    EXPECT_EQ(QX_PLAYER_DecodeFrame(player, QX_PLAYER_VIDEO, hostile[0].data(), long(hostile[0].size()), key, 16), 0);
    // The P frames are sent only after the window has been told the picture is too large.
    ASSERT_TRUE(WaitFor([&] { return seen.state == QX_PLAYER_VIDEO_TOO_LARGE; }));
    for (size_t i = 1; i < hostile.size(); ++i)
        EXPECT_EQ(QX_PLAYER_DecodeFrame(player, QX_PLAYER_VIDEO, hostile[i].data(), long(hostile[i].size()), other, 16),
                  0);
    EXPECT_EQ(seen.width, 16368);
    EXPECT_EQ(seen.height, 16000);
    EXPECT_FALSE(seen.offUiThread);
    EXPECT_EQ(entries.Count(), 0);
    qxplayer::PlayerStats stats;
    ASSERT_TRUE(qxplayer::GetStats(player, stats));
    // All 101 frames are counted as handed in, yet none became a picture.
    EXPECT_EQ(stats.videoFrames, long(hostile.size()));
    EXPECT_EQ(stats.pictures, 0);

    // The next stream starts afresh: the window hears that it plays, and it is decoded.
    EXPECT_EQ(QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO), 0);
    ASSERT_EQ(QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, &info, sizeof info), 0);
    // A fresh decoder clears the earlier refusal: the window hears that it plays before any frame
    // is sent.
    ASSERT_TRUE(WaitFor([&] { return seen.state == QX_PLAYER_VIDEO_PLAYING; }));
    const auto fine = StreamOf(Sized(640, 368), 3);   // fewer frames than may wait for the decoder
    for (const auto& f : fine)
        QX_PLAYER_DecodeFrame(player, QX_PLAYER_VIDEO, f.data(), long(f.size()), &f == &fine.front() ? key : other, 16);
    ASSERT_TRUE(WaitFor([&] { return entries.Count() == long(fine.size()); }));
    EXPECT_EQ(seen.state, QX_PLAYER_VIDEO_PLAYING);

    // Closing never leaves a decoding thread behind.
    EXPECT_EQ(QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO), 0);
    // Waited for, since the decoding thread may still be ending after CloseDecoder returns.
    ASSERT_TRUE(WaitFor([&] { return qxplayer::GetStats(player, stats) && stats.decodingThreads == 0; }));
    // Cleared because the callback's context is the stack-local seen, which goes away at the end
    // of the test.
    QX_PLAYER_SetVideoStateCallback(player, nullptr, nullptr);
}

// Every decode waits until released: frames of a camera that takes long to decode. The
// decoding threads outlive the object, so what they wait on is shared with them.
class SlowDecodes {
public:
    // Each decode adds to entered, wakes any waiter, then blocks without a timeout until released.
    SlowDecodes()
    {
        qxplayer::SetDecodeHook([s = state] {
            std::unique_lock lock(s->mu);
            ++s->entered;
            s->cv.notify_all();
            s->cv.wait(lock, [&] { return s->released; });
        });
    }
    ~SlowDecodes()
    {
        // Released before the hook is cleared, so every decode still blocked can go on and end.
        Release();
        qxplayer::SetDecodeHook(nullptr);
    }
    bool WaitEntered(int n)
    {
        std::unique_lock lock(state->mu);
        // Waits for at least n entries, giving up after a minute so a stuck player fails the test.
        return state->cv.wait_for(lock, std::chrono::minutes(1), [&] { return state->entered >= n; });
    }
    void Release()
    {
        std::lock_guard lock(state->mu);
        state->released = true;
        state->cv.notify_all();
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        int entered = 0;
        bool released = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

TEST(ParameterSets, StreamsClosedDuringSlowDecodesLeaveABoundedNumberOfThreads)
{
    QX_PLAYER_Init();
    QWidget window;
    const long player = QX_PLAYER_CreatePlayer(&window);
    ASSERT_GT(player, 0);
    QX_VIDEO_INFO info{};
    info.codec = QX_VIDEO_CODEC_H264;
    const uint8_t key[16] = {1};
    const std::vector<uint8_t> frame = crafted::KeyFrame(Sized(640, 368));
    qxplayer::PlayerStats stats;
    {
        SlowDecodes slow;
        // Each stream is closed while its first frame decodes; its thread stays until then.
        int opened = 0;
        // Streams are opened until SetupDecoder refuses; each closed one leaves its thread blocked
        // in the slow decode, and the bound of 100 stops a player that never refuses.
        while (QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, &info, sizeof info) == 0) {
            ASSERT_LT(opened, 100);
            QX_PLAYER_DecodeFrame(player, QX_PLAYER_VIDEO, frame.data(), long(frame.size()), key, 16);
            // The nth frame must be inside the decoder before its stream is closed, so each thread
            // really stays.
            ASSERT_TRUE(slow.WaitEntered(++opened));
            EXPECT_EQ(QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO), 0);
        }
        // The ninth setup is refused, with eight blocked threads.
        EXPECT_EQ(opened, 8);
        ASSERT_TRUE(qxplayer::GetStats(player, stats));
        EXPECT_EQ(stats.decodingThreads, 8);
        // Frames of a stream that found no decoder are dropped, not decoded.
        EXPECT_EQ(QX_PLAYER_DecodeFrame(player, QX_PLAYER_VIDEO, frame.data(), long(frame.size()), key, 16), -1);
    }
    // Leaving the block destroyed slow, releasing every held decode; once the threads are gone a
    // new stream can be set up again.
    ASSERT_TRUE(WaitFor([&] { return qxplayer::GetStats(player, stats) && stats.decodingThreads == 0; }));
    EXPECT_EQ(QX_PLAYER_SetupDecoder(player, QX_PLAYER_VIDEO, &info, sizeof info), 0);
    EXPECT_EQ(QX_PLAYER_CloseDecoder(player, QX_PLAYER_VIDEO), 0);
    ASSERT_TRUE(WaitFor([&] { return qxplayer::GetStats(player, stats) && stats.decodingThreads == 0; }));
}

}  // namespace
