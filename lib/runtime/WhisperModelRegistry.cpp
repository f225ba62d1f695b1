/*
 * Holds the fixed table of speech models and answers lookups over it by type or by short id. The
 * table is built once, on the first call of all(), and both lookups scan it from the top, so a
 * repeated key would resolve to the earlier row. get() throws for a type without a row, while
 * byShortId() returns an empty result for a text it does not know. Neither lookup looks at the
 * enabled flag, so a disabled row would still be found.
 */
#include "runtime/WhisperModelRegistry.h"

#include "core/Errors.h"

namespace varnel {

using namespace Qt::StringLiterals;

// The rows live in a function-local static, so the first caller pays for building them, C++ makes
// that first build thread-safe, and the returned reference stays valid until static destruction.
const QList<WhisperModelSpec>& WhisperModelRegistry::all() {
    using W = WhisperModelType;
    // Values are matched to the fields of WhisperModelSpec by position: type, file name, short id,
    // name, display name, size, enabled, description, rank. Several neighbours are strings, so two
    // swapped values still compile. Row order is not rank order: base stands first with rank 70,
    // while rank 10 belongs to the seventh row. Rows with nullopt carry no rank.
    static const QList<WhisperModelSpec> rows = {
        {W::base, u"ggml-base.bin"_s, u"base"_s, u"Whisper Base"_s, u"Whisper Base (multilingual)"_s, 0.141, true,
         u"Самая лёгкая альтернатива Small — для очень слабого железа"_s, 70},
        {W::small, u"ggml-small.bin"_s, u"small"_s, u"Whisper Small"_s, u"Whisper Small (multilingual)"_s, 0.466, true,
         u"Универсальный baseline — мультиязык, быстро на CPU/GPU"_s, 60},
        {W::medium, u"ggml-medium.bin"_s, u"medium"_s, u"Whisper Medium"_s, u"Whisper Medium (multilingual)"_s, 1.43, true,
         u"Средний multilingual baseline — точнее Small, тяжелее"_s, 50},
        {W::largeV3Turbo, u"ggml-large-v3-turbo.bin"_s, u"large-v3-turbo"_s, u"Whisper Large-v3 Turbo"_s,
         u"Whisper Large-v3 Turbo (multilingual)"_s, 1.6, true, u"Лучшее качество для general-purpose, оптимально на GPU"_s, 20},
        {W::largeV3TurboQ8, u"ggml-large-v3-turbo-q8_0.bin"_s, u"large-v3-turbo-q8_0"_s, u"Whisper Large-v3 Turbo Q8"_s,
         u"Whisper Large-v3 Turbo Q8_0 (multilingual, quantized)"_s, 0.81, true,
         u"Turbo-качество при ~2× меньшем размере — для mid-end/CPU"_s, 30},
        {W::largeV3, u"ggml-large-v3.bin"_s, u"large-v3"_s, u"Whisper Large-v3"_s, u"Whisper Large-v3 (multilingual, full)"_s,
         2.88, true, u"Максимальное качество multilingual — тяжёлый, для high-end"_s, 40},
        {W::zedoravuTurbo, u"ggml-zedoravu-turbo.bin"_s, u"zedoravu-turbo"_s, u"Whisper Zedoravu Turbo"_s,
         u"Whisper Zedoravu Turbo (rivel04, RU fine-tune)"_s, 0.548, true,
         u"RU fine-tune от large-v3-turbo — лучшее качество на русском"_s, 10},
        {W::zedoravuLargeV3, u"ggml-zedoravu-large-v3.bin"_s, u"zedoravu-large-v3"_s, u"Whisper Zedoravu Large-v3"_s,
         u"Whisper Zedoravu Large-v3 (rivel04, RU long-form)"_s, 1.5, true, u"RU long-form (лекции/интервью), максимум качества"_s,
         std::nullopt},
        {W::zedoravuLargeV3Q5, u"ggml-zedoravu-large-v3-q5.bin"_s, u"zedoravu-large-v3-q5"_s, u"Whisper Zedoravu Large-v3 Q5"_s,
         u"Whisper Zedoravu Large-v3 Q5 (rivel04, RU long-form, лёгкая)"_s, 1.1, true,
         u"RU long-form Q5_0 — легче для слабого/среднего железа"_s, std::nullopt},
        {W::breezeAsr25, u"ggml-breeze-asr-25.bin"_s, u"breeze-asr-25"_s, u"Breeze-ASR-25"_s,
         u"Breeze-ASR-25 (MediaTek Research, zh/en code-switching)"_s, 2.88, true,
         u"Специализация под мандаринский/английский code-switching — без поддержки русского"_s, 80},
        // The models this build ships.
        {W::baseQ8, u"ggml-base-q8_0.bin"_s, u"base-q8_0"_s, u"Whisper Base Q8"_s,
         u"Whisper Base Q8_0 (multilingual, quantized, bundled)"_s, 0.078, true,
         u"Встроенная Base при ~2× меньшем размере — быстрее на CPU"_s, std::nullopt},
        {W::tinyEn, u"ggml-tiny.en.bin"_s, u"tiny.en"_s, u"Whisper Tiny.en"_s, u"Whisper Tiny.en (English, bundled)"_s, 0.074,
         true, u"Встроенная английская модель — самая быстрая"_s, std::nullopt},
        {W::tinyEnQ8, u"ggml-tiny.en-q8_0.bin"_s, u"tiny.en-q8_0"_s, u"Whisper Tiny.en Q8"_s,
         u"Whisper Tiny.en Q8_0 (English, quantized, bundled)"_s, 0.042, true,
         u"Встроенная английская Tiny при ~2× меньшем размере — для очень слабого железа"_s, std::nullopt},
    };
    return rows;
}

WhisperModelSpec WhisperModelRegistry::get(WhisperModelType type) {
    for (const WhisperModelSpec& spec : all()) {
        if (spec.type == type) return spec;
    }
    // A new enum value without a row compiles and fails only here, at run time. fileNameOf() goes
    // through get() and throws the same way.
    throw StateError(u"[WhisperModelRegistry] "_s + enumTextForm(type) + u" не зарегистрирован"_s);
}

std::optional<WhisperModelType> WhisperModelRegistry::byShortId(const QString& shortId) {
    for (const WhisperModelSpec& spec : all()) {
        // The comparison is case-sensitive: "base" gives W::base, "Base" gives nothing.
        if (spec.shortId == shortId) return spec.type;
    }
    return std::nullopt;
}

}  // namespace varnel
