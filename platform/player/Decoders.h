// The player's decoders over FFmpeg: H.264 pictures to RGB images, G.711 A-law sound to
// 16-bit samples. Each is used by one thread at a time.
#ifndef KESTREL_PLAYER_DECODERS_H
#define KESTREL_PLAYER_DECODERS_H

#include "outcome/Outcome.h"
#include "player/H264Sps.h"
#include "player/QxPlayer.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace qxplayer {

// Pictures larger than this are not shown (a hostile stream must not make us allocate
// without bound).
inline constexpr int kMaxPictureWidth = QX_PLAYER_MAX_WIDTH;
inline constexpr int kMaxPictureHeight = QX_PLAYER_MAX_HEIGHT;

struct PictureLimit {
    int width = kMaxPictureWidth;
    int height = kMaxPictureHeight;
};

class VideoDecoder {
public:
    explicit VideoDecoder(PictureLimit limit = {});
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Readies the decoder; fails with why not.
    kestrel::Outcome Open();
    // Decodes one coded picture. Until the first key picture nothing is decoded. Returns
    // the decoded picture (RGB32), or a null image when this frame gave none.
    //
    // The sequence parameter sets of each frame are read before the decoder sees it. One
    // that announces pictures over the limit refuses the stream: neither that frame nor any
    // later one reaches the decoder, and Refused() says what was announced. A frame whose
    // parameter set cannot be read is dropped.
    QImage Decode(const uint8_t* data, size_t size, bool key);
    // As Decode, but hands out the decoded frame itself (owned by the decoder, valid until
    // the next call; the caller may move its references away), or nullptr.
    AVFrame* DecodeFrame(const uint8_t* data, size_t size, bool key);
    // The coded picture size of the parameter set that refused the stream; nullopt while
    // the stream is not refused.
    std::optional<h264::SpsSize> Refused() const;

private:
    // Reads the frame's sequence parameter sets; false when the frame must not be decoded.
    bool Announced(const uint8_t* data, size_t size);

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// An RGB32 image of `size` for PictureScaler to fill: its lines are padded, because the
// converter's vector code writes whole blocks of pixels past a line's end. Null when it
// cannot be allocated.
QImage NewPicture(QSize size);

// The whole decoded picture as an RGB32 image; a null image when it cannot be converted.
QImage FullPicture(const AVFrame& frame);

// The size a picture of `picture` is shown at in an area of `area` (device pixels):
// the whole area with `fill`, else the largest size of the picture's proportions in it.
QSize ShownSize(QSize picture, QSize area, bool fill);

// Converts decoded pictures to RGB32 at another size in one pass, keeping its conversion
// context while the sizes and formats stay the same. One thread at a time.
class PictureScaler {
public:
    PictureScaler();
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // Fills `into` (RGB32, of the size wanted, not shared) from `frame`.
    bool Scale(const AVFrame& frame, QImage& into);
    // Off: the nearest-sample resize takes its plain path even where the processor has a
    // vector one (for tests, which compare the two byte for byte).
    void SetVectorRows(bool on) { vectorRows = on; }

private:
    // Scaling is cheapest on the YUV planes and colour conversion at one size (both have
    // vector paths where a combined pass does not): the planes are first scaled to
    // `planes` at the wanted size, then converted.
    // 4:2:0 planes are resized by taking the nearest sample, as a plain scaled blit does,
    // from columns worked out once per size; other formats go through the library.
    bool Nearest(const AVFrame& frame);

    SwsContext* resize = nullptr;
    SwsContext* convert = nullptr;
    AVFrame* planes = nullptr;
    std::vector<int> columns[2];   // per output column, the source column: luma, chroma
    QSize columnsFrom;             // the source size `columns` were worked out for
    // Runs of 16 output columns gathered by byte shuffles: the source column of the run's
    // first sample, the shuffle of the 16 source bytes there and of the next 16 (two: the
    // run spans more than 16 source bytes). Runs that span 32 or more source bytes, or
    // would read past the end of a source row, are not listed and go the plain way.
    struct ShuffleRun {
        int x = 0;         // first output column
        int from = 0;      // its source column
        bool two = false;
        uint8_t low[16];
        uint8_t high[16];
    };
    std::vector<ShuffleRun> runs[2];
    bool vectorRows = true;
};

class AudioDecoder {
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Readies the decoder for G.711 A-law at 8000 to 48000 Hz, 1 or 2 channels; fails with
    // why not.
    kestrel::Outcome Open(int sampleRate, int channels);
    // 16-bit native-endian samples; empty when the frame does not decode.
    QByteArray Decode(const uint8_t* data, size_t size);
    int SampleRate() const;
    int Channels() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace qxplayer

#endif
