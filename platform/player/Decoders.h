// The player's decoders over FFmpeg: H.264 pictures to RGB images, G.711 A-law sound to
// 16-bit samples. Each is used by one thread at a time.
#ifndef KESTREL_PLAYER_DECODERS_H
#define KESTREL_PLAYER_DECODERS_H

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <memory>
#include <string>

namespace qxplayer {

// Pictures larger than this are not shown (a hostile stream must not make us allocate
// without bound).
inline constexpr int kMaxPictureWidth = 4096;
inline constexpr int kMaxPictureHeight = 2304;

class VideoDecoder {
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Empty string when ready, else why not.
    std::string Open();
    // Decodes one coded picture. Until the first key picture nothing is decoded. Returns
    // the decoded picture (RGB32), or a null image when this frame gave none.
    QImage Decode(const uint8_t* data, size_t size, bool key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

class AudioDecoder {
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    std::string Open(int sampleRate, int channels);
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
