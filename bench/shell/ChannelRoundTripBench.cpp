// Round-trip time of method calls from App to the shell, one call at a
// time (each started when the previous answer arrived), in two forms:
//   bare     - a handler that answers at once;
//   window   - the shell's window dispatcher, a posted method
//              (updateOverlayTimer with no pill yet: check, post, answer).
// Prints p50 and p99 in microseconds.
//
//   channel_round_trip_bench [calls]
#include "MainWindowShell.h"
#include "PermissionsHandler.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/MethodChannel.h"
#include "screens/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace varnel;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

std::vector<double> run(const QString& channelName, const QString& method, int calls) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(calls));
    MethodChannel channel(channelName);
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    std::function<void(int)> next = [&](int i) {
        if (i == calls) {
            done = true;
            return;
        }
        const qint64 start = clock.nsecsElapsed();
        channel.invokeMethod(method, i).then(QCoreApplication::instance(), [&, start, i](const QVariant&) {
            us.push_back(static_cast<double>(clock.nsecsElapsed() - start) / 1000.0);
            next(i + 1);
        });
    };
    next(0);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return us;
}

void report(const char* name, const std::vector<double>& us) {
    std::printf("%-8s calls=%zu p50=%.1fus p99=%.1fus\n", name, us.size(), percentile(us, 0.5), percentile(us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    AppLog::setDebugPrintFunction([](const QString&) {});

    const QString bare = QStringLiteral("com.varnel.bench/bare");
    MethodChannel::setPlatformHandler(bare, [](const QString&, const QVariant& args) { return readyFuture(args); });
    report("bare", run(bare, QStringLiteral("echo"), calls));

    MainWindowShell::Options options;
    options.tracker.displayName = QStringLiteral(":9999");
    MainWindowShell shell(options);
    PermissionsHandler permissions;
    shell.openChannels(permissions);
    MainWindow window;
    shell.attachWindow(&window);
    report("window", run(MainWindowShell::applicationId() + QStringLiteral("/window"), QStringLiteral("updateOverlayTimer"), calls));
    return 0;
}
