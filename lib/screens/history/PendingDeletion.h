#pragma once

#include "storage/TranscriptionRecord.h"

#include <QFuture>

#include <memory>

namespace varnel {

// A record removed from the history list whose deletion can still be undone:
// where it stood, when it was removed (UI clock, ms) and a flag that its
// 5 s wait checks when it ends (cleared by undo, replacement or closing).
struct PendingDeletion {
    qint64 id = 0;
    TranscriptionRecord record;
    int index = 0;
    qint64 deletedAtMs = 0;
    std::shared_ptr<bool> live = std::make_shared<bool>(true);

    // Stops its wait.
    void cancelTimer() const { *live = false; }
};

}  // namespace varnel
