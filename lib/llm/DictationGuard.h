#pragma once

#include "stt/RescoringGuardResult.h"

#include <QString>

namespace varnel {

// The dictation's hold on a language model's answer: the loose rescoring
// guard (1.0/1.0, no terms), then three faults a small model makes while the
// words stay close to the dictation. An answer is refused, and the
// recognised text kept, when it
//   echoes its prompt: text outside the quote markers it repeated, a chat
//   template marker, or a run of four words of the instructions that the
//   dictation does not hold (echoedPrompt);
//   appends or prepends chatter: a sentence of two or more words most of
//   which the dictation does not hold (appendedChatter);
//   grows by more than 30 % of the dictation and more than 8 characters
//   (lengthDiffExceeded): punctuation and capitals never add that much;
//   brings a word that stands for none it dropped (spelt alike, or the
//   name of a Cyrillic spelling), or more numbers than the dictation holds:
//   an answer to a dictated question, an explanation (addedWords);
//   drops a word nothing of it stands for, other than a repeat of the word
//   before it or a filler sound: a sentence's tail cut off (droppedWords).
class DictationGuard {
public:
    static constexpr double kMaxGrowth = 0.3;
    static constexpr int kGrowthSlackChars = 8;

    // answer: the model's text before cleaning; cleaned: after LlmOutput::clean;
    // instructions: the system prompt the model was given. Its examples are
    // not among them: a correction may well read like one, and an example
    // echoed in place of the dictation brings words of its own.
    static RescoringGuardResult evaluate(const QString& raw, const QString& answer, const QString& cleaned,
                                         const QString& instructions);
};

}  // namespace varnel
