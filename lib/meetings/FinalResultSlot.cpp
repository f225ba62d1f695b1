/*
 * Keeps at most one open wait: arm opens it, and deliver, fail or release takes it out of pending_
 * before finishing its promise, so a wait is finished once and a continuation may arm the next.
 */
#include "meetings/FinalResultSlot.h"

namespace varnel {

std::shared_ptr<FinalResultSlot::Wait> FinalResultSlot::arm() {
    release();
    pending_ = std::make_shared<Wait>();
    pending_->done.start();
    return pending_;
}

bool FinalResultSlot::deliver(const QString& text) {
    if (!pending_) {
        ++extraFinalsDropped_;
        return false;
    }
    auto wait = std::exchange(pending_, nullptr);
    lastFinalAt_.start();
    wait->text = text;
    wait->done.finish();
    ++delivered_;
    return true;
}

void FinalResultSlot::fail(std::exception_ptr error) {
    if (!pending_) return;
    auto wait = std::exchange(pending_, nullptr);
    // A failure restarts the clock too, while release leaves it running.
    lastFinalAt_.start();
    wait->done.setException(error);
    wait->done.finish();
}

void FinalResultSlot::release() {
    if (auto wait = std::exchange(pending_, nullptr)) wait->done.finish();
}

std::optional<qint64> FinalResultSlot::sinceLastFinalMs() const {
    if (!lastFinalAt_.isValid()) return std::nullopt;
    return lastFinalAt_.elapsed();
}

}  // namespace varnel
