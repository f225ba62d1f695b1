/*
 * Converts the diagnostic settings between the struct, its JSON form and a log text. Reading runs
 * from text through the parser to fromJson, which checks the fields one by one into a fresh value,
 * so a throw never hands the caller a half-filled configuration. Writing goes through toJson,
 * whose keys are the ones fromJson looks up, so a key renamed on one side must be renamed on the
 * other.
 */
#include "core/diagnostics/DiagnosticConfig.h"

#include "core/Errors.h"
#include "core/text/TextForm.h"

#include <limits>

namespace varnel {

namespace {

QString bypass(bool b) { return b ? QStringLiteral("bypass") : QStringLiteral("on"); }

// A missing key reads as false, but a key that is present must hold a JSON boolean: null, 0 and
// the string "true" all throw.
bool readBool(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end()) return false;
    if (!it->is_boolean()) {
        throw ArgumentError(QStringLiteral("diagnostic_config: field ") + QString::fromLatin1(key) +
                            QStringLiteral(" is not a boolean"));
    }
    return it->get<bool>();
}

}  // namespace

OrderedJson DiagnosticConfig::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["enabled"] = enabled;
    j["bypassVad"] = bypassVad;
    j["bypassGuard"] = bypassGuard;
    j["bypassStabilizer"] = bypassStabilizer;
    j["fixedWindowMs"] = fixedWindowMs;
    j["logTimings"] = logTimings;
    return j;
}

QString DiagnosticConfig::toJsonText() const { return fromStd(toJson().dump()); }

DiagnosticConfig DiagnosticConfig::fromJson(const Json& json) {
    if (!json.is_object()) throw ArgumentError(QStringLiteral("diagnostic_config: not a JSON object"));
    DiagnosticConfig c;
    c.enabled = readBool(json, "enabled");
    c.bypassVad = readBool(json, "bypassVad");
    c.bypassGuard = readBool(json, "bypassGuard");
    c.bypassStabilizer = readBool(json, "bypassStabilizer");
    c.logTimings = readBool(json, "logTimings");
    if (auto it = json.find("fixedWindowMs"); it != json.end()) {
        // The type test short-circuits, so get runs only on an integer; 5000.0 parses as a float
        // and is refused. The range is tested in 64 bits before narrowing: 3000000000 exceeds
        // 2147483647 and throws instead of changing value in the cast.
        if (!it->is_number_integer() || it->get<std::int64_t>() < std::numeric_limits<int>::min() ||
            it->get<std::int64_t>() > std::numeric_limits<int>::max()) {
            throw ArgumentError(QStringLiteral("diagnostic_config: field fixedWindowMs is not an integer"));
        }
        c.fixedWindowMs = static_cast<int>(it->get<std::int64_t>());
    }
    return c;
}

DiagnosticConfig DiagnosticConfig::fromJsonText(const QString& text) {
    Json json;
    try {
        // Only the parse sits in the try block, so errors from fromJson reach the caller without
        // the "invalid JSON" prefix.
        json = Json::parse(text.toStdString());
    } catch (const std::exception& e) {
        throw ArgumentError(QStringLiteral("diagnostic_config: invalid JSON: ") + QString::fromUtf8(e.what()));
    }
    return fromJson(json);
}

DiagnosticConfig DiagnosticConfig::copyWith(std::optional<bool> enabled_, std::optional<bool> bypassVad_,
                                            std::optional<bool> bypassGuard_, std::optional<bool> bypassStabilizer_,
                                            std::optional<int> fixedWindowMs_, std::optional<bool> logTimings_) const {
    DiagnosticConfig c = *this;
    // An empty optional keeps the current value, so an explicit false or 0 still counts as a
    // change.
    if (enabled_) c.enabled = *enabled_;
    if (bypassVad_) c.bypassVad = *bypassVad_;
    if (bypassGuard_) c.bypassGuard = *bypassGuard_;
    if (bypassStabilizer_) c.bypassStabilizer = *bypassStabilizer_;
    if (fixedWindowMs_) c.fixedWindowMs = *fixedWindowMs_;
    if (logTimings_) c.logTimings = *logTimings_;
    return c;
}

// Prints the raw flags, so vad=bypass can appear together with enabled=false.
QString DiagnosticConfig::toString() const {
    return TextForm(QStringLiteral("DiagnosticConfig"))
        .field(QStringLiteral("enabled"), enabled)
        .field(QStringLiteral("vad"), bypass(bypassVad))
        .field(QStringLiteral("guard"), bypass(bypassGuard))
        .field(QStringLiteral("stabilizer"), bypass(bypassStabilizer))
        .field(QStringLiteral("window"), QString::number(fixedWindowMs) + QStringLiteral("ms"))
        .field(QStringLiteral("timings"), logTimings)
        .toString();
}

}  // namespace varnel
