/*
 * Collects the clipboard text, the active window's title and the primary selection into one
 * snapshot. The three requests are started one after another without waiting, and each answer
 * fills its own field of a shared gathering object. The last answer to arrive completes the future
 * that gather() returned, so a port that never answers keeps it pending.
 */
#include "llm/ContextAwareness.h"

#include "core/AppLog.h"
#include "platform/ActiveWindowPort.h"
#include "platform/ClipboardPort.h"

#include <QCoreApplication>
#include <QPromise>

namespace varnel {

namespace {
struct ContextGathering {
    QPromise<ContextSnapshot> promise;
    ContextSnapshot snapshot;
    // Has to equal the number of collectPart calls in gather(): 3, 2, 1, then 0 publishes the
    // snapshot.
    int outstanding = 3;
    void partDone() {
        if (--outstanding > 0) return;
        promise.addResult(snapshot);
        promise.finish();
    }
};

// Turns an exception thrown by the call itself into a finished empty answer, so the other parts
// still run and the count still reaches zero.
QFuture<std::optional<QString>> startedPart(const std::function<QFuture<std::optional<QString>>()>& ask) {
    try {
        return ask();
    } catch (...) {
        QPromise<std::optional<QString>> none;
        none.start();
        none.addResult(std::nullopt);
        none.finish();
        return none.future();
    }
}

void collectPart(QFuture<std::optional<QString>> part, const std::shared_ptr<ContextGathering>& g,
             std::optional<QString> ContextSnapshot::*field) {
    // Running on qApp's thread keeps the parts from racing on the snapshot and the counter; the
    // captured pointer keeps both alive after gather() returns.
    part.then(qApp, [g, field](QFuture<std::optional<QString>> done) {
        try {
            if (done.resultCount() > 0) g->snapshot.*field = done.result();
            // Rethrows a failure stored in the future, which the resultCount() check alone would
            // pass over.
            done.waitForFinished();
        } catch (...) {
            g->snapshot.*field = std::nullopt;  // a failing port counts as none
        }
        g->partDone();
    });
}
}  // namespace

ContextAwareness::ContextAwareness(std::shared_ptr<ClipboardPort> clipboard, std::shared_ptr<ActiveWindowPort> activeWindow)
    : clipboard_(std::move(clipboard)), activeWindow_(std::move(activeWindow)) {}

QFuture<ContextSnapshot> ContextAwareness::gather() {
    AppLog::debugPrint(QStringLiteral("[ContextAwareness] gather()"));
    auto g = std::make_shared<ContextGathering>();
    g->promise.start();
    QFuture<ContextSnapshot> future = g->promise.future();
    auto clipboard = clipboard_;
    auto window = activeWindow_;
    QFuture<std::optional<QString>> text = startedPart([clipboard] { return clipboard->getText(); });
    QFuture<std::optional<QString>> title = startedPart([window] { return window->getActiveWindowTitle(); });
    QFuture<std::optional<QString>> selection = startedPart([clipboard] { return clipboard->getPrimarySelection(); });
    collectPart(text, g, &ContextSnapshot::clipboardText);
    collectPart(title, g, &ContextSnapshot::activeWindowTitle);
    collectPart(selection, g, &ContextSnapshot::selectedText);
    return future;
}

}  // namespace varnel
