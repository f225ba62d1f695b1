#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

namespace varnel {

class FileLogger;
struct FinalResult;
struct PartialResult;

// Keeps the leading words of a recording's partial hypotheses that stayed the
// same over several partials, and drops finals that repeat the last accepted
// one. One instance per orchestrator; its lines go to the recognition debug
// log under "stabilizer". Main loop only.
class TokenStabilizer {
public:
    static constexpr int kHistoryLimit = 10;
    static constexpr int kStableRepeats = 3;

    explicit TokenStabilizer(std::shared_ptr<FileLogger> debugLog = {});

    // The partial's words joined by one blank (the stable prefix when it has
    // no words); updates the history, the counts and the stable prefix.
    QString stabilize(const PartialResult& partial);
    // Empty after normalising, or the same as the last accepted final.
    bool isDuplicateFinal(const FinalResult& final);
    // Remembers the final as the last accepted one, then softReset().
    void acceptFinal(const FinalResult& final);
    // Forgets the prefix, the history and the counts.
    void softReset();
    // softReset() and forgets the last accepted final.
    void reset();

    // Lower case, every run of . ! ? , and white space as one blank, trimmed.
    static QString normalForm(const QString& text);

    const QString& stablePrefix() const { return stablePrefix_; }
    const QVector<QStringList>& history() const { return history_; }
    const QVector<int>& stableCounts() const { return stableCounts_; }
    const QString& lastFinal() const { return lastFinal_; }

private:
    void log(const QString& line) const;

    std::shared_ptr<FileLogger> debugLog_;
    QString stablePrefix_;
    QVector<QStringList> history_;
    QVector<int> stableCounts_;
    QString lastFinal_;
};

}  // namespace varnel
