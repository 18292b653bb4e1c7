#include "app/QuitOnSignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<int> received{0};

void OnSignal(int signo)
{
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// Closes the open menus, message boxes and modal dialogs from the innermost out, the frame
// (run modally) last, each as its close button would; a widget that refuses is left to the
// end of the event loops.
void CloseModalWidgets()
{
    for (int guard = 0; guard < 64; ++guard) {
        QWidget* top = QApplication::activePopupWidget();
        if (!top)
            top = QApplication::activeModalWidget();
        if (!top || !top->close())
            return;
    }
}

}  // namespace

void QuitOnSignals()
{
    if (signalPipe[0] >= 0)
        return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [notifier] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
            if (received.load() == 0)
                received.store(static_cast<unsigned char>(byte));
        }
        notifier->setEnabled(false);
        // First, so that every event loop running now ends, and any started while the
        // windows close (a question asked on closing) returns at once.
        QCoreApplication::exit(0);
        CloseModalWidgets();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int QuitSignal()
{
    return received.load();
}
