#pragma once

#include "stt/CommitDecision.h"
#include "stt/TimedWord.h"

#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace varnel {

// What one long-session tick did: whether it decoded (else why not), the
// words it committed now, the uncommitted words after them and where the
// committed text ends; a decoded tick also carries its raw words, the
// commit decision and its window.
struct SessionTickResult {
    bool decoded = false;
    QString skipReason;
    QList<TimedWord> newlyCommitted;
    QList<TimedWord> hypothesis;
    std::chrono::microseconds committedUntil{0};
    std::optional<QList<TimedWord>> rawWords;
    std::optional<CommitDecision> commit;
    std::chrono::microseconds windowStart{0};
    std::chrono::microseconds windowEnd{0};
};

}  // namespace varnel
