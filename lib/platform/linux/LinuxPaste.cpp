/*
 * Turns calls to the shell into futures that end in a plain value instead of an exception. A
 * request goes out through channel_, its reply is mapped in a continuation on the application
 * object's thread, and an exception from the call or from the mapping lands in onFailed, which
 * prints one line and supplies the fallback value. boolAnswer and printPasteFailure hold the rules
 * these calls share.
 */
#include "platform/linux/LinuxPaste.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "platform/MissingPluginException.h"
#include "platform/PlatformException.h"

#include <QCoreApplication>

namespace varnel {

namespace {
void printPaste(const QString& line) { AppLog::debugPrint(QStringLiteral("[LinuxPaste] ") + line); }

// A non-null answer of another type than bool is a failure of the call.
std::optional<bool> boolAnswer(const QVariant& reply) {
    if (reply.isNull()) return std::nullopt;
    if (reply.typeId() != QMetaType::Bool) {
        // Thrown inside a continuation, this reaches the same onFailed handler as a failed call
        // and is printed under the "unexpected" text.
        throw StateError(QStringLiteral("expected a bool, got ") + QString::fromLatin1(reply.metaType().name()));
    }
    return reply.toBool();
}

// The three failure lines of a call: shell error, no handler, anything else.
struct FailureLines {
    QString platform;
    QString missing;
    QString other;
};

// Must run while an exception is being handled: the bare throw raises that exception again so the
// catch clauses can sort it, and without one it would end the program. The specific types come
// before std::exception because the first matching clause wins.
void printPasteFailure(const FailureLines& lines) {
    try {
        throw;
    } catch (const PlatformException& e) {
        printPaste(lines.platform + errorText(e));
    } catch (const MissingPluginException& e) {
        printPaste(lines.missing + errorText(e));
    } catch (const std::exception& e) {
        printPaste(lines.other + errorText(e));
    } catch (...) {
        printPaste(lines.other + currentErrorText());
    }
}
}  // namespace

LinuxPaste::LinuxPaste() : channel_(QString::fromLatin1(kChannelName)) {}

PasteCapabilities LinuxPaste::capabilities() const {
    PasteCapabilities c;
    c.methods = {PasteMethod::clipboardCtrlV, PasteMethod::direct, PasteMethod::externalScript,
                 PasteMethod::none,           PasteMethod::shiftInsert, PasteMethod::ctrlShiftV};
    c.supportsAutoSubmit = true;
    c.restoresClipboard = true;
    return c;
}

QFuture<bool> LinuxPaste::paste(const QString& text, const QVariantMap& options) {
    // The text goes into a copy of the options and is inserted last, so it replaces a "text" key
    // the options may already carry.
    QVariantMap request = options;
    request.insert(QStringLiteral("text"), text);
    // The reply's content is ignored here: a call that completes without an exception counts as
    // taken.
    return channel_.invokeMethod(QStringLiteral("finishRecordingAndPaste"), request)
        .then(QCoreApplication::instance(), [](const QVariant&) { return true; })
        .onFailed(QCoreApplication::instance(), [] {
            printPasteFailure({QStringLiteral("finishRecordingAndPaste error: "),
                          QStringLiteral("finishRecordingAndPaste MissingPlugin: "),
                          QStringLiteral("finishRecordingAndPaste unexpected: ")});
            return false;
        });
}

QFuture<PastePermissionStatus> LinuxPaste::checkAccessibilityPermission() {
    return channel_.invokeMethod(QStringLiteral("checkAccessibilityPermission"))
        .then(QCoreApplication::instance(),
              [](const QVariant& reply) {
                  const std::optional<bool> trusted = boolAnswer(reply);
                  // No answer stays apart from false, so a shell that cannot tell is not reported
                  // as a denial.
                  if (!trusted) return PastePermissionStatus::unknown;
                  return *trusted ? PastePermissionStatus::granted : PastePermissionStatus::denied;
              })
        .onFailed(QCoreApplication::instance(), [] {
            printPasteFailure({QStringLiteral("checkAccessibilityPermission PlatformException: "),
                          QStringLiteral("MissingPluginException (тестовая среда?): "),
                          QStringLiteral("checkAccessibilityPermission unexpected: ")});
            return PastePermissionStatus::unknown;
        });
}

QFuture<bool> LinuxPaste::openAccessibilitySettings() {
    // A null reply becomes false silently, while a reply of another type throws in boolAnswer and
    // becomes false with a printed line.
    return channel_.invokeMethod(QStringLiteral("openAccessibilitySettings"))
        .then(QCoreApplication::instance(), [](const QVariant& reply) { return boolAnswer(reply).value_or(false); })
        .onFailed(QCoreApplication::instance(), [] {
            printPasteFailure({QStringLiteral("openAccessibilitySettings error: "),
                          QStringLiteral("openAccessibilitySettings MissingPlugin: "),
                          QStringLiteral("openAccessibilitySettings unexpected: ")});
            return false;
        });
}

}  // namespace varnel
