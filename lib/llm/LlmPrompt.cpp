/*
 * Builds the complete request for a mode: system prompt, user message, and the opening of the
 * assistant turn. Compact dictation and rescoring are laid out as a conversation with example
 * turns and a names line; other requests hold one system and one user message. The mode also
 * decides whether the text is quoted as data or sent plainly, with a context if there is one.
 */
#include "llm/LlmPrompt.h"

#include <QRegularExpression>
#include <algorithm>

namespace varnel {

// LlmOutput::clean reads this too and strips echoed quotes for these modes only, so the list has
// to agree with the quoting in build.
bool LlmPrompt::isIsolated(ProcessingMode mode) {
    return mode == ProcessingMode::dictation || mode == ProcessingMode::rescore ||
           mode == ProcessingMode::meetingSummaryMap || mode == ProcessingMode::meetingSummaryReduce;
}

QString LlmPrompt::chatMl(const QString& system, const QString& user) {
    return QString::fromUtf16(kSystemOpen) + system + QString::fromUtf16(kClose) + QString::fromUtf16(kUserOpen) + user +
           QString::fromUtf16(kClose) + QString::fromUtf16(kAssistantOpen);
}

QString LlmPrompt::namesLine(const QString& text, const QStringList& terms) {
    static const QRegularExpression split(QStringLiteral("[^\\p{L}\\p{N}]+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = text.toLower().split(split, Qt::SkipEmptyParts);
    QStringList names;
    for (const auto& [spoken, name] : namePairs()) {
        // A word that begins with the spoken form: "клода", "питоне".
        const bool used = std::any_of(words.begin(), words.end(), [&](const QString& w) { return w.startsWith(spoken); });
        if (used) names << spoken + QStringLiteral(" → ") + name;
    }
    const QString lower = text.toLower();
    // Terms match anywhere in the text, ignoring case, and are listed trimmed in their own
    // spelling. A term given twice appears once.
    for (const QString& term : terms) {
        if (!term.trimmed().isEmpty() && lower.contains(term.trimmed().toLower()) && !names.contains(term.trimmed())) {
            names << term.trimmed();
        }
    }
    return names.isEmpty() ? QString() : QStringLiteral("Names: ") + names.join(QStringLiteral(", "));
}

QString LlmPrompt::correctionRequest(const QString& text) {
    return QStringLiteral("Correct this dictation:\n\"\"\"\n") + text + QStringLiteral("\n\"\"\"");
}

QString LlmPrompt::build(ProcessingMode mode, const QString& text, const std::optional<QString>& context,
                         LlmPromptForm form, const QStringList& terms) {
    if (form == LlmPromptForm::compact && (mode == ProcessingMode::dictation || mode == ProcessingMode::rescore)) {
        QString out = QString::fromUtf16(kSystemOpen) + systemPrompt(mode, form) + QString::fromUtf16(kClose);
        // The examples go through the same wrapper as the real request, so the model sees one
        // pattern repeated. They come before anything taken from the text, which keeps the
        // beginning of these requests identical.
        for (const auto& [heard, fixed] : compactExamples()) {
            out += QString::fromUtf16(kUserOpen) + correctionRequest(heard) + QString::fromUtf16(kClose) +
                   QString::fromUtf16(kAssistantOpen) + fixed + QString::fromUtf16(kClose);
        }
        const QString names = namesLine(text, terms);
        const QString user = (names.isEmpty() ? QString() : names + u'\n') + correctionRequest(text) +
                             QString::fromUtf16(kNoThink);
        return out + QString::fromUtf16(kUserOpen) + user + QString::fromUtf16(kClose) + QString::fromUtf16(kAssistantOpen);
    }
    QString user;
    // A context passed with an isolated mode is ignored, and the terms play no part on this path.
    if (isIsolated(mode)) {
        user = QStringLiteral("\"\"\"\n") + text + QStringLiteral("\n\"\"\"");
    } else if (context && !context->isEmpty()) {
        user = QStringLiteral("[Контекст (только для понимания, НЕ включай в ответ)]\n") + *context +
               QStringLiteral("\n\n[Текст для обработки]\n") + text;
    } else {
        user = text;
    }
    user += QString::fromUtf16(kNoThink);
    return chatMl(systemPrompt(mode, form), user);
}

}  // namespace varnel
