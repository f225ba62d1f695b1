#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <optional>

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
    // " /no_think".
    static QString build(ProcessingMode mode, const QString& text, const std::optional<QString>& context = std::nullopt);
    // system opening + system + closing + user opening + user + closing +
    // assistant opening; the model continues from there.
    static QString chatMl(const QString& system, const QString& user);
    static QString systemPrompt(ProcessingMode mode);

    // The isolated modes: text passed as quoted data, no context.
    static bool isIsolated(ProcessingMode mode);
    static bool isFreeForm(ProcessingMode mode) { return !isIsolated(mode); }
};

}  // namespace varnel
