#pragma once

#include "stt/TimedWord.h"

#include <QList>

namespace varnel {

// The words of one decoded window, in order (empty when nothing came out).
struct WhisperDecodeResult {
    const QList<TimedWord> words;

    bool isEmpty() const { return words.isEmpty(); }
};

}  // namespace varnel
