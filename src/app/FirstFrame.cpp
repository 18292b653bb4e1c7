/*
 * Implements the exit-at-first-paint hook. Only when the variable is exactly "1", ExitAtFirstFrame
 * installs an application-wide event filter, so paints of the window's child widgets are seen too.
 * The first such paint queues ReportAndExit, which samples the clocks, peak memory and loaded
 * objects, prints them and ends the process.
 */
#include "FirstFrame.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

long long Nanoseconds(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// This is the callback for dl_iterate_phdr. It counts loaded objects with a non-empty name,
// leaving out entries without one; returning 0 keeps the iteration going.
int CountObject(dl_phdr_info* info, size_t, void* count)
{
    if (info->dlpi_name && info->dlpi_name[0])
        ++*static_cast<int*>(count);
    return 0;
}

[[noreturn]] void ReportAndExit()
{
    const long long now = Nanoseconds(CLOCK_MONOTONIC);
    const long long cpu = Nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    int objects = 0;
    ::dl_iterate_phdr(CountObject, &objects);
    std::printf("first-frame monotonic_ns=%lld cpu_ns=%lld maxrss_kb=%ld objects=%d\n", now, cpu,
                usage.ru_maxrss, objects);
    // _exit skips stdio's own flushing, so the line is flushed by hand first.
    std::fflush(stdout);
    ::_exit(0);
}

// Sees every paint event of the application; the first one that belongs to the watched
// window queues the report, which therefore runs once that paint has been drawn and flushed.
class FirstPaintWatch : public QObject {
public:
    // Parenting the filter to the window deletes it along with the window.
    explicit FirstPaintWatch(QWidget& window) : QObject(&window), window(&window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!queued && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == window) {
            queued = true;
            QMetaObject::invokeMethod(this, [] { ReportAndExit(); }, Qt::QueuedConnection);
        }
        // Returning false lets every event, the watched paint included, go on to its widget.
        return false;
    }

private:
    QPointer<QWidget> window;
    bool queued = false;
};

}  // namespace

void ExitAtFirstFrame(QWidget& window)
{
    const char* wanted = std::getenv("KESTREL_EXIT_AT_FIRST_FRAME");
    if (!wanted || std::strcmp(wanted, "1") != 0)
        return;
    qApp->installEventFilter(new FirstPaintWatch(window));
}
