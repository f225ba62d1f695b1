#pragma once

#include "runtime/LlmModelSpec.h"

#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// The language models the post-processing can load, one row per
// LlmModelType in a fixed order.
class LlmModelRegistry {
public:
    static const QList<LlmModelSpec>& all();
    // Throws StateError for a type without a row.
    static LlmModelSpec get(LlmModelType type);
    static QString fileNameOf(LlmModelType type) { return get(type).fileName; }
    // The type of the first row whose file name equals the text, ignoring
    // letter case.
    static std::optional<LlmModelType> typeOfFile(const QString& fileName);
};

}  // namespace varnel
