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
// quiet suppresses the tail-loop and n-gram change lines; evidence, when
// given, is the speech under the decoded audio that the guard weighs.
std::optional<QString> filterWhisperText(const QString& text, const HallucinationGuard& guard, int durationMs,
                                         std::optional<double> vadConfidence = std::nullopt, bool quiet = false,
                                         const SpeechEvidence* evidence = nullptr, QString* guardReason = nullptr);

// [..], *..* and (..) spans removed, trimmed.
QString stripTags(const QString& text);
// A loop of 2 to 4 words at the end cut off with its repetitions (and the
// unfinished sentence before it), and a word of one piece hyphenated four or
// more times ("по-по-по-по") cut off with all after it; empty when the whole
// text was the loop.
QString trimTailLoop(const QString& text);
// Word loops collapsed, longest groups first, until none is left: a group
// of two or more words said three or more times in a row, or one word four
// or more times, keeps one copy ("раз два раз два раз два конец" → "раз два
// конец"). Repeats people say stay: "очень очень хорошо", "no, no", "five five".
QString dedupNgrams(const QString& text);
// Copies in a row from which a group of n words counts as a loop.
int loopCopies(int n);
// Consecutive duplicate sentences removed.
QString dedupSentences(const QString& text);
// One pass of n-word loop collapsing over a word list.
QStringList removeRepeatedNgrams(const QStringList& words, int n);
// The transducer adapters' clean-up: "▁" as blank, trimmed, n-grams
// collapsed; nothing when empty.
std::optional<QString> cleanTransducerText(const QString& text);

}  // namespace varnel
