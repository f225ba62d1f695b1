#pragma once

#include <memory>

namespace varnel {

class LlmCoordinator;
class TranscriptionOrchestrator;

// Hands the dictation flow its two language-model callbacks: the processing
// callback (LlmCoordinator::process with the default cap) and the rescoring
// callback (LlmCoordinator::rescore copied into a RescoreCallbackResult).
// Both hold the coordinator weakly: once it is gone they answer none.
class LlmDictationLink {
public:
    static void connect(TranscriptionOrchestrator& orchestrator, const std::shared_ptr<LlmCoordinator>& llm);
};

}  // namespace varnel
