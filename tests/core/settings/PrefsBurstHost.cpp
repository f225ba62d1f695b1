// Writes preferences as fast as the main loop turns until it is killed:
// each turn sets "a" to n and then "b" to n, so every state the store ever
// held has a == b or a == b + 1. Prints "[burst] <n> written=<w>" every 100
// turns, w being the whole-file writes finished so far, so a test can kill it
// once something has landed whatever the disk's speed.
//
//   prefs_burst_host <preferences file>
#include "core/settings/PreferencesStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    PreferencesStore store(QString::fromLocal8Bit(argv[1]));
    qint64 n = store.getInt(QStringLiteral("a")).value_or(0);
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        ++n;
        store.setInt(QStringLiteral("a"), n);
        store.setInt(QStringLiteral("b"), n);
        store.setString(QStringLiteral("text"), QStringLiteral("value %1 ").arg(n).repeated(static_cast<int>(n % 40)));
        if (n % 100 == 0) {
            std::printf("[burst] %lld written=%d\n", static_cast<long long>(n), store.writesForTesting());
            std::fflush(stdout);
        }
    });
    turn.start();
    return app.exec();
}
