#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

namespace varnel {

// A ggml model file a whisper engine can load, with its labels.
struct WhisperModelSpec {
    WhisperModelType type = WhisperModelType::base;
    QString fileName;
    QString shortId;  // the id in settings and catalogue rows
    QString name;
    QString displayName;
    double sizeGb = 0;
    bool enabled = true;
    QString description;
    std::optional<int> sortRank;  // 10 first

    // WhisperModelSpec(<type name>: "<display name>", <size>GB, enabled=<enabled>)
    QString toString() const;
};

}  // namespace varnel
