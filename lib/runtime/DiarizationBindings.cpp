/*
 * Takes an opened diarization library and looks up its functions by exported name, so a
 * constructed object has all its pointers set.
 */
#include "runtime/DiarizationBindings.h"

#include "core/AppLog.h"
#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

namespace varnel {

DiarizationBindings::DiarizationBindings(FfiLoader& loader) : DiarizationBindings(loader, loader.loadDiarization()) {}

DiarizationBindings::DiarizationBindings(FfiLoader& loader, NativeHandle opened) : library(opened) {
    SymbolBinder b(loader, library);
    // Each lookup throws on a missing symbol, which abandons the object before a caller could use
    // a half-filled one.
    b.required(init, "wrapper_diarization_init");
    b.required(process, "wrapper_diarization_process");
    b.required(freeString, "wrapper_diarization_free_string");
    b.required(free, "wrapper_diarization_free");
    AppLog::debugPrint(QStringLiteral("[DiarizationBindings] загружены"));
}

}  // namespace varnel
