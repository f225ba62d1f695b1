/*
 * Loads the engine library through the loader and binds each function pointer of the class to its
 * export by name.
 */
#include "runtime/MlxEngineBindings.h"

#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

namespace varnel {

MlxEngineBindings::MlxEngineBindings(FfiLoader& loader) {
    library = loader.loadMlx();
    // The binder works on the loaded handle, so the load has to come first.
    SymbolBinder b(loader, library);
    b.required(init, "wrapper_mlx_init");
    b.required(free, "wrapper_mlx_free");
    b.required(freeText, "wrapper_mlx_free_text");
    b.required(decodeGreedy, "wrapper_mlx_decode_greedy");
    b.required(initStream, "wrapper_mlx_init_stream");
    b.required(freeStream, "wrapper_mlx_free_stream");
    b.required(pushAudio, "wrapper_mlx_push_audio");
    b.required(resetStream, "wrapper_mlx_reset_stream");
    b.required(reset, "wrapper_mlx_reset");
    available = true;
}

}  // namespace varnel
