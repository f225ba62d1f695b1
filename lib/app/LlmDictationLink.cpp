/*
 * Fills three callback slots of the dictation orchestrator with lambdas that forward to the
 * language-model coordinator. Each call locks the weak pointer anew, so the coordinator stays
 * alive while it is being called. Once it is gone, the two text callbacks return a finished future
 * with an empty optional, and the abandon callback does nothing.
 */
#include "app/LlmDictationLink.h"

#include "core/Async.h"
#include "core/enums/EnumSupport.h"
#include "dictation/TranscriptionOrchestrator.h"
#include "llm/LlmCoordinator.h"

namespace varnel {

void LlmDictationLink::connect(TranscriptionOrchestrator& orchestrator, const std::shared_ptr<LlmCoordinator>& llm) {
    const std::weak_ptr<LlmCoordinator> weak = llm;
    orchestrator.llmCallback = [weak](const QString& text, ProcessingMode mode) -> QFuture<std::optional<QString>> {
        auto coordinator = weak.lock();
        if (!coordinator) return readyFuture(std::optional<QString>{});
        return coordinator->process(text, mode);
    };
    orchestrator.rescoringCallback = [weak](const QString& text,
                                            const QSet<QString>& terms) -> QFuture<std::optional<RescoreCallbackResult>> {
        auto coordinator = weak.lock();
        if (!coordinator) return readyFuture(std::optional<RescoreCallbackResult>{});
        // The continuation works only on the outcome's own values and needs no coordinator. When
        // rescoring fails it is skipped, and the exception passes on to the returned future.
        return coordinator->rescore(text, terms).then([](const RescoreOutcome& outcome) {
            RescoreCallbackResult result;
            result.text = outcome.text;
            result.accepted = outcome.accepted;
            result.reason = enumId(outcome.reason);
            result.latencyMs = outcome.latencyMs;
            return std::optional<RescoreCallbackResult>(result);
        });
    };
    orchestrator.rescoringAbandoned = [weak] {
        if (auto coordinator = weak.lock()) coordinator->abandonRescoring();
    };
}

}  // namespace varnel
