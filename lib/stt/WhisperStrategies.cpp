/*
 * Maps a routing decision to a new strategy and wires it to the engine through small callbacks.
 * The strategy never gets the engine's type: its decodes and prompts go back through the lambdas,
 * while guard, logger, clock and timings are handed over at construction.
 */
#include "stt/WhisperStrategies.h"

#include "stt/ContinuousAgreementStrategy.h"
#include "stt/LongContinuousStrategy.h"
#include "stt/LongSessionDecoder.h"

namespace varnel {

RealtimeWhisper::StrategyMaker WhisperStrategies::maker() {
    return [](RoutingDecision decision, RealtimeWhisper& engine) -> std::unique_ptr<WhisperStrategy> {
        // The callbacks keep this plain pointer, so the engine must outlive every strategy made
        // here.
        RealtimeWhisper* e = &engine;
        const RealtimeWhisperConfig& c = engine.config();
        switch (decision) {
            case RoutingDecision::long_: {
                // Without a long decoder there is nothing to run on, and the caller gets null.
                if (!engine.longDecoder()) return nullptr;
                // The callback's captured share keeps the session decoder alive as long as the
                // callback itself.
                auto decoder = std::make_shared<LongSessionDecoder>(engine);
                return std::make_unique<LongContinuousStrategy>(
                    [decoder](std::span<const float> samples, std::chrono::microseconds offset,
                              const std::optional<QString>& prompt) { return decoder->decode(samples, offset, prompt); },
                    engine.spillDir(), engine.guard(),
                    [e](const QStringList& words, int budget) { return e->promptForCommitted(words, budget); },
                    engine.logger(), c.longTickIntervalMs, engine.clock());
            }
            case RoutingDecision::continuousAgreement:
                return std::make_unique<ContinuousAgreementStrategy>(
                    [e](std::span<const float> samples, const std::optional<QString>& prompt) {
                        return e->decodeSegments(samples, prompt);
                    },
                    [e](std::span<const float> samples) { return e->decodeText(samples, DecodePurpose::final); },
                    [e](const QString& text) { return e->promptForText(text); }, engine.guard(), engine.logger(),
                    c.windowSizeMs, c.stepMs, c.minWindowMs, engine.clock());
            // Other decisions have no strategy here, so callers must expect null.
            default:
                return nullptr;
        }
    };
}

}  // namespace varnel
