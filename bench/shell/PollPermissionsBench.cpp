// Wall time of one permission poll of the onboarding, App to shell and back:
// OnboardingController::pollPermissions over LinuxPermissionsChannel and the
// real PermissionsHandler (the microphone asked of the run's PulseAudio
// server, the keyboard access of this session), against `pactl info` started
// as a process, one call at a time. Prints p50 and p99 in milliseconds.
//
//   poll_permissions_bench [polls]    (under tests/fixtures/pulse/with-pulse.sh)
#include "BenchStats.h"
#include "PermissionsHandler.h"
#include "core/AppLog.h"
#include "core/settings/PreferencesStore.h"
#include "onboarding/OnboardingController.h"
#include "platform/linux/LinuxPermissionsChannel.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace varnel;

namespace {

void waitFor(const QFuture<void>& f) {
    while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void report(const char* name, const std::vector<double>& ms) {
    std::printf("%-16s n=%zu p50=%.2fms p99=%.2fms\n", name, ms.size(), bench::percentile(ms, 0.5),
                bench::percentile(ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int polls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    AppLog::setDebugPrintFunction([](const QString&) {});
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "PULSE_SERVER is not set: run under tests/fixtures/pulse/with-pulse.sh\n");
        return 2;
    }

    PermissionsHandler handler;
    handler.install(QString::fromLatin1(LinuxPermissionsChannel::kChannelName));
    QTemporaryDir dir;
    OnboardingController::Services s;
    s.prefs = std::make_shared<PreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    s.permissions = std::make_shared<LinuxPermissionsChannel>();
    OnboardingController controller(std::move(s));
    waitFor(controller.pollPermissions());  // warm-up
    if (controller.microphoneStatus() != PermissionStatus::granted) {
        std::fprintf(stderr, "the PulseAudio fixture gave no microphone (%s)\n", qPrintable(enumName(controller.microphoneStatus())));
        return 2;
    }
    report("pollPermissions", bench::timesMs(polls, [&] { waitFor(controller.pollPermissions()); }));
    report("pactl info", bench::timesMs(polls, [] {
               QProcess pactl;
               pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
               pactl.waitForFinished(10000);
           }));
    return 0;
}
