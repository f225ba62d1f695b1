/*
 * Counts partials, finals and rescores for one session at a time. beginSession opens it and clears
 * the counters, the record calls add to them, and endSession turns them into text and closes it.
 * An empty session_ means that no session is open, and the mark and record calls are then ignored.
 */
#include "standins/StandinStreamingQualityProbe.h"

#include "core/Errors.h"
#include "core/FileLogger.h"

#include <QDateTime>

namespace varnel {

StandinStreamingQualityProbe::StandinStreamingQualityProbe(std::shared_ptr<FileLogger> debugLog)
    : debugLog_(std::move(debugLog)) {}

void StandinStreamingQualityProbe::beginSession(const QString& sessionId) {
    if (session_) {
        throw StateError(QStringLiteral("StreamingQualityProbe: предыдущая сессия \"") + *session_ +
                         QStringLiteral("\" не завершена. Вызовите endSession() или reset() перед beginSession()."));
    }
    session_ = sessionId;
    audioStartMs_.reset();
    partials_ = finals_ = rescores_ = rescoresAccepted_ = 0;
    if (debugLog_) debugLog_->log(QStringLiteral("probe"), QStringLiteral("beginSession sid=") + sessionId);
}

void StandinStreamingQualityProbe::markAudioStart() {
    // A repeated call within a session overwrites the earlier start time.
    if (session_) audioStartMs_ = QDateTime::currentMSecsSinceEpoch();
}

void StandinStreamingQualityProbe::recordPartial(const PartialResult&) {
    if (session_) ++partials_;
}

void StandinStreamingQualityProbe::recordFinal(const FinalResult&) {
    if (session_) ++finals_;
}

void StandinStreamingQualityProbe::recordRescore(bool accepted, qint64) {
    if (!session_) return;
    // Every rescore counts here and accepted ones also below, so the accepted number cannot exceed
    // the total.
    ++rescores_;
    if (accepted) ++rescoresAccepted_;
}

QString StandinStreamingQualityProbe::endSession() {
    if (!session_) return QString();
    // Built before session_ is cleared because it reads the id. Three rescores with one accepted
    // appear as "rescores=3/1".
    const QString snapshot = QStringLiteral("ProbeSnapshot(sid=") + *session_ + QStringLiteral(", partials=") +
                             QString::number(partials_) + QStringLiteral(", finals=") + QString::number(finals_) +
                             QStringLiteral(", rescores=") + QString::number(rescores_) + u'/' +
                             QString::number(rescoresAccepted_) + QStringLiteral(", audioStart=") +
                             (audioStartMs_ ? QStringLiteral("set") : QStringLiteral("none")) + u')';
    session_.reset();
    return snapshot;
}

}  // namespace varnel
