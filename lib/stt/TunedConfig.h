#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QMap>
#include <QString>

namespace varnel {

// A tuned-override file: pipeline component → parameter → number.
struct TunedConfig {
    QMap<QString, QMap<QString, double>> components;

    // Entries whose value is not an object are skipped. A parameter that is
    // not a number (or a top level that is not an object) raises
    // TunedConfigTypeError; callers turn any failure into no overrides.
    static TunedConfig fromJson(const Json& object);

    bool operator==(const TunedConfig&) const = default;
};

class TunedConfigTypeError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace varnel
