/*
 * Replaces the last paste by key presses, as one job on the paste queue. The job checks the last
 * paste and its window, selects backwards, deletes, and leaves the typing to a timer. answer tells
 * the caller the outcome and done ends the job, so a refusal calls both, while after typing done
 * goes to finishTyping.
 */
#include "RecentPasteReplacer.h"

namespace varnel {

RecentPasteReplacer::RecentPasteReplacer(PasteEngine& engine, PasteKeys& keys, PasteDesktop& desktop,
                                         PasteScheduler& scheduler)
    : engine_(engine), keys_(keys), desktop_(desktop), scheduler_(scheduler) {}

void RecentPasteReplacer::replaceRecentPaste(const QString& newText, std::function<void(bool)> answer) {
    engine_.queue().enqueue([this, newText, answer = std::move(answer)](PasteQueue::Done done) {
        run(newText, answer, std::move(done));
    });
}

void RecentPasteReplacer::run(const QString& newText, const std::function<void(bool)>& answer,
                              PasteQueue::Done done) {
    // Taken when the job runs, not when it was queued, so it covers the pastes that ran ahead of
    // it.
    const PasteEngine::LastPaste last = engine_.takeLastPaste();
    auto refuse = [&](const QString& line) {
        logOverlayChannel(line);
        answer(false);
        done();
    };
    if (last.charCount < 1) {
        refuse(QStringLiteral("replaceRecentPaste: нечего заменять (charCount=0)"));
        return;
    }
    if (last.window == 0 || !desktop_.windowExists(last.window)) {
        refuse(QStringLiteral("replaceRecentPaste: нет валидного target-app"));
        return;
    }
    // Only the very window that got the paste: another window of the same
    // program holds other text, which Shift+Left and BackSpace would eat.
    if (desktop_.activeWindow() != last.window) {
        refuse(QStringLiteral("replaceRecentPaste: фокус сменился с момента Phase 1 → пропуск"));
        return;
    }
    const QStringList typed = PasteEngine::graphemes(newText);
    logOverlayChannel(QStringLiteral("replaceRecentPaste: %1 символов → %2 символов в %3")
            .arg(last.charCount)
            .arg(typed.size())
            .arg(last.name.isEmpty() ? QStringLiteral("unknown") : last.name));
    // A paste of 5 characters takes 5 presses, which select it back from the cursor for the one
    // BackSpace.
    for (int i = 0; i < last.charCount; ++i) {
        if (!keys_.sendKey(PasteKey::ShiftLeft)) {
            refuse(QStringLiteral("replaceRecentPaste: ОШИБКА создания XTest (Left)"));
            return;
        }
    }
    keys_.sendKey(PasteKey::BackSpace);  // a failure here is not reported
    const quint64 window = last.window;
    // The lambda holds its own copies of answer and done, because run has returned by then.
    scheduler_.schedule(kTypeAfterDelete, [this, alive = std::weak_ptr<char>(alive_), typed, window, answer, done] {
        if (!alive.lock()) return;
        keys_.type(typed, window, [this, window, answer, done] {
            logOverlayChannel(QStringLiteral("replaceRecentPaste: готово"));
            // The caller hears first; the job itself stays open until finishTyping runs done.
            answer(true);
            keys_.finishTyping(window, done);
        });
    });
}

}  // namespace varnel
