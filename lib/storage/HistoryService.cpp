/*
 * Holds record deletions back for a delay so that they can be undone. Scheduling puts one
 * single-shot timer per id into pending_; its timeout removes the entry and hands the id to the
 * repository, unless a cancel or an immediate deletion has dropped the timer first. Scheduling
 * needs the service to be owned by a shared_ptr, because it calls shared_from_this.
 */
#include "storage/HistoryService.h"

#include "core/AppLog.h"
#include "core/startup/CoTask.h"

#include <QCoreApplication>
#include <QTimer>

namespace varnel {

HistoryService::HistoryService(std::shared_ptr<HistoryRepo> repo, std::chrono::milliseconds deleteDelay)
    : repo_(std::move(repo)), delay_(deleteDelay) {}

HistoryService::~HistoryService() {
    for (QTimer* timer : std::as_const(pending_)) delete timer;
}

bool HistoryService::scheduleDelete(qint64 id) {
    cancelPendingDelete(id);
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setInterval(delay_);
    std::weak_ptr<HistoryService> weak = shared_from_this();
    QObject::connect(timer, &QTimer::timeout, QCoreApplication::instance(), [weak, id, timer] {
        auto self = weak.lock();
        // A timer acts only while it is the one stored for its id.
        if (!self || self->pending_.value(id) != timer) return;
        self->pending_.remove(id);
        // The timer is still emitting its signal here, so it can't be deleted directly.
        timer->deleteLater();
        // Repo and id are parameters, not captures: the coroutine frame keeps its own copies after
        // this temporary lambda is gone.
        [](std::shared_ptr<HistoryRepo> repo, qint64 id) -> CoTask {
            try {
                co_await repo->deleteById(id);
            } catch (const std::exception& e) {
                AppLog::debugPrint(QStringLiteral("[history] Ошибка удаления ") + QString::number(id) + QStringLiteral(": ") + errorText(e));
            }
        }(self->repo_, id);
    });
    pending_.insert(id, timer);
    timer->start();
    return true;
}

bool HistoryService::cancelPendingDelete(qint64 id) {
    QTimer* timer = pending_.take(id);
    if (!timer) return false;
    timer->stop();
    delete timer;
    return true;
}

QFuture<int> HistoryService::deleteNow(qint64 id) {
    cancelPendingDelete(id);
    return repo_->deleteById(id);
}

QFuture<int> HistoryService::deleteAll() {
    for (QTimer* timer : std::as_const(pending_)) {
        timer->stop();
        delete timer;
    }
    pending_.clear();
    return repo_->deleteAll();
}

}  // namespace varnel
