/*
 * Keeps the fixed table of language models and looks rows up by type or by file name, scanning it
 * from the top. Both lookups go through the one table, so a new model needs just a row there; an
 * unknown type throws, while an unknown file name gives none.
 */
#include "runtime/LlmModelRegistry.h"

#include "core/Errors.h"

namespace varnel {

using namespace Qt::StringLiterals;

const QList<LlmModelSpec>& LlmModelRegistry::all() {
    using T = LlmModelType;
    using C = LlmCategory;
    using DP = DeviceProfile;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Values bind by position: in the Qwen3 4B Q8 row 4.3 is sizeGb, 5120 minVramMb and
    // 12288 minUnifiedMemoryMb, and swapping two integers would still compile.
    static const QList<LlmModelSpec> rows = {
        {T::qwen3_8b_q8, u"Qwen3-8B-Q8_0.gguf"_s, u"Qwen3 8B Q8"_s, u"Qwen3 8B (Q8_0)"_s, 8.7, 10240, 24576, C::flagship, true,
         u"Альтернатива: максимум качества (Q8), требует ≥10 GB VRAM или ≥24 GB unified memory"_s, SpeedClass::slow, {DP::highEnd}},
        {T::qwen3_8b_q4, u"Qwen3-8B-Q4_K_M.gguf"_s, u"Qwen3 8B Q4"_s, u"Qwen3 8B (Q4_K_M)"_s, 4.7, 6144, 16384, C::flagship, true,
         u"Альтернатива: качество 8B при меньшем размере (Q4), минимум 6 GB VRAM или 16 GB unified"_s, SpeedClass::slow,
         {DP::highEnd}},
        {T::qwen3_4b_q8, u"Qwen3-4B-Q8_0.gguf"_s, u"Qwen3 4B Q8"_s, u"Qwen3 4B (Q8_0)"_s, 4.3, 5120, 12288, C::balanced, true,
         u"Альтернатива: 4B с лучшим качеством (Q8), минимум 5 GB VRAM или 12 GB unified"_s, SpeedClass::medium, {DP::midRange}},
        {T::qwen3_4b_q4, u"Qwen3-4B-Q4_K_M.gguf"_s, u"Qwen3 4B Q4"_s, u"Qwen3 4B (Q4_K_M)"_s, 2.4, 3072, 8192, C::balanced, true,
         u"Альтернатива: компактнее Qwen3-8B, минимум 3 GB VRAM или 8 GB unified"_s, SpeedClass::fast,
         {DP::lowEnd, DP::midRange}},
        {T::gemma3_4b, u"gemma-3-4b-it-q4_k_m.gguf"_s, u"Gemma 3 4B"_s, u"Gemma 3 4B Instruct (Q4_K_M)"_s, 2.5, 0, 0, C::compact,
         true, u"Альтернатива: компактная модель для CPU inference (без GPU)"_s, SpeedClass::fast, {DP::lowEnd}},
    };
    return rows;
}

LlmModelSpec LlmModelRegistry::get(LlmModelType type) {
    for (const LlmModelSpec& spec : all()) {
        if (spec.type == type) return spec;
    }
    // Reached when LlmModelType gains a value but the table gains no row for it.
    throw StateError(u"[LlmModelRegistry] "_s + enumTextForm(type) + u" не зарегистрирован — добавьте в Map.all"_s);
}

std::optional<LlmModelType> LlmModelRegistry::typeOfFile(const QString& fileName) {
    const QString lower = fileName.toLower();
    for (const LlmModelSpec& spec : all()) {
        // The whole text is compared, so a path with folders in front of the name finds nothing.
        if (spec.fileName.toLower() == lower) return spec.type;
    }
    return std::nullopt;
}

}  // namespace varnel
