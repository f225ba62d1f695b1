/*
 * Sends, holds or drops late replacement texts by comparing their dictation number with that of
 * the last paste noted. submit decides at once when a paste of that number or a later one is
 * known; otherwise it queues the text with a timer of its own. A queued text leaves the list
 * through release, called by notePasteSent or by its timer.
 */
#include "dictation/RePasteGate.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "stt/EngineClock.h"

#include <QCoreApplication>
#include <QPromise>

namespace varnel {

struct RePasteGate::Held {
    QString text;
    int generation = 0;
    std::shared_ptr<QPromise<bool>> promise;
    std::unique_ptr<EngineTimer> timer;
};

RePasteGate::RePasteGate(ReplaceFunction replace, std::shared_ptr<EngineClock> clock)
    : replace_(std::move(replace)), clock_(clock ? std::move(clock) : EngineClock::system()) {}

RePasteGate::~RePasteGate() {
    // Callers still waiting get false rather than a future that never finishes.
    for (auto& h : held_) {
        h->timer.reset();
        h->promise->addResult(false);
        h->promise->finish();
    }
}

void RePasteGate::setGenerationProvider(GenerationProvider provider) { provider_ = std::move(provider); }

void RePasteGate::notePasteSent() {
    if (!provider_) return;
    const int g = provider_();
    lastPasteSent_ = g;
    for (auto it = held_.begin(); it != held_.end();) {
        // release erases the current node, so its successor is taken first.
        auto next = std::next(it);
        if ((*it)->generation == g) {
            release(it, true);
        } else if ((*it)->generation < g) {
            release(it, false);
        }
        it = next;
    }
}

QFuture<bool> RePasteGate::submit(const QString& text, int generation) {
    if (lastPasteSent_ && *lastPasteSent_ == generation) return send(text);
    if (lastPasteSent_ && *lastPasteSent_ > generation) {
        drop(generation);
        return readyFuture(false);
    }
    auto held = std::make_shared<Held>();
    held->text = text;
    held->generation = generation;
    held->promise = std::make_shared<QPromise<bool>>();
    held->promise->start();
    held_.push_back(held);
    auto it = std::prev(held_.end());
    // A list iterator stays valid while other elements come and go, so the timer may keep it;
    // release erases the element and resets the timer together.
    held->timer = clock_->start(kHoldLimit, [this, it] { release(it, false); });
    return held->promise->future();
}

void RePasteGate::release(std::list<std::shared_ptr<Held>>::iterator it, bool sendIt) {
    // The copy keeps the entry alive after the erase below.
    std::shared_ptr<Held> held = *it;
    held_.erase(it);
    // The timer may be the one firing right now; destroying it from its own
    // callback is allowed.
    held->timer.reset();
    auto promise = held->promise;
    if (!sendIt) {
        drop(held->generation);
        promise->addResult(false);
        promise->finish();
        return;
    }
    QFuture<bool> sent = send(held->text);
    sent.then(QCoreApplication::instance(), [promise](QFuture<bool> f) {
        try {
            promise->addResult(finishedFutureResult(f));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
}

QFuture<bool> RePasteGate::send(const QString& text) {
    // A throw from the callback becomes a failed future, so callers have one error path.
    try {
        return replace_(text);
    } catch (...) {
        return failedFuture<bool>(std::current_exception());
    }
}

void RePasteGate::drop(int generation) {
    const QString last = lastPasteSent_ ? QString::number(*lastPasteSent_) : QStringLiteral("нет");
    AppLog::debugPrint(QStringLiteral("[orchestrator] re-paste пропущен: вставка диктовки ") + QString::number(generation) +
                       QStringLiteral(" не отправлена (последняя ") + last + QLatin1Char(')'));
}

}  // namespace varnel
