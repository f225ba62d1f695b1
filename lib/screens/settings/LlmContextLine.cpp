/*
 * Turns the language model's context size and prompt state into one line of text. refresh() takes
 * a snapshot of the coordinator with stateOf() and passes it to describe(), which depends on
 * nothing but its arguments. A language change refreshes the line by itself; changes in the
 * coordinator need a call to refresh().
 */
#include "screens/settings/LlmContextLine.h"

#include "llm/LlmCoordinator.h"
#include "screens/kit/KitPainter.h"

#include <QEvent>

namespace varnel {

LlmContextLine::LlmContextLine(std::shared_ptr<LlmCoordinator> llm, QWidget* parent) : QLabel(parent), llm_(std::move(llm)) {
    setObjectName(QStringLiteral("llm-context-line"));
    setWordWrap(true);
    setContentsMargins(16, 8, 16, 10);
    // The style is bound to the object name set above, so the two must change together.
    setStyleSheet(QStringLiteral("#llm-context-line { color: rgba(255,255,255,0.6); font-size: 12px; }"));
    refresh();
}

LlmContextLine::State LlmContextLine::stateOf(const LlmCoordinator& llm) {
    State s;
    s.loaded = llm.isReady();
    // A loaded model reports the context it really got; before that the line shows the configured
    // size.
    s.nCtx = s.loaded ? llm.loadedNCtx() : llm.nCtx();
    s.form = llm.promptForm(ProcessingMode::dictation);
    if (const auto refusal = llm.promptRefusal()) {
        s.refusedPromptTokens = refusal->promptTokens;
        s.refusedAnswerTokens = refusal->answerTokens;
        s.refusedNCtx = refusal->nCtx;
    }
    return s;
}

QString LlmContextLine::describe(const State& s, bool russian) {
    // A refusal comes before everything else, even when no model is loaded. The presence of
    // refusedPromptTokens alone selects this text; the other two numbers only have meaning with
    // it.
    if (s.refusedPromptTokens) {
        // Each arg() fills the lowest numbered marker left, so the calls must follow the order
        // prompt, answer, context.
        return russian ? QStringLiteral("⚠ Промпт (%1 токенов) с местом для ответа (%2) не помещается в контекст модели "
                                        "(%3 токенов): запрос отклонён, текст оставлен как распознан. Увеличьте контекст.")
                             .arg(*s.refusedPromptTokens)
                             .arg(s.refusedAnswerTokens)
                             .arg(s.refusedNCtx)
                       : QStringLiteral("⚠ The prompt (%1 tokens) with room for the answer (%2) does not fit the model's "
                                        "context (%3 tokens): the request was refused and the text kept as recognised. "
                                        "Give the model a larger context.")
                             .arg(*s.refusedPromptTokens)
                             .arg(s.refusedAnswerTokens)
                             .arg(s.refusedNCtx);
    }
    // For example, 8192 with no model loaded gives "Model context: 8192 tokens (when loaded)",
    // without a word about the prompt form.
    if (!s.loaded) {
        return russian ? QStringLiteral("Контекст модели: %1 токенов (при загрузке)").arg(s.nCtx)
                       : QStringLiteral("Model context: %1 tokens (when loaded)").arg(s.nCtx);
    }
    QString form;
    // No form means that none has been chosen yet, which is not the same as the compact form.
    if (!s.form) {
        form = russian ? QStringLiteral("выбирается при первой диктовке") : QStringLiteral("chosen at the first dictation");
    } else if (*s.form == LlmPromptForm::full) {
        form = russian ? QStringLiteral("полный") : QStringLiteral("full");
    } else {
        form = russian ? QStringLiteral("краткий (полный не помещается)") : QStringLiteral("compact (the full one does not fit)");
    }
    return russian ? QStringLiteral("Контекст модели: %1 токенов · промпт диктовки: %2").arg(s.nCtx).arg(form)
                   : QStringLiteral("Model context: %1 tokens · dictation prompt: %2").arg(s.nCtx).arg(form);
}

void LlmContextLine::refresh() {
    // Without a coordinator there is nothing to describe, so the line gives up its place in the
    // layout.
    if (!llm_) {
        hide();
        return;
    }
    setText(describe(stateOf(*llm_), KitPainter::isRussian(this)));
}

void LlmContextLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
