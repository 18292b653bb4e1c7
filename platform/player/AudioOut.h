// The sound of one player at a time, to the default output device. Where the machine has
// no output device the sound is dropped without an error.
#ifndef KESTREL_PLAYER_AUDIO_OUT_H
#define KESTREL_PLAYER_AUDIO_OUT_H

#include <QByteArray>

namespace qxplayer::audio {

// UI thread: the sound of `player` from now on (another player's stops).
void On(long player);
// UI thread: no sound.
void Off();
// Any thread: 16-bit samples of `player`. Dropped unless its sound is on, or when a second
// of sound already waits for the UI thread.
void Push(long player, QByteArray samples, int sampleRate, int channels);

}  // namespace qxplayer::audio

#endif
