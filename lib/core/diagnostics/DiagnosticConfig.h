#pragma once

#include "core/Json.h"

#include <QString>
#include <optional>

namespace varnel {

// The diagnostic mode's settings: raw recording for studying the pipeline.
// Every bypass acts only while enabled is true. Stored in the preference
// "diagnostic_config" as the JSON object of toJson (keys in field order).
struct DiagnosticConfig {
    bool enabled = false;
    bool bypassVad = false;
    bool bypassGuard = false;
    bool bypassStabilizer = false;
    int fixedWindowMs = 5000;
    bool logTimings = false;

    static constexpr int kDefaultFixedWindowMs = 5000;

    // The effective switches.
    bool fixedWindowActive() const { return enabled && bypassVad; }
    bool guardBypassed() const { return enabled && bypassGuard; }
    bool stabilizerBypassed() const { return enabled && bypassStabilizer; }
    bool timingsLogged() const { return enabled && logTimings; }

    OrderedJson toJson() const;
    QString toJsonText() const;
    // Absent booleans read false, an absent fixedWindowMs 5000. Throws
    // ArgumentError for a value that is not an object or a field of the
    // wrong type.
    static DiagnosticConfig fromJson(const Json& json);
    static DiagnosticConfig fromJsonText(const QString& text);

    DiagnosticConfig copyWith(std::optional<bool> enabled = std::nullopt, std::optional<bool> bypassVad = std::nullopt,
                              std::optional<bool> bypassGuard = std::nullopt,
                              std::optional<bool> bypassStabilizer = std::nullopt,
                              std::optional<int> fixedWindowMs = std::nullopt,
                              std::optional<bool> logTimings = std::nullopt) const;

    // DiagnosticConfig(enabled=<b>, vad=<bypass|on>, guard=..., stabilizer=...,
    // window=<ms>ms, timings=<b>)
    QString toString() const;

    bool operator==(const DiagnosticConfig& o) const {
        return enabled == o.enabled && bypassVad == o.bypassVad && bypassGuard == o.bypassGuard &&
               bypassStabilizer == o.bypassStabilizer && fixedWindowMs == o.fixedWindowMs &&
               logTimings == o.logTimings;
    }
    bool operator!=(const DiagnosticConfig& o) const { return !(*this == o); }
};

}  // namespace varnel
