#pragma once

// What the window benchmarks share: the camsim tool in its own process, and a main() that
// gives the benchmarks a QApplication on the offscreen platform.

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <string>

// Starts build/bin/camsim with `args` and waits for its search target; empty (and
// `error` set) when it did not come up.
std::string StartCamsimTool(QProcess& proc, const QStringList& args, std::string& error);

// Runs the registered benchmarks with a QApplication; the source tree's skin is used.
int RunWindowBenchmarks(int argc, char** argv);

// Stall meter: a 2 ms timer on the UI thread; a late firing is a stall. Measures from
// Start() until Hold() or Stop().
class StallMeter {
public:
    StallMeter();
    void Start();
    // Keeps the figure as it is from now on (the timer goes on).
    void Hold() { measuring = false; }
    void Stop();
    double MaxStallMs() const { return maxGap / 1e6; }

private:
    QElapsedTimer clock;
    QTimer timer;
    qint64 last = -1, maxGap = 0;
    bool measuring = false;
};
