/*
 * Reduces a tuned configuration to the settings that matter for one engine type and turns the
 * result into a text key. Configurations that differ only in ignored settings thus share a key.
 * The constructor collects the components of the type and the no-op rules, canonical() applies
 * them, and key() serialises its result.
 */
#include "benchmark/Canon.h"

#include "core/Json.h"
#include "stt/SttEngineFactory.h"

namespace varnel {

Canon::Canon(SttEngineType type) : components_(SttEngineFactory::pipelineComponents(type)) {
    // Beam search of width 1 is the greedy decode: best_of does nothing.
    rules_.append({[](const TunedConfig& c) {
                       const auto beam = c.value(QStringLiteral("whisper"), QStringLiteral("beam_size"));
                       return beam && *beam <= 1;
                   },
                   {QStringLiteral("whisper.best_of")}});
    // The realtime engine decodes windows itself: the batch adapter's
    // aggregation settings are unused.
    rules_.append({[](const TunedConfig& c) { return c.hasComponent(QStringLiteral("realtime_whisper")); },
                   {QStringLiteral("whisper.max_aggregation_s"), QStringLiteral("whisper.flush_timeout_ms"),
                    QStringLiteral("whisper.min_final_samples"), QStringLiteral("whisper.silence_rms")}});
}

TunedConfig Canon::canonical(const TunedConfig& config) const {
    TunedConfig out;
    for (const auto& component : config.components)
        if (components_.contains(component.first)) out.components.append(component);
    for (const NoOpRule& rule : rules_) {
        // Tested against the filtered copy, so a component this engine type does not use cannot
        // trigger a rule.
        if (!rule.holds(out)) continue;
        for (const QString& key : rule.keys) {
            const QStringList parts = key.split(u'.');
            if (parts.size() != 2 || !components_.contains(parts[0])) continue;
            const auto value = out.value(parts[0], parts[1]);
            // Zero stands for "no effect": with beam_size 1, best_of 5 and best_of 3 both become
            // 0. A parameter that is absent stays absent.
            if (value && *value != 0) out.set(parts[0], parts[1], 0);
        }
    }
    return out;
}

QString Canon::key(const TunedConfig& config) const {
    // The sorted JSON type orders components and parameters by name.
    Json sorted = Json::object();
    // Starts from the canonical form, so callers can pass a raw configuration; the order in which
    // components or parameters were set does not change the key.
    for (const auto& [component, parameters] : canonical(config).components) {
        Json params = Json::object();
        for (const auto& [name, value] : parameters) params[toStd(name)] = value;
        sorted[toStd(component)] = params;
    }
    return fromStd(sorted.dump());
}

}  // namespace varnel
