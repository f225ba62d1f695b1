/*
 * Carries method calls between App and the platform side through two process-wide handler tables,
 * one for each direction, keyed by channel name. Both directions go through dispatch, which checks
 * and normalises the arguments, queues the call on the application object and returns a future at
 * once. The queued step finds the handler, waits for its answer, then checks and normalises the
 * reply before completing that future. Failures reach the caller as exceptions stored in the
 * future. Delivery needs a QCoreApplication with a running event loop.
 */
#include "platform/MethodChannel.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "platform/MissingPluginException.h"
#include "platform/PlatformException.h"

#include <QCoreApplication>
#include <QPromise>
#include <map>
#include <memory>

namespace varnel {

namespace {
struct Endpoints {
    std::map<QString, MethodChannel::Handler> platform;  // answers App's calls
    std::map<QString, MethodChannel::Handler> app;       // answers the platform's calls
};
// Created on first use, so registration does not depend on the order of static initialisation. The
// tables have no lock.
Endpoints& endpoints() {
    static Endpoints e;
    return e;
}

// Marks a handler's "not implemented" answer until the channel names it.
struct NotImplemented {};

// The value as the codec delivers it: integers of every width as 64-bit.
QVariant normalised(const QVariant& v) {
    // Works down through lists and maps: a list of int 7 and a map holding short 3 comes back with
    // both as 64-bit integers. A QStringList becomes a QVariantList, so receivers meet a single
    // list type.
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong: return QVariant(v.toLongLong());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& item : v.toList()) out << normalised(item);
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = v.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it) out.insert(it.key(), normalised(it.value()));
        return out;
    }
    default: return v;
    }
}

// Names the outermost type only: a list with an unsupported item inside is reported as
// QVariantList, not by the item's type.
QString typeNameOf(const QVariant& v) {
    const char* n = v.metaType().name();
    return n ? QString::fromLatin1(n) : QStringLiteral("unknown");
}

QString missingText(const QString& method, const QString& name) {
    return QStringLiteral("No implementation found for method ") + method + QStringLiteral(" on channel ") + name;
}

QFuture<QVariant> dispatch(bool toPlatform, const QString& name, const QString& method, const QVariant& arguments) {
    // Refused before anything is queued, so this future has already failed when the caller
    // receives it.
    if (!MethodChannel::isCodecValue(arguments)) {
        return failedFuture<QVariant>(std::make_exception_ptr(
            ArgumentError(QStringLiteral("Unsupported value for the standard codec: ") + typeNameOf(arguments))));
    }
    // QPromise can only be moved, while the lambdas below are copied. Shared ownership lets them
    // all complete the same promise and keeps it alive after this function returns.
    auto promise = std::make_shared<QPromise<QVariant>>();
    QFuture<QVariant> future = promise->future();
    promise->start();
    const QVariant args = normalised(arguments);
    auto fail = [promise](std::exception_ptr e) {
        promise->setException(e);
        promise->finish();
    };
    // Queued even when the caller is on the main thread, so no handler runs inside the caller's
    // stack.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [toPlatform, name, method, args, promise, fail] {
            // The handler in place when the call is delivered answers it.
            const auto& table = toPlatform ? endpoints().platform : endpoints().app;
            const auto it = table.find(name);
            // An empty handler left in the table counts as no handler, so setting one withdraws a
            // channel.
            if (it == table.end() || !it->second) {
                fail(std::make_exception_ptr(MissingPluginException(missingText(method, name))));
                return;
            }
            QFuture<QVariant> answer;
            try {
                // A copy, because the handler may replace its own table entry while it runs, which
                // would destroy the function being executed.
                const MethodChannel::Handler handler = it->second;
                answer = handler(method, args);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            // The continuation takes the future rather than its value, so it also runs after a
            // failure; result() then rethrows the handler's exception into the catch blocks below.
            answer.then(QCoreApplication::instance(), [promise, fail, method, name](QFuture<QVariant> done) {
                try {
                    const QVariant reply = done.result();
                    if (!MethodChannel::isCodecValue(reply)) {
                        throw ArgumentError(QStringLiteral("Unsupported value for the standard codec: ") + typeNameOf(reply));
                    }
                    promise->addResult(normalised(reply));
                    promise->finish();
                } catch (const NotImplemented&) {
                    // The marker carries no names, so the captured method and channel supply the
                    // same text as for a channel without a handler.
                    fail(std::make_exception_ptr(MissingPluginException(missingText(method, name))));
                } catch (...) {
                    fail(std::current_exception());
                }
            });
        },
        Qt::QueuedConnection);
    return future;
}
}  // namespace

MethodChannel::MethodChannel(QString name) : name_(std::move(name)) {}

QFuture<QVariant> MethodChannel::invokeMethod(const QString& method, const QVariant& arguments) const {
    return dispatch(true, name_, method, arguments);
}

void MethodChannel::setMethodCallHandler(Handler handler) { endpoints().app[name_] = std::move(handler); }

void MethodChannel::setPlatformHandler(const QString& name, Handler handler) {
    endpoints().platform[name] = std::move(handler);
}

bool MethodChannel::hasPlatformHandler(const QString& name) {
    const auto it = endpoints().platform.find(name);
    return it != endpoints().platform.end() && it->second;
}

QFuture<QVariant> MethodChannel::invokeFromPlatform(const QString& name, const QString& method,
                                                    const QVariant& arguments) {
    return dispatch(false, name, method, arguments);
}

QFuture<QVariant> MethodChannel::error(const QString& code, const QString& message) {
    return failedFuture<QVariant>(std::make_exception_ptr(PlatformException(code, message)));
}

QFuture<QVariant> MethodChannel::notImplemented() {
    // The marker type is private to this source, and dispatch turns it into
    // MissingPluginException.
    return failedFuture<QVariant>(std::make_exception_ptr(NotImplemented{}));
}

bool MethodChannel::isCodecValue(const QVariant& v) {
    // Tested before the type, so a null variant passes whatever type it was declared with.
    if (!v.isValid() || v.isNull()) return true;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray: return true;
    case QMetaType::QVariantList: {
        for (const QVariant& item : v.toList()) {
            if (!isCodecValue(item)) return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isCodecValue(it.value())) return false;
        }
        return true;
    }
    // Float and unsigned 64-bit integers are not listed above, so they end here, and one such item
    // makes its whole list or map fail.
    default: return false;
    }
}

}  // namespace varnel
