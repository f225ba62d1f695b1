/*
 * Both calls start no work: each returns a future that has already failed with a StateError, so
 * callers see the refusal through their normal error path.
 */
#include "standins/StandinUpdateApplier.h"

#include "core/Async.h"
#include "core/Errors.h"

namespace varnel {

QFuture<void> StandinUpdateApplier::downloadAndInstall(const QString&, const QString&) {
    return failedFuture<void>(std::make_exception_ptr(StateError(QStringLiteral("updates are not available in this build"))));
}

QFuture<void> StandinUpdateApplier::relaunch() {
    return failedFuture<void>(std::make_exception_ptr(StateError(QStringLiteral("updates are not available in this build"))));
}

}  // namespace varnel
