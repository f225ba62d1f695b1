#pragma once

#include "onboarding/LlmModelRecommendation.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace varnel {

class GpuInfoPort;

// Ranks the catalogue's language models for this machine from the GPU's name
// and memory: one primary model with the reason it suits, then the others
// in catalogue order with their alternative notes. Lines go to AppLog with
// the tag "llm".
class LlmAutoSelector {
public:
    explicit LlmAutoSelector(std::shared_ptr<GpuInfoPort> gpu);

    // The primary first. Fails when the GPU port fails.
    QFuture<QList<LlmModelRecommendation>> recommend();

    static LlmModelType primaryFor(int vramMb);
    // Throws StateError when the catalogue has no row for the primary type.
    static QString primaryReason(const std::optional<QString>& gpuName, int vramMb, LlmModelType primary);
    // Throws StateError for a language-model row without a known file.
    static QList<LlmModelRecommendation> rank(const QString& primaryReason, LlmModelType primary);

private:
    std::shared_ptr<GpuInfoPort> gpu_;
};

}  // namespace varnel
