/*
 * Answers permission questions by examining the machine afresh on each call. A request is matched
 * by method name to a microphone or accessibility check, which yields a pair of status and gap:
 * the check and request methods answer the first half, the explain methods the second. Slow probes
 * run on worker threads, and the continuations are bound to the application object, so answers
 * arrive on its thread. Copies of the handler share one set of options, so callbacks still pending
 * don't depend on the object that started them.
 */
#include "PermissionsHandler.h"

#include "DisplayExtensions.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "core/startup/CoTask.h"
#include "platform/HotkeyPort.h"
#include "platform/MethodChannel.h"
#include "platform/linux/LinuxInputAccess.h"

#include <QCoreApplication>
#include <QPromise>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

namespace varnel {

namespace {
void printPermissionsHandler(const QString& line) { AppLog::debugPrint(QStringLiteral("[permissions] ") + line); }

// The application object must exist before this is called, since it is the context that brings the
// continuation back to its thread.
QFuture<QVariant> asVariant(QFuture<QString> f) {
    return f.then(QCoreApplication::instance(), [](const QString& s) { return QVariant(s); });
}

using Finding = PermissionsHandler::Finding;

QString statusOf(bool granted) { return granted ? QStringLiteral("granted") : QStringLiteral("denied"); }

// A coroutine: session and port are taken by value so that they outlive the caller while a check
// is awaited. Only the first gap found is reported, so a user who fixes one may then be told of
// the next.
CoResult<Finding> examineAccessibility(PermissionsHandler::Session session, std::shared_ptr<HotkeyPort> port) {
    if (session.isX11()) {
        // Stays false without a port, when the check throws and for any status but granted; all
        // three end as noXInput2.
        bool xinput2 = false;
        if (port) {
            try {
                QFuture<HotkeyPermissionStatus> status = port->checkPermissionStatus();
                xinput2 = (co_await status) == HotkeyPermissionStatus::granted;
            } catch (...) {
                printPermissionsHandler(QStringLiteral("hotkey port status failed: ") + currentErrorText());
            }
        }
        if (!xinput2) co_return Finding{statusOf(false), PermissionGap::noXInput2};
        // The worker gets its own copy of the display name and so shares nothing with the
        // coroutine.
        const QByteArray display = session.display;
        QFuture<bool> xtest = QtConcurrent::run([display] { return DisplayExtensions::hasXTest(display); });
        if (!(co_await xtest)) co_return Finding{statusOf(false), PermissionGap::noXTest};
        co_return Finding{statusOf(true), PermissionGap::none};
    }
    if (session.isWayland()) {
        // The desktop's own shortcuts (the portal) need no keyboard device.
        if (port && port->implementationName() == QLatin1String("PortalHotkey")) {
            try {
                QFuture<HotkeyPermissionStatus> status = port->checkPermissionStatus();
                if ((co_await status) == HotkeyPermissionStatus::granted) co_return Finding{statusOf(true), PermissionGap::none};
            } catch (...) {
                printPermissionsHandler(QStringLiteral("hotkey port status failed: ") + currentErrorText());
            }
        }
        // Lives in the coroutine's frame, so it stays valid until the gap has been awaited.
        LinuxInputAccess access(QStringLiteral("/dev/uinput"), session.inputDir);
        QFuture<PermissionGap> gap = access.keyboardGap();
        const PermissionGap found = co_await gap;
        co_return Finding{statusOf(found == PermissionGap::none), found};
    }
    // Reached with neither a display nor Wayland, for instance when the type is "tty", or when it
    // is "x11" but DISPLAY is empty.
    co_return Finding{statusOf(false), PermissionGap::noSession};
}
}  // namespace

// Unset variables read as empty strings, which is what isWayland and isX11 test for. inputDir
// stays empty, which selects the default directory.
PermissionsHandler::Session PermissionsHandler::Session::fromEnvironment() {
    Session s;
    s.type = qEnvironmentVariable("XDG_SESSION_TYPE");
    s.display = qgetenv("DISPLAY");
    s.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    return s;
}

PermissionsHandler::PermissionsHandler() : PermissionsHandler(Options()) {}

PermissionsHandler::PermissionsHandler(Options options) : options_(std::make_shared<Options>(std::move(options))) {}

// The lambda holds a copy of the handler, so the channel keeps answering after this object is
// gone. It is mutable because handle isn't const.
void PermissionsHandler::install(const QString& channelName) {
    MethodChannel::setPlatformHandler(channelName, [self = *this](const QString& method, const QVariant& arguments) mutable {
        return self.handle(method, arguments);
    });
}

// The probe options are copied before the worker starts. The last step changes nothing in the
// finding; it only moves the answer from the worker back to the application's thread.
QFuture<Finding> PermissionsHandler::microphoneFinding() {
    const MicrophoneProbe::Options probe = options_->microphone;
    return QtConcurrent::run([probe] {
               const MicrophoneProbe::Finding f = MicrophoneProbe::examine(probe);
               return Finding{f.status, f.gap};
           })
        .then(QCoreApplication::instance(), [](const Finding& f) { return f; });
}

QFuture<Finding> PermissionsHandler::accessibilityFinding() {
    std::shared_ptr<HotkeyPort> port;
    // When this option is set its answer is final: a null port from it doesn't lead to the
    // registered one but counts as no port.
    if (options_->hotkeyPort) port = options_->hotkeyPort();
    else if (ServiceLocator::isRegistered<HotkeyPort>()) port = ServiceLocator::get<HotkeyPort>();
    const Session session = options_->session ? options_->session() : Session::fromEnvironment();
    return examineAccessibility(session, std::move(port)).future();
}

// The method name only shapes the log line; a check and a request run the same probe.
QFuture<QString> PermissionsHandler::microphone(const QString& method) {
    return microphoneFinding().then(QCoreApplication::instance(), [method](const Finding& f) {
        printPermissionsHandler(method + (method == QLatin1String("checkMicrophone") ? QStringLiteral(" → ") : QStringLiteral(" result → ")) +
                                f.first);
        return f.first;
    });
}

QFuture<QString> PermissionsHandler::accessibility() {
    return accessibilityFinding().then(QCoreApplication::instance(), [](const Finding& f) { return f.first; });
}

// The arguments are ignored. Each branch returns a future, so a caller treats quick and slow
// answers alike.
QFuture<QVariant> PermissionsHandler::handle(const QString& method, const QVariant&) {
    if (method == QLatin1String("checkMicrophone")) return asVariant(microphone(method));
    if (method == QLatin1String("requestMicrophone")) {
        printPermissionsHandler(QStringLiteral("requestMicrophone → системного запроса нет, отвечаю проверкой устройства"));
        return asVariant(microphone(method));
    }
    if (method == QLatin1String("checkAccessibility")) {
        return asVariant(accessibility().then(QCoreApplication::instance(), [](const QString& s) {
            printPermissionsHandler(QStringLiteral("checkAccessibility → ") + s);
            return s;
        }));
    }
    if (method == QLatin1String("explainMicrophone") || method == QLatin1String("explainAccessibility")) {
        QFuture<Finding> finding = method == QLatin1String("explainMicrophone") ? microphoneFinding() : accessibilityFinding();
        return finding.then(QCoreApplication::instance(), [method](const Finding& f) {
            printPermissionsHandler(method + QStringLiteral(" → ") + enumName(f.second));
            return QVariant(enumName(f.second));
        });
    }
    if (method == QLatin1String("requestAccessibility")) {
        printPermissionsHandler(QStringLiteral("requestAccessibility → системного запроса нет, проверка через 0.25 с"));
        // QPromise can't be copied, so the timer's lambda and the continuation share one through a
        // pointer. The future is handed out now and gets its result after the delay and the check
        // that follows it.
        auto promise = std::make_shared<QPromise<QVariant>>();
        promise->start();
        QFuture<QVariant> answer = promise->future();
        // The copy keeps the options alive until the timer fires, even if this handler is
        // destroyed first.
        PermissionsHandler self = *this;
        QTimer::singleShot(options_->requestAccessibilityDelayMs, QCoreApplication::instance(), [self, promise]() mutable {
            self.accessibility().then(QCoreApplication::instance(), [promise](const QString& s) {
                printPermissionsHandler(QStringLiteral("requestAccessibility result → ") + s);
                promise->addResult(QVariant(s));
                promise->finish();
            });
        });
        return answer;
    }
    if (method == QLatin1String("openSettingsMicrophone")) {
        // The sound settings of the desktop: the PulseAudio volume control
        // speaks to PulseAudio and to PipeWire's pulse server alike.
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
        // Without the program on PATH nothing is started and the answer is false. True means that
        // the process was launched, not that its window appeared.
        const bool opened = !program.isEmpty() && QProcess::startDetached(program, {});
        printPermissionsHandler(QStringLiteral("open Settings Microphone → opened=") +
                                (opened ? QStringLiteral("true") : QStringLiteral("false")));
        return readyFuture(QVariant(opened));
    }
    if (method == QLatin1String("openSettingsAccessibility")) {
        printPermissionsHandler(QStringLiteral("open Settings Accessibility → opened=false"));
        return readyFuture(QVariant(false));
    }
    return MethodChannel::notImplemented();
}

}  // namespace varnel
