#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// Cleans the model's answer: reasoning blocks, chat-template tokens, the
// thinking switches, echoed quote delimiters (isolated modes only), echoed
// section labels and context lines, runs of blank lines; trimmed. The tag
// lines of the dictation prompt stay (the dictation flow removes them).
class LlmOutput {
public:
    static QString clean(const QString& answer, ProcessingMode mode);
};

}  // namespace varnel
