#pragma once

#include "core/enums/Enums.h"

#include <QLabel>
#include <QString>

#include <memory>
#include <optional>

namespace varnel {

class LlmCoordinator;

// A line of the memory panel: the context the language model was given and
// whether its dictation prompt is the full or the compact one, or the
// refusal of a prompt that fits neither way. Redrawn by its panel.
class LlmContextLine : public QLabel {
    Q_OBJECT
public:
    struct State {
        bool loaded = false;
        int nCtx = 0;
        std::optional<LlmPromptForm> form;
        // A refused prompt: its tokens, the answer's room and the context.
        std::optional<int> refusedPromptTokens;
        int refusedAnswerTokens = 0;
        int refusedNCtx = 0;
    };

    explicit LlmContextLine(std::shared_ptr<LlmCoordinator> llm, QWidget* parent = nullptr);

    static State stateOf(const LlmCoordinator& llm);
    static QString describe(const State& state, bool russian);
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<LlmCoordinator> llm_;
};

}  // namespace varnel
