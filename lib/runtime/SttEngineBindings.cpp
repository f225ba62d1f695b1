#include "runtime/SttEngineBindings.h"

#include "core/Errors.h"
#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"

namespace varnel {

SttEngineBindings::SttEngineBindings(FfiLoader& loader) {
    NativeHandle h = loader.loadSttEngine();
    SymbolBinder b(loader, h);
    b.required(init, "wrapper_stt_init");
    b.required(vad, "wrapper_stt_vad");
    b.required(vadInit, "wrapper_stt_vad_init");
    b.required(decodeGreedy, "wrapper_stt_decode_greedy");
    b.required(decodeBeam, "wrapper_stt_decode_beam");
    b.required(reset, "wrapper_stt_reset");
    b.required(freeText, "wrapper_stt_free_text");
    b.required(free, "wrapper_stt_free");
    b.required(setMelStats, "wrapper_stt_set_mel_stats");
    b.required(resetMelStats, "wrapper_stt_reset_mel_stats");
    b.required(getCustomMelStatsActive, "wrapper_stt_get_custom_mel_stats_active");
    b.required(pushAudio, "wrapper_stt_push_audio");
    b.required(resetStream, "wrapper_stt_reset_stream");
    b.group(std::pair{&initStream, "wrapper_stt_init_stream"}, std::pair{&freeStream, "wrapper_stt_free_stream"},
            std::pair{&decodeGreedyWithStream, "wrapper_stt_decode_greedy_with_stream"});
    library_ = h;
}

std::shared_ptr<SttEngineBindings> SttEngineBindings::unbound() {
    return std::shared_ptr<SttEngineBindings>(new SttEngineBindings());
}

NativeHandle SttEngineBindings::library() const {
    if (!library_) {
        throw StateError(QStringLiteral(
            "SttEngineBindings недоступен: libkestrel не загружена. Проверьте наличие библиотеки и libonnxruntime."));
    }
    return library_;
}

}  // namespace varnel
