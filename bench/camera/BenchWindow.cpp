/*
 * Helpers for the window benchmarks: StartCamsimTool launches camsim and reads its search target
 * from stdout, StallMeter records the longest gap between firings of a 2 ms precise timer, and
 * RunWindowBenchmarks creates an offscreen QApplication before running the benchmarks.
 */
#include "BenchWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

std::string StartCamsimTool(QProcess& proc, const QStringList& args, std::string& error)
{
    const QString exe = QCoreApplication::applicationDirPath() + "/../bin/camsim";
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start(exe, args);
    if (!proc.waitForStarted(5000)) {
        error = "cannot start " + exe.toStdString();
        return {};
    }
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // Output builds up across 200 ms waits for up to 15 s, since the target line may arrive in
    // pieces.
    while (t.elapsed() < 15000) {
        proc.waitForReadyRead(200);
        out += proc.readAllStandardOutput();
        const int at = out.indexOf("search target ");
        if (at >= 0) {
            const int end = out.indexOf('\n', at);
            // Only a complete line counts; 14 is the length of "search target ", which is skipped
            // before trimming.
            if (end > at)
                return out.mid(at + 14, end - at - 14).trimmed().toStdString();
        }
    }
    error = "camsim printed no search target: " + out.toStdString() + proc.readAllStandardError().toStdString();
    return {};
}

StallMeter::StallMeter()
{
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
        // The first firing after Start only records its time, because last is -1.
        const qint64 now = clock.nsecsElapsed();
        if (measuring && last >= 0)
            maxGap = std::max(maxGap, now - last);
        last = now;
    });
}

void StallMeter::Start()
{
    clock.start();
    last = -1;
    maxGap = 0;
    measuring = true;
    timer.start(2);
}

void StallMeter::Stop()
{
    measuring = false;
    timer.stop();
}

int RunWindowBenchmarks(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!std::getenv("KESTREL_SOURCE_DIR"))
        ::setenv("KESTREL_SOURCE_DIR", KESTREL_SOURCE_DIR_DEFAULT, 0);
    // The QApplication must exist before any benchmark builds windows or timers.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
