/*
 * Initialization has nothing to set up and returns through readyFuture.
 */
#include "standins/StandinHotkey.h"

#include "core/Async.h"

namespace varnel {

QFuture<void> StandinHotkey::initialize() { return readyFuture(); }

}  // namespace varnel
