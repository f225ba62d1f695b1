/*
 * Frees a native engine context when its wrapper is destroyed and counts those frees process-wide.
 */
#include "stt/SharedRnntContext.h"

#include "runtime/SttEngineBindings.h"

#include <atomic>

namespace varnel {

namespace {
std::atomic<int> g_freed{0};
}

SharedRnntContext::SharedRnntContext(std::shared_ptr<SttEngineBindings> bindings, void* handle)
    : bindings_(std::move(bindings)), handle_(handle) {}

SharedRnntContext::~SharedRnntContext() {
    // A null handle or a missing free function is skipped and not counted.
    if (handle_ && bindings_ && bindings_->free) {
        bindings_->free(handle_);
        g_freed.fetch_add(1, std::memory_order_relaxed);
    }
}

int SharedRnntContext::freedCount() { return g_freed.load(std::memory_order_relaxed); }

}  // namespace varnel
