#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// The constant descriptor of one engine type: what to call it, what it
// needs, how it ranks and under which engine id its tuning is grouped.
struct SttEngineSpec {
    SttEngineType type;
    QString shortName;
    QString displayName;
    QString architectureLabel;
    QString description;  // Russian, for the engine picker
    bool enabled = true;
    QList<SttTargetPlatform> platforms;  // in the order the hidden-type reason lists them
    bool needsSttEngine = false;         // the ONNX engine library
    bool needsWhisper = false;           // the whisper library
    bool needsCanary = false;            // the canary library
    bool usesMlx = false;
    bool experimental = false;
    EngineCategory category = EngineCategory::batch;
    int priority = 0;  // lower is preferred
    QString engineId;
    std::optional<double> modelSizeGb;
    std::optional<double> expectedWer;  // a fraction
    SpeedClass speed = SpeedClass::medium;
    QStringList languages;
    QList<DeviceProfile> deviceProfiles;
    QList<TranscriptionPipeline> pipelines;
};

}  // namespace varnel
