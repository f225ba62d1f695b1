#pragma once

#include "stt/TimedWord.h"
#include "stt/WhisperToken.h"
#include "stt/WordTiming.h"

#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace varnel {

class WhisperBindings;

// Reads the native tokens of one decoded segment and aligns them with the
// segment's words. Without the token functions (or with nothing usable)
// it gives none, and callers spread the words evenly instead.
class WhisperTokenReader {
public:
    explicit WhisperTokenReader(std::shared_ptr<WhisperBindings> bindings) : bindings_(std::move(bindings)) {}

    // With a decoder state the "_from_state" read-out is used; any of the
    // five token functions missing gives none. Tokens whose bytes are not
    // valid UTF-8 (a character split across tokens) are skipped.
    std::optional<QList<WordTiming>> readWords(void* context, int padMs, int segmentIndex,
                                               const QString& segmentText, void* state = nullptr) const;

private:
    std::shared_ptr<WhisperBindings> bindings_;
};

// Merges word pieces into words (a piece not starting with a blank continues
// the word before it), skipping "[..]" and "<|..|>" tokens, and gives each of
// words its group's span (times minus padMs, never below 0) and mean
// probability; none when the group count differs from the word count.
std::optional<QList<WordTiming>> mergeTokensToWords(const QList<WhisperToken>& tokens, const QStringList& words,
                                                    int padMs);

// Appends a segment's words to out, shifted by offset: the native timings
// when there are any (confidence clamped to [0, 1], NaN as 1), otherwise the
// text's words spread evenly over [startMs, endMs) with confidence 0.
void segmentToTimedWords(QList<TimedWord>& out, int endMs, int startMs, const QString& segmentText,
                         std::chrono::microseconds offset, const std::optional<QList<WordTiming>>& timings);

}  // namespace varnel
