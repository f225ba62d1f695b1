#pragma once

namespace varnel {

// SIGTERM and SIGINT as events on the main loop (self-pipe): the handler
// only writes one byte; the main loop then calls
// AppLifecycle::onTerminationSignal ("SIGTERM", 0) or ("SIGINT", 130).
class TerminationSignals {
public:
    // Installs the SIGTERM watcher, then the SIGINT watcher. Once per process.
    static void install();
    static bool isInstalled();
};

}  // namespace varnel
