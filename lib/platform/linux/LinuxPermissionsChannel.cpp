/*
 * Maps replies of the permissions channel to enum values and logs the outcome of each call. The
 * public operations only pass their method name to queryStatus, queryGap or open; the first two
 * share queryText, which checks the reply's type, parses it and prints the result. An exception
 * from the call or from the parsing ends in printChannelFailure, and the caller receives the
 * fallback value instead of a failed future.
 */
#include "platform/linux/LinuxPermissionsChannel.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "platform/MissingPluginException.h"
#include "platform/PlatformException.h"

#include <QCoreApplication>

namespace varnel {

namespace {
const QString kPrefix = QStringLiteral("[permissions/linux] ");

void printPermissionsChannel(const QString& line) { AppLog::debugPrint(kPrefix + line); }

// The failure line of a call, by kind.
void printChannelFailure(const QString& method, std::exception_ptr error) {
    // Rethrowing is the way to learn the type behind an exception_ptr. The specific clauses stand
    // before std::exception, as the first match is taken.
    try {
        std::rethrow_exception(error);
    } catch (const PlatformException& e) {
        printPermissionsChannel(method + QStringLiteral(" failed: ") + e.code() + u' ' + e.errorMessage());
    } catch (const MissingPluginException& e) {
        printPermissionsChannel(method + QStringLiteral(": native handler not registered: ") + errorText(e));
    } catch (const std::exception& e) {
        printPermissionsChannel(method + QStringLiteral(": unexpected error: ") + errorText(e));
    } catch (...) {
        printPermissionsChannel(method + QStringLiteral(": unexpected error: ") + currentErrorText());
    }
}
// Invokes the method, expects a text answer (or none) and parses it; prints
// "<method> → <value> (raw=<answer>)", or the failure's line and gives the
// fallback.
template <typename E>
QFuture<E> queryText(MethodChannel& channel, const QString& method, E (*parse)(const QVariant&), E fallback) {
    // The channel is used only to start the call. The continuations capture the method name by
    // value, because the caller's string may be gone when the reply arrives.
    return channel.invokeMethod(method)
        .then(QCoreApplication::instance(),
              [method, parse](const QVariant& reply) {
                  // The type is checked before parsing because toString would also turn a bool or
                  // a number into text. The throw goes to the onFailed below, so a wrong type
                  // gives the fallback as well.
                  if (!reply.isNull() && reply.typeId() != QMetaType::QString) {
                      throw StateError(QStringLiteral("expected a String, got ") +
                                       QString::fromLatin1(reply.metaType().name()));
                  }
                  const E value = parse(reply);
                  // The raw part prints null for a missing answer, which tells it apart in the log
                  // from a shell that answered "unknown".
                  printPermissionsChannel(method + QStringLiteral(" → ") + enumTextForm(value) + QStringLiteral(" (raw=") +
                                          (reply.isNull() ? QStringLiteral("null") : reply.toString()) + u')');
                  return value;
              })
        .onFailed(QCoreApplication::instance(), [method, fallback] {
            // Inside onFailed the exception is still being handled, so current_exception can hand
            // it on for sorting.
            printChannelFailure(method, std::current_exception());
            return fallback;
        });
}
}  // namespace

LinuxPermissionsChannel::LinuxPermissionsChannel() : channel_(QString::fromLatin1(kChannelName)) {}

// Matching is exact: "granted" is accepted, while "Granted" falls through to the log line and
// gives unknown.
PermissionStatus LinuxPermissionsChannel::parseStatus(const QVariant& reply) {
    if (reply.isNull()) return PermissionStatus::unknown;
    const QString text = reply.toString();
    if (text == QLatin1String("notDetermined")) return PermissionStatus::notDetermined;
    if (text == QLatin1String("granted")) return PermissionStatus::granted;
    if (text == QLatin1String("denied")) return PermissionStatus::denied;
    // Listed although the result equals the final fallback: without this line a regular "unknown"
    // answer would be logged as an unexpected value.
    if (text == QLatin1String("unknown")) return PermissionStatus::unknown;
    printPermissionsChannel(QStringLiteral("_parseStatus: unexpected raw value \"") + text + u'"');
    return PermissionStatus::unknown;
}

QFuture<PermissionStatus> LinuxPermissionsChannel::queryStatus(const QString& method) {
    return queryText(channel_, method, &parseStatus, PermissionStatus::unknown);
}

// The result none also stands for a missing, unrecognised or failed answer, so it does not prove
// that the shell found no gap.
PermissionGap LinuxPermissionsChannel::parseGap(const QVariant& reply) {
    if (reply.isNull()) return PermissionGap::none;
    const QString text = reply.toString();
    if (const auto gap = enumFromName<PermissionGap>(text)) return *gap;
    printPermissionsChannel(QStringLiteral("_parseGap: unexpected raw value \"") + text + u'"');
    return PermissionGap::none;
}

QFuture<PermissionGap> LinuxPermissionsChannel::queryGap(const QString& method) {
    return queryText(channel_, method, &parseGap, PermissionGap::none);
}

QFuture<bool> LinuxPermissionsChannel::open(const QString& method) {
    return channel_.invokeMethod(method)
        .then(QCoreApplication::instance(),
              [method](const QVariant& reply) {
                  // Only a reply of type bool with the value true counts as opened. Unlike
                  // queryText, another type is not an error here: the text "true" gives false and
                  // the ordinary result line.
                  const bool opened = reply.typeId() == QMetaType::Bool && reply.toBool();
                  printPermissionsChannel(method + QStringLiteral(" → opened=") +
                                          (opened ? QStringLiteral("true") : QStringLiteral("false")));
                  return opened;
              })
        .onFailed(QCoreApplication::instance(), [method] {
            printChannelFailure(method, std::current_exception());
            return false;
        });
}

// The strings below are the method names sent over the channel, so they must match what the
// shell's handler expects. The request calls return a status just as the check calls do.
QFuture<PermissionStatus> LinuxPermissionsChannel::checkMicrophone() { return queryStatus(QStringLiteral("checkMicrophone")); }
QFuture<PermissionStatus> LinuxPermissionsChannel::checkAccessibility() { return queryStatus(QStringLiteral("checkAccessibility")); }
QFuture<PermissionStatus> LinuxPermissionsChannel::requestMicrophone() { return queryStatus(QStringLiteral("requestMicrophone")); }
QFuture<PermissionStatus> LinuxPermissionsChannel::requestAccessibility() { return queryStatus(QStringLiteral("requestAccessibility")); }
QFuture<PermissionGap> LinuxPermissionsChannel::explainMicrophone() { return queryGap(QStringLiteral("explainMicrophone")); }
QFuture<PermissionGap> LinuxPermissionsChannel::explainAccessibility() { return queryGap(QStringLiteral("explainAccessibility")); }
QFuture<bool> LinuxPermissionsChannel::openSettingsMicrophone() { return open(QStringLiteral("openSettingsMicrophone")); }
QFuture<bool> LinuxPermissionsChannel::openSettingsAccessibility() { return open(QStringLiteral("openSettingsAccessibility")); }

}  // namespace varnel
