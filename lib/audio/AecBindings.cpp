/*
 * Opens the echo canceller library and looks up its functions; both constructors end in the same
 * binding code, so neither leaves a function unbound.
 */
#include "audio/AecBindings.h"

#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

namespace varnel {

AecBindings::AecBindings(FfiLoader& loader) : AecBindings(loader, loader.loadAec()) {}

AecBindings::AecBindings(FfiLoader& loader, NativeHandle opened) : library(opened) {
    SymbolBinder b(loader, library);
    b.required(init, "wrapper_aec_init");
    b.required(process, "wrapper_aec_process");
    b.required(free, "wrapper_aec_free");
}

}  // namespace varnel
