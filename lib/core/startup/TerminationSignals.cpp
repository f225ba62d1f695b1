/*
 * Moves a signal out of handler context into the Qt event loop: the handler puts the signal number
 * into a pipe, and a socket notifier on the read end turns it back into a call.
 */
#include "core/startup/TerminationSignals.h"

#include "core/startup/AppLifecycle.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace varnel {

namespace {
int signalPipe[2] = {-1, -1};
bool installed = false;

void onSignal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    // write() is async-signal-safe, which Qt calls and allocation are not.
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
}

void watch(int sig) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}
}  // namespace

bool TerminationSignals::isInstalled() { return installed; }

void TerminationSignals::install() {
    if (installed) return;
    // Non-blocking, so the handler cannot hang on a full pipe and the read loop below ends when it
    // is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    installed = true;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char sig = 0;
        while (::read(signalPipe[0], &sig, 1) == 1) {
            if (sig == SIGINT) AppLifecycle::instance().onTerminationSignal(QStringLiteral("SIGINT"), 130);
            else if (sig == SIGTERM) AppLifecycle::instance().onTerminationSignal(QStringLiteral("SIGTERM"), 0);
        }
    });
    // Handlers go in last, once the pipe and its reader exist.
    watch(SIGTERM);
    watch(SIGINT);
}

}  // namespace varnel
