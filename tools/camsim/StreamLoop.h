// What a simulated camera streams: a short loop of H.264 pictures, coded once and then
// replayed to every viewer, and a G.711 A-law tone.
#ifndef KESTREL_CAMSIM_STREAM_LOOP_H
#define KESTREL_CAMSIM_STREAM_LOOP_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

inline constexpr int kStreamFps = 25;
inline constexpr int kAudioRate = 8000;
inline constexpr int kAudioSamplesPerFrame = kAudioRate / kStreamFps;

struct StreamSize {
    int width = 0;
    int height = 0;
};
// Main stream (0) 1280x720, sub stream (1) 640x360.
StreamSize SizeOfStream(int stream);

struct CodedPicture {
    std::string data;      // Annex B; parameter sets before every key picture
    bool key = false;
};

struct StreamLoop {
    int width = 0;
    int height = 0;
    std::vector<CodedPicture> pictures;   // starts with a key picture
    std::string header;                   // the 848-byte stream header
};

// Codes `frames` pictures of a moving test pattern that shows `serial` and a clock of
// the loop's time; a key picture every second. Null with `error` set when the encoder
// is missing or fails.
std::shared_ptr<const StreamLoop> EncodeLoop(const std::string& serial, int stream, int frames, std::string& error);

// The loop of one camera's stream, coded on first use and kept for every later viewer
// (the most recent few dozen loops are kept). Callers asking for a loop that is being
// coded wait for it.
std::shared_ptr<const StreamLoop> SharedLoop(const std::string& serial, int stream, std::string& error);

// A-law coding of one 16-bit linear sample.
uint8_t EncodeALaw(int16_t sample);
// The next `kAudioSamplesPerFrame` A-law samples of a 440 Hz tone; `phase` counts samples.
std::string ToneFrame(uint64_t& phase);

}  // namespace camsim

#endif
