#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

namespace varnel {

// Where a native library file was found; no path for the system search.
struct ResolutionResult {
    std::optional<QString> path;
    ResolutionSource source = ResolutionSource::systemSearch;

    QString toString() const {
        return QStringLiteral("ResolutionResult(path=") + path.value_or(QStringLiteral("null")) +
               QStringLiteral(", source=") + enumName(source) + QStringLiteral(")");
    }
};

}  // namespace varnel
