#pragma once

#include "runtime/WhisperModelSpec.h"

#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// The whisper models the engines can load, one row per WhisperModelType in
// a fixed order (the bundled models of this build last).
class WhisperModelRegistry {
public:
    static const QList<WhisperModelSpec>& all();
    // Throws StateError for a type without a row.
    static WhisperModelSpec get(WhisperModelType type);
    // The type of the first row whose short id equals the text exactly.
    static std::optional<WhisperModelType> byShortId(const QString& shortId);
    static QString fileNameOf(WhisperModelType type) { return get(type).fileName; }
};

}  // namespace varnel
