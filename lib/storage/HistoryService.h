#pragma once

#include "storage/HistoryRepo.h"

#include <QMap>

#include <chrono>
#include <memory>

class QTimer;

namespace varnel {

// The history's one entry point for the rest of the application: forwards to
// HistoryRepo and adds deferred deletion with undo (one timer per pending
// id, 5 s by default). Pending deletions live only in memory.
class HistoryService : public std::enable_shared_from_this<HistoryService> {
public:
    static constexpr std::chrono::milliseconds kDeleteDelay{5000};

    explicit HistoryService(std::shared_ptr<HistoryRepo> repo, std::chrono::milliseconds deleteDelay = kDeleteDelay);
    ~HistoryService();

    std::shared_ptr<HistoryRepo> repo() const { return repo_; }

    QFuture<qint64> insert(const TranscriptionRecord& record) { return repo_->insert(record); }
    QFuture<void> updateText(qint64 id, const QString& text) { return repo_->updateText(id, text); }
    QFuture<void> updateProcessedText(qint64 id, const QString& text) { return repo_->updateProcessedText(id, text); }
    QFuture<void> renameSpeaker(qint64 id, int speaker, const QString& name) { return repo_->renameSpeaker(id, speaker, name); }
    QFuture<void> setPinned(qint64 id, bool pinned) { return repo_->setPinned(id, pinned); }
    QFuture<void> setPasteOutcome(qint64 id, PasteOutcome outcome) { return repo_->setPasteOutcome(id, outcome); }
    QFuture<QList<TranscriptionRecord>> page(int offset) { return repo_->page(offset); }
    QFuture<QList<TranscriptionRecord>> search(const QString& query, int offset) { return repo_->search(query, offset); }
    QFuture<QList<TranscriptionRecord>> searchAll(const QString& query) { return repo_->searchAll(query); }
    QFuture<QList<TranscriptionRecord>> all() { return repo_->all(); }
    QFuture<int> cleanupByRetentionPolicy(AudioRetentionPolicy policy, int days) {
        return repo_->cleanupByRetentionPolicy(policy, days);
    }

    // Starts (or restarts) the wait after which the record is deleted.
    bool scheduleDelete(qint64 id);
    // The undo: true when a deletion of the id was pending.
    bool cancelPendingDelete(qint64 id);
    QFuture<int> deleteNow(qint64 id);
    // Cancels every pending deletion first.
    QFuture<int> deleteAll();

    bool isPending(qint64 id) const { return pending_.contains(id); }
    int pendingCount() const { return static_cast<int>(pending_.size()); }

private:
    std::shared_ptr<HistoryRepo> repo_;
    std::chrono::milliseconds delay_;
    QMap<qint64, QTimer*> pending_;
};

}  // namespace varnel
