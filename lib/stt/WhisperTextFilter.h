#pragma once

#include "stt/HallucinationGuard.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// The text filter every whisper decode passes before it may become a
// partial or final: tags removed, the hallucination guard, a looping tail
// cut, repeated word groups and sentences collapsed, and the whole text
// rejected when collapsing shows that most of it was a loop. Pure
// functions; changes are printed as "[stt-utils] ..." console lines.
//
// quiet suppresses the tail-loop and n-gram change lines.
std::optional<QString> filterWhisperText(const QString& text, const HallucinationGuard& guard, int durationMs,
                                         std::optional<double> vadConfidence = std::nullopt, bool quiet = false);

// [..], *..* and (..) spans removed, trimmed.
QString stripTags(const QString& text);
// A loop of 2 to 4 words at the end cut off with its repetitions (and the
// unfinished sentence before it); empty when the whole text was the loop.
QString trimTailLoop(const QString& text);
// Repeated word groups collapsed, longest groups first, until nothing
// repeats ("очень очень хорошо" → "очень хорошо").
QString dedupNgrams(const QString& text);
// Consecutive duplicate sentences removed.
QString dedupSentences(const QString& text);
// One pass of n-word group collapsing over a word list.
QStringList removeRepeatedNgrams(const QStringList& words, int n);
// The transducer adapters' clean-up: "▁" as blank, trimmed, n-grams
// collapsed; nothing when empty.
std::optional<QString> cleanTransducerText(const QString& text);

}  // namespace varnel
