#include "standins/StandinMasterPasswordService.h"

#include "core/Async.h"

namespace varnel {

QFuture<void> StandinMasterPasswordService::initialize() { return readyFuture(); }

}  // namespace varnel
