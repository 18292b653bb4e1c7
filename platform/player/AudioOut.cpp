#include "player/AudioOut.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>

#include <atomic>

namespace qxplayer::audio {

namespace {

// Frames of sound allowed on their way to the UI thread (about a second).
constexpr int kMaxWaiting = 25;

std::atomic<long> g_player{0};
std::atomic<int> g_waiting{0};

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

}  // namespace

void On(long player)
{
    CloseSink();
    g_noDevice = false;
    g_player.store(player);
}

void Off()
{
    g_player.store(0);
    CloseSink();
}

void Push(long player, QByteArray samples, int sampleRate, int channels)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || samples.isEmpty() || g_player.load() != player || g_waiting.load() >= kMaxWaiting)
        return;
    g_waiting.fetch_add(1);
    QMetaObject::invokeMethod(
        app,
        [player, samples = std::move(samples), sampleRate, channels] {
            g_waiting.fetch_sub(1);
            if (g_player.load() != player || !EnsureSink(sampleRate, channels))
                return;
            // A device that falls behind loses sound rather than building a backlog.
            if (g_sink->bytesFree() >= samples.size())
                g_io->write(samples);
        },
        Qt::QueuedConnection);
}

}  // namespace qxplayer::audio
