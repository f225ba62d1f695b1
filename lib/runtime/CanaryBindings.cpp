/*
 * Loads the canary library and binds its exports to the function pointers during construction.
 */
#include "runtime/CanaryBindings.h"

#include "core/AppLog.h"
#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

namespace varnel {

CanaryBindings::CanaryBindings(FfiLoader& loader) {
    library = loader.loadCanary();
    // The binder needs the handle, so the library is loaded first.
    SymbolBinder b(loader, library);
    b.required(init, "wrapper_canary_init");
    b.required(process, "wrapper_canary_process");
    b.required(freeString, "wrapper_canary_free_string");
    b.required(free, "wrapper_canary_free");
    AppLog::debugPrint(QStringLiteral("[CanaryBindings] загружены"));
}

}  // namespace varnel
