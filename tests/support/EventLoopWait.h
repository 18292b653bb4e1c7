#pragma once

// Runs the Qt event loop until a condition holds, for tests that wait on queued calls.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

// True once cond holds; false when it still does not after timeoutMs.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
