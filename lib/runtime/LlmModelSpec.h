#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QString>

namespace varnel {

// A GGUF language model the post-processing can load, with the memory it
// needs (0: none, it runs on the CPU).
struct LlmModelSpec {
    LlmModelType type = LlmModelType::qwen3_4b_q4;
    QString fileName;
    QString name;
    QString displayName;
    double sizeGb = 0;
    int minVramMb = 0;
    int minUnifiedMemoryMb = 0;
    LlmCategory category = LlmCategory::balanced;
    bool enabled = true;
    QString alternativeNote;
    SpeedClass speed = SpeedClass::medium;
    QList<DeviceProfile> deviceProfiles;

    // LlmModelSpec(<type name>: "<display name>", <size>GB, vram≥<MB>MB, enabled=<enabled>)
    QString toString() const;
};

}  // namespace varnel
