/*
 * Turns calls on the permissions channel into answers found by probing the Linux system. install()
 * registers one handler that holds two probe functions; a check or a request runs the matching
 * probe on a worker thread and passes its text on as the result. The built-in probes keep no
 * state, so each call looks at the system afresh.
 */
#include "standins/StandinPermissionsHandler.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "platform/MethodChannel.h"
#include "platform/linux/LinuxPermissionsChannel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrent>

#include <X11/Xlib.h>
#include <unistd.h>

namespace varnel {

// A line ending in "playback 1 : capture 1" counts, one with only "playback 1" does not.
bool StandinPermissionsHandler::alsaHasCapture(const QString& pcmText) {
    for (const QString& line : pcmText.split(u'\n')) {
        if (line.contains(QStringLiteral("capture"))) return true;
    }
    return false;
}

bool StandinPermissionsHandler::pulseHasSource(const QString& shortSources) {
    for (const QString& line : shortSources.split(u'\n')) {
        const QStringList cols = line.split(u'\t');
        // The second column is the source's name: "alsa_input.x" counts, "alsa_output.x.monitor"
        // does not. The size test also skips the empty piece after the last line break.
        if (cols.size() >= 2 && !cols.at(1).endsWith(QStringLiteral(".monitor"))) return true;
    }
    return false;
}

QString StandinPermissionsHandler::probeMicrophone() {
    if (!QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
        // A timeout, a bad exit or a list without a real source is not yet a denial; the ALSA text
        // below is still tried.
        if (p.waitForFinished(2000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
            pulseHasSource(QString::fromUtf8(p.readAllStandardOutput()))) {
            return QStringLiteral("granted");
        }
        // True after the 2 s wait ran out, not when the program failed to start. It is killed and
        // given up to 500 ms to end before p is destroyed.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(500);
        }
    }
    QFile pcm(QStringLiteral("/proc/asound/pcm"));
    if (pcm.open(QIODevice::ReadOnly) && alsaHasCapture(QString::fromUtf8(pcm.readAll()))) {
        return QStringLiteral("granted");
    }
    return QStringLiteral("denied");
}

QString StandinPermissionsHandler::probeAccessibility() {
    // The System filter is needed because event nodes are device files, which a filter for plain
    // files would leave out.
    const QStringList events = QDir(QStringLiteral("/dev/input")).entryList({QStringLiteral("event*")}, QDir::System);
    for (const QString& e : events) {
        // One readable device is enough, and the display is then not tried.
        if (::access(("/dev/input/" + e).toLocal8Bit().constData(), R_OK) == 0) return QStringLiteral("granted");
    }
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Only the accepted connection matters, so it is closed at once; a null result means the
        // server could not be reached.
        if (Display* dpy = XOpenDisplay(nullptr)) {
            XCloseDisplay(dpy);
            return QStringLiteral("granted");
        }
    }
    return QStringLiteral("denied");
}

void StandinPermissionsHandler::install() { install(Answers{&probeMicrophone, &probeAccessibility}); }

void StandinPermissionsHandler::install(Answers answers) {
    MethodChannel::setPlatformHandler(
        QString::fromLatin1(LinuxPermissionsChannel::kChannelName),
        [answers](const QString& method, const QVariant&) -> QFuture<QVariant> {
            // The probes run programs and open the display: off the main loop.
            auto ask = [](std::function<QString()> probe) -> QFuture<QVariant> {
                // An empty function in Answers gives "unknown" without starting a worker.
                if (!probe) return readyFuture(QVariant(QStringLiteral("unknown")));
                // The probe is captured by value because the worker may still run after ask() has
                // returned.
                return QtConcurrent::run([probe] { return QVariant(probe()); });
            };
            if (method == QLatin1String("checkMicrophone") || method == QLatin1String("requestMicrophone")) {
                return ask(answers.microphone);
            }
            if (method == QLatin1String("checkAccessibility") || method == QLatin1String("requestAccessibility")) {
                return ask(answers.accessibility);
            }
            if (method == QLatin1String("openSettingsMicrophone") || method == QLatin1String("openSettingsAccessibility")) {
                AppLog::debugPrint(QStringLiteral("[permissions] ") + method +
                                   QStringLiteral(": на Linux права выдаются в настройках окружения"));
                return readyFuture(QVariant());
            }
            // An unknown method gives a failed future, so the caller can tell it from the empty
            // result of the settings openers.
            return failedFuture<QVariant>(std::make_exception_ptr(
                std::runtime_error("unknown permissions method " + method.toStdString())));
        });
}

}  // namespace varnel
