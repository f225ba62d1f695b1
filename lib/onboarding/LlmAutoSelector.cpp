/*
 * Picks one language model as primary from the video memory size alone, then builds a sentence
 * explaining it from the GPU name, the memory and the catalogue row. recommend() asks the port for
 * the name and then for the memory, and passes them through primaryFor, primaryReason and rank.
 * The GPU name shapes the wording, not the choice.
 */
#include "onboarding/LlmAutoSelector.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "platform/GpuInfoPort.h"
#include "runtime/LlmModelRegistry.h"
#include "runtime/ModelCatalog.h"

#include <algorithm>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

const QString kTag = u"llm"_s;

// The bounds are lower limits: 4095 is lowEnd, 4096 midRange, 10240 highEnd. Zero or a negative
// size falls into lowEnd.
DeviceProfile profileFor(int vramMb) {
    if (vramMb < 4096) return DeviceProfile::lowEnd;
    if (vramMb < 10240) return DeviceProfile::midRange;
    return DeviceProfile::highEnd;
}

LlmModelType typeOfRow(const ModelCatalogEntry& row) {
    if (row.components.isEmpty()) throw StateError(u"[LlmAutoSelector] "_s + row.id + u": нет файлов"_s);
    const std::optional<LlmModelType> type = LlmModelRegistry::typeOfFile(row.components.first().fileName);
    if (!type) throw StateError(u"[LlmAutoSelector] "_s + row.id + u": файл "_s + row.components.first().fileName + u" не в реестре"_s);
    return *type;
}

QString gigabytes(double mb) { return formatFixed(mb / 1024.0, 0); }

}  // namespace

LlmAutoSelector::LlmAutoSelector(std::shared_ptr<GpuInfoPort> gpu) : gpu_(std::move(gpu)) {}

LlmModelType LlmAutoSelector::primaryFor(int vramMb) {
    const DeviceProfile profile = profileFor(vramMb);
    // lowEnd and midRange share the 4B model, so the primary changes at 10240 MB only.
    const LlmModelType type = profile == DeviceProfile::highEnd ? LlmModelType::qwen3_8b_q8 : LlmModelType::qwen3_4b_q4;
    AppLog::log(u"[LlmAutoSelector] platform=linux vram="_s + QString::number(vramMb) + u"MB backend=cpu → профиль="_s +
                    deviceProfileText(profile) + u" → "_s + enumName(type) + u" primary"_s,
                kTag);
    return type;
}

QString LlmAutoSelector::primaryReason(const std::optional<QString>& gpuName, int vramMb, LlmModelType primary) {
    std::optional<ModelCatalogEntry> row;
    for (const ModelCatalogEntry& e : ModelCatalog::llmEntries()) {
        // Rows without components are passed over here, where typeOfRow throws for them. The
        // search covers llmEntries(), not the visible rows that rank uses.
        if (!e.components.isEmpty() && LlmModelRegistry::typeOfFile(e.components.first().fileName) == primary) {
            row = e;
            break;
        }
    }
    if (!row) throw StateError(u"[LlmAutoSelector] нет строки каталога для "_s + enumName(primary));
    const bool apple = gpuName && gpuName->contains(u"Apple"_s);
    const bool nvidia = gpuName && gpuName->toLower().contains(u"nvidia"_s);
    const QString memory = vramMb < 1 ? u"?"_s : gigabytes(vramMb);
    // For an Apple GPU the reported size is doubled: 8192 MB reads as 16 here and as 8 in memory.
    // Without a size both stay at the question mark.
    const QString unified = apple && vramMb > 0 ? gigabytes(2.0 * vramMb) : memory;
    if (apple) {
        return row->name + u" — оптимально для "_s + *gpuName + u" с "_s + unified + u"GB unified memory (Metal ускорение)"_s;
    }
    if (nvidia) return row->name + u" — CUDA ускорение на "_s + *gpuName + u", "_s + memory + u"GB VRAM"_s;
    if (row->llmCategory == LlmCategory::balanced) {
        return row->name + u" — default LLM; для CPU/iGPU будет медленнее, но требует меньше диска и памяти, чем 8B"_s;
    }
    // A large model without CUDA runs on the processor here.
    return row->name + u" — оптимально для "_s + memory + u"GB памяти (CPU inference, без CUDA)"_s;
}

QList<LlmModelRecommendation> LlmAutoSelector::rank(const QString& primaryReason, LlmModelType primary) {
    QList<LlmModelRecommendation> list;
    for (const ModelCatalogEntry& row : ModelCatalog::visibleLlmEntries()) {
        const LlmModelType type = typeOfRow(row);
        // If no visible row has the primary's type, the list ends up without a primary.
        const bool isPrimary = type == primary;
        list << LlmModelRecommendation{type, isPrimary ? primaryReason : row.alternativeNote.value_or(QString()), isPrimary};
    }
    // The comparator only puts the primary before the rest; it is the stable sort that leaves the
    // others in their order.
    std::stable_sort(list.begin(), list.end(),
                     [](const LlmModelRecommendation& a, const LlmModelRecommendation& b) { return a.isPrimary && !b.isPrimary; });
    QStringList names;
    for (const LlmModelRecommendation& r : list) names << enumName(r.type) + (r.isPrimary ? u"★"_s : QString());
    AppLog::log(u"[LlmAutoSelector] Ranked recommendations: "_s + names.join(u", "_s), kTag);
    return list;
}

QFuture<QList<LlmModelRecommendation>> LlmAutoSelector::recommend() {
    // The port is a coroutine parameter, so the frame keeps it alive even if the selector is
    // destroyed during an await; a capture would die with the temporary lambda.
    return [](std::shared_ptr<GpuInfoPort> gpu) -> CoResult<QList<LlmModelRecommendation>> {
        AppLog::log(u"[LlmAutoSelector] Определение оптимальной LLM модели..."_s, kTag);
        QFuture<std::optional<QString>> naming = gpu->gpuName();
        const std::optional<QString> name = co_await naming;
        QFuture<int> measuring = gpu->vramMb();
        const int vram = co_await measuring;
        const LlmModelType primary = primaryFor(vram);
        co_return rank(primaryReason(name, vram, primary), primary);
    }(gpu_).future();
}

}  // namespace varnel
