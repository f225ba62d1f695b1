/*
 * Each setEnabled() call emits changed(), even when the flag already has that value.
 */
#include "standins/StandinLlmCoordinator.h"

#include "core/Async.h"

namespace varnel {

QFuture<void> StandinLlmCoordinator::setEnabled(bool on, bool) {
    enabled = on;
    Q_EMIT changed();
    return readyFuture();
}

QFuture<void> StandinLlmCoordinator::dispose() { return readyFuture(); }

}  // namespace varnel
