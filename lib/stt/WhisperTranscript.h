#pragma once

#include "stt/TimedWord.h"

#include <QList>
#include <QString>

namespace varnel {

// What one native decode of the batch whisper engine gave: the trimmed,
// non-empty text of all segments joined as they came, and their words
// (empty when any segment had no word timing).
struct WhisperTranscript {
    QString text;
    QList<TimedWord> words;
};

}  // namespace varnel
