#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace varnel {

// The prompts of the language model in its ChatML chat template.
class LlmPrompt {
public:
    static constexpr auto kSystemOpen = u"<|im_start|>system\n";
    static constexpr auto kUserOpen = u"<|im_start|>user\n";
    static constexpr auto kAssistantOpen = u"<|im_start|>assistant\n";
    static constexpr auto kClose = u"<|im_end|>\n";
    static constexpr auto kNoThink = u" /no_think";

    // The system prompt of the mode, then the user message: the text quoted
    // between two lines of three double quotes for the isolated modes
    // (dictation, rescore, the meeting summaries), after the context block
    // for the free-form modes when a context is given, always ending in
    // " /no_think". The fixed instructions come first and the text last, so
    // requests of one mode share everything before the user message.
    // The compact form of dictation and rescore is a conversation: the
    // compact instructions, compactExamples as turns, then the user message
    // "Correct this dictation:" with the text quoted, opened by a line of the
    // names the text uses (namePairs whose Cyrillic form it holds, then the
    // given dictionary terms it holds) when there are any.
    static QString build(ProcessingMode mode, const QString& text, const std::optional<QString>& context = std::nullopt,
                         LlmPromptForm form = LlmPromptForm::full, const QStringList& terms = {});
    // "Names: клод → Claude, Python", or empty.
    static QString namesLine(const QString& text, const QStringList& terms);
    // The Cyrillic spellings the recognizer gives of a few technical names,
    // with the names.
    static QList<std::pair<QString, QString>> namePairs();
    // The compact dictation's example turns: what was heard, the answer.
    static QList<std::pair<QString, QString>> compactExamples();
    // "Correct this dictation:" and the text quoted on lines of their own.
    static QString correctionRequest(const QString& text);
    // system opening + system + closing + user opening + user + closing +
    // assistant opening; the model continues from there.
    static QString chatMl(const QString& system, const QString& user);
    static QString systemPrompt(ProcessingMode mode, LlmPromptForm form = LlmPromptForm::full);

    // The isolated modes: text passed as quoted data, no context.
    static bool isIsolated(ProcessingMode mode);
    static bool isFreeForm(ProcessingMode mode) { return !isIsolated(mode); }
};

}  // namespace varnel
