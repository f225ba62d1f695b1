#pragma once

#include "core/enums/Enums.h"

#include <QMetaType>
#include <QString>
#include <chrono>

namespace varnel {

// The text of one finished segment of speech, already through the engine's
// output guards. An empty text is a real result (nothing usable was said).
// A plain value: it crosses the engine worker boundary inside a QVariant.
struct FinalResult {
    QString text;
    double confidence = 0;  // 0..1; 0 where the engine gives none
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
    std::chrono::microseconds processingTime{0};
    SttDecodeType decodeType = SttDecodeType::greedy;
    // An empty final whose words the output guard took away while speech
    // was under them: what the recogniser heard and the guard's reason, so
    // the dictation can keep them for the user to read. Empty otherwise.
    QString refusedText;
    QString refusalReason;

    std::chrono::microseconds duration() const { return end - start; }
    // FinalResult("text", whisper, 0:00:01.500000) — log lines only.
    QString toString() const;
    bool operator==(const FinalResult&) const = default;
};

}  // namespace varnel

Q_DECLARE_METATYPE(varnel::FinalResult)
