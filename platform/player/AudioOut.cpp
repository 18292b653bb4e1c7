#include "player/AudioOut.h"

#include "player/UiWakeup.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>

#include <deque>
#include <mutex>

namespace qxplayer::audio {

namespace {

// Frames of sound allowed to wait for the UI thread (about a second).
constexpr size_t kMaxWaiting = 25;

struct Chunk {
    QByteArray samples;
    int sampleRate = 0;
    int channels = 0;
};

// Shared between the decoding threads and the UI thread.
std::mutex g_mu;
long g_player = 0;
std::deque<Chunk> g_waiting;
UiWakeup* g_wakeup = nullptr;   // lives with the application; cleared when it goes
bool g_woken = false;

// UI thread only.
QPointer<QAudioSink> g_sink;
QIODevice* g_io = nullptr;
bool g_noDevice = false;

void CloseSink()
{
    if (g_sink) {
        g_sink->stop();
        delete g_sink.data();
    }
    g_io = nullptr;
}

// Opens the output for this format once per switch-on; false when there is none.
bool EnsureSink(int sampleRate, int channels)
{
    if (g_sink && g_sink->format().sampleRate() == sampleRate && g_sink->format().channelCount() == channels)
        return g_io != nullptr;
    CloseSink();
    if (g_noDevice)
        return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isNull() || !device.isFormatSupported(format)) {
        g_noDevice = true;
        return false;
    }
    g_sink = new QAudioSink(device, format, QCoreApplication::instance());
    g_io = g_sink->start();
    return g_io != nullptr;
}

// UI thread: plays what waits.
void Drain()
{
    std::deque<Chunk> chunks;
    {
        std::lock_guard lock(g_mu);
        chunks.swap(g_waiting);
        g_woken = false;
        if (g_player == 0)
            return;
    }
    for (const Chunk& c : chunks) {
        if (!EnsureSink(c.sampleRate, c.channels))
            return;
        // A device that falls behind loses sound rather than building a backlog.
        if (g_sink->bytesFree() >= c.samples.size())
            g_io->write(c.samples);
    }
}

class Wakeup : public UiWakeup {
public:
    explicit Wakeup(QObject* parent) : UiWakeup(Drain, parent) {}
    ~Wakeup() override
    {
        std::lock_guard lock(g_mu);
        g_wakeup = nullptr;
    }
};

}  // namespace

void On(long player)
{
    CloseSink();
    g_noDevice = false;
    std::lock_guard lock(g_mu);
    if (!g_wakeup && QCoreApplication::instance())
        g_wakeup = new Wakeup(QCoreApplication::instance());
    g_player = player;
    g_waiting.clear();
}

void Off()
{
    {
        std::lock_guard lock(g_mu);
        g_player = 0;
        g_waiting.clear();
    }
    CloseSink();
}

void Push(long player, QByteArray samples, int sampleRate, int channels)
{
    if (samples.isEmpty())
        return;
    std::lock_guard lock(g_mu);
    if (g_player != player || !g_wakeup || g_waiting.size() >= kMaxWaiting)
        return;
    g_waiting.push_back(Chunk{std::move(samples), sampleRate, channels});
    if (!g_woken) {
        g_woken = true;
        g_wakeup->Wake();
    }
}

}  // namespace qxplayer::audio
