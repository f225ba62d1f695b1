/*
 * Reads, queries, edits and writes back a two-level table of numbers held as lists of pairs. Both
 * fromJson forms share one template, and the lookups are linear scans that stop at the first
 * matching name.
 */
#include "stt/TunedConfig.h"

namespace varnel {

namespace {
template <typename J>
TunedConfig parse(const J& object) {
    if (!object.is_object()) {
        throw TunedConfigTypeError(QStringLiteral("TunedConfig: ожидался JSON-объект, получено ") +
                                   QString::fromUtf8(object.type_name()));
    }
    TunedConfig config;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().is_object()) continue;
        TunedConfig::Parameters parameters;
        for (auto inner = it.value().begin(); inner != it.value().end(); ++inner) {
            // Integers count as numbers and are stored as double. One bad parameter throws away
            // the whole parse, including the components read before it.
            if (!inner.value().is_number()) {
                throw TunedConfigTypeError(QStringLiteral("TunedConfig: параметр ") + fromStd(it.key()) +
                                           QLatin1Char('.') + fromStd(inner.key()) + QStringLiteral(" не число (") +
                                           QString::fromUtf8(inner.value().type_name()) + QLatin1Char(')'));
            }
            parameters.append({fromStd(inner.key()), inner.value().template get<double>()});
        }
        // A component with an empty object is kept, with no parameters.
        config.components.append({fromStd(it.key()), parameters});
    }
    return config;
}
}  // namespace

TunedConfig TunedConfig::fromJson(const Json& object) { return parse(object); }
TunedConfig TunedConfig::fromJson(const OrderedJson& object) { return parse(object); }

// The pointer leads into components, so a later set that appends can leave it dangling.
const TunedConfig::Parameters* TunedConfig::find(const QString& component) const {
    for (const auto& [name, parameters] : components)
        if (name == component) return &parameters;
    return nullptr;
}

std::optional<double> TunedConfig::value(const QString& component, const QString& parameter) const {
    if (const Parameters* parameters = find(component))
        for (const auto& [name, v] : *parameters)
            if (name == parameter) return v;
    return std::nullopt;
}

void TunedConfig::set(const QString& component, const QString& parameter, double v) {
    // On an empty configuration, set("a", "x", 1) adds component a with x=1. A following set("a",
    // "x", 2) overwrites the number where it stands, so the order does not change.
    auto c = std::find_if(components.begin(), components.end(), [&](const auto& e) { return e.first == component; });
    if (c == components.end()) {
        components.append({component, {{parameter, v}}});
        return;
    }
    for (auto& [name, old] : c->second) {
        if (name == parameter) {
            old = v;
            return;
        }
    }
    c->second.append({parameter, v});
}

OrderedJson TunedConfig::toMap() const {
    // Starts as an explicit object, so an empty configuration gives {} and not null.
    OrderedJson out = OrderedJson::object();
    for (const auto& [component, parameters] : components) {
        OrderedJson params = OrderedJson::object();
        for (const auto& [name, v] : parameters) params[toStd(name)] = v;
        out[toStd(component)] = params;
    }
    return out;
}

}  // namespace varnel
