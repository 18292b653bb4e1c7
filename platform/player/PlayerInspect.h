// What a player has done so far, for tests and benchmarks. Any thread.
#ifndef KESTREL_PLAYER_INSPECT_H
#define KESTREL_PLAYER_INSPECT_H

#include <QImage>

#include <functional>

namespace qxplayer {

struct PlayerStats {
    long videoFrames = 0;      // DecodeFrame calls with video
    long audioFrames = 0;      // DecodeFrame calls with sound
    long pictures = 0;         // pictures decoded
    long shown = 0;            // pictures painted in the window
    int width = 0;             // of the newest picture
    int height = 0;
    int decodingThreads = 0;   // its own, and those still finishing a frame of a closed stream
};

// False for an unknown player.
bool GetStats(long player, PlayerStats& stats);
// The newest decoded picture; null before the first.
QImage NewestPicture(long player);

// Runs on the decoding thread right before each coded video frame goes to the decoder
// (tests count what reaches the decoder, or hold a decode in progress); empty: none.
void SetDecodeHook(std::function<void()> hook);

}  // namespace qxplayer

#endif
