#include "llm/LlmPrompt.h"

namespace varnel {

bool LlmPrompt::isIsolated(ProcessingMode mode) {
    return mode == ProcessingMode::dictation || mode == ProcessingMode::rescore ||
           mode == ProcessingMode::meetingSummaryMap || mode == ProcessingMode::meetingSummaryReduce;
}

QString LlmPrompt::chatMl(const QString& system, const QString& user) {
    return QString::fromUtf16(kSystemOpen) + system + QString::fromUtf16(kClose) + QString::fromUtf16(kUserOpen) + user +
           QString::fromUtf16(kClose) + QString::fromUtf16(kAssistantOpen);
}

QString LlmPrompt::build(ProcessingMode mode, const QString& text, const std::optional<QString>& context) {
    QString user;
    if (isIsolated(mode)) {
        user = QStringLiteral("\"\"\"\n") + text + QStringLiteral("\n\"\"\"");
    } else if (context && !context->isEmpty()) {
        user = QStringLiteral("[Контекст (только для понимания, НЕ включай в ответ)]\n") + *context +
               QStringLiteral("\n\n[Текст для обработки]\n") + text;
    } else {
        user = text;
    }
    user += QString::fromUtf16(kNoThink);
    return chatMl(systemPrompt(mode), user);
}

}  // namespace varnel
