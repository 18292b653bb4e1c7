// The picture scaler's nearest-sample resize: its vector path gives the same bytes as the
// plain one, for shrinking, enlarging, odd sizes and ratios where some runs of columns span
// too many source bytes to be shuffled.
#include "player/Decoders.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>

namespace {

TEST(PictureScaler, TheVectorRowsGiveTheSameBytesAsThePlainOnes)
{
    const uint32_t seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    struct Case {
        int fromW, fromH, toW, toH;
    };
    const Case cases[] = {
        {1280, 720, 960, 540}, {1280, 720, 641, 361}, {640, 360, 960, 540}, {1920, 1080, 1000, 563},
        {1280, 720, 500, 300},  // columns more than two source bytes apart: the plain way
        {33, 17, 17, 9},        {1280, 720, 1279, 719}, {700, 400, 699, 399},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fromW) + "x" + std::to_string(c.fromH) + " -> " + std::to_string(c.toW) + "x" +
                     std::to_string(c.toH));
        AVFrame* f = av_frame_alloc();
        ASSERT_NE(f, nullptr);
        f->width = c.fromW;
        f->height = c.fromH;
        f->format = AV_PIX_FMT_YUV420P;
        ASSERT_EQ(av_frame_get_buffer(f, 0), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int h = plane == 0 ? c.fromH : (c.fromH + 1) / 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < f->linesize[plane]; ++x)
                    f->data[plane][y * f->linesize[plane] + x] = uint8_t(rng());
        }
        QImage plain = qxplayer::NewPicture(QSize(c.toW, c.toH));
        QImage vector = qxplayer::NewPicture(QSize(c.toW, c.toH));
        qxplayer::PictureScaler a, b;
        a.SetVectorRows(false);
        ASSERT_TRUE(a.Scale(*f, plain));
        ASSERT_TRUE(b.Scale(*f, vector));
        EXPECT_EQ(plain, vector);
        // A second picture of the same size reuses what the first worked out.
        f->data[0][0] ^= 0xFF;
        ASSERT_TRUE(a.Scale(*f, plain));
        ASSERT_TRUE(b.Scale(*f, vector));
        EXPECT_EQ(plain, vector);
        av_frame_free(&f);
    }
}

}  // namespace
