/*
 * Compares each partial word by word with the one before it and counts, by position, how long a
 * word has stayed the same; leading positions that reach the limit form the stable prefix. Finals
 * go through a separate comparison with the last accepted final, and accepting one clears the
 * state built from partials.
 */
#include "dictation/TokenStabilizer.h"

#include "core/FileLogger.h"
#include "core/text/TextForm.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QRegularExpression>
#include <algorithm>

namespace varnel {

namespace {
const QString kStabilizerLogTag = QStringLiteral("stabilizer");

}  // namespace

// Without a logger a default one is made, so log() needs no null check.
TokenStabilizer::TokenStabilizer(std::shared_ptr<FileLogger> debugLog)
    : debugLog_(debugLog ? std::move(debugLog) : std::make_shared<FileLogger>()) {}

void TokenStabilizer::log(const QString& line) const { debugLog_->log(kStabilizerLogTag, line); }

QString TokenStabilizer::stabilize(const PartialResult& partial) {
    const QStringList words = partial.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return stablePrefix_;
    const QString oldPrefix = stablePrefix_;

    while (stableCounts_.size() < words.size()) stableCounts_.append(0);
    if (!history_.isEmpty()) {
        const QStringList& newest = history_.last();
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (i < newest.size() && words[i] == newest[i]) {
                ++stableCounts_[i];
                continue;
            }
            // One changed word also clears every count after it, positions beyond this partial
            // included, because a prefix is stable only as an unbroken run.
            for (qsizetype k = i; k < stableCounts_.size(); ++k) stableCounts_[k] = 0;
            break;
        }
    }
    history_.append(words);
    if (history_.size() > kHistoryLimit) history_.removeFirst();

    const qsizetype limit = std::min(words.size(), stableCounts_.size());
    // The first partial leaves a count at 0, so a word is stable at its fourth equal partial in a
    // row (0, 1, 2, 3). When no leading word is stable, the earlier prefix stays.
    qsizetype j = 0;
    while (j < limit && stableCounts_[j] >= kStableRepeats) ++j;
    if (j > 0) stablePrefix_ = words.mid(0, j).join(QLatin1Char(' '));
    if (stablePrefix_ != oldPrefix) log(QStringLiteral("prefix: ") + quotedText(stablePrefix_));
    return words.join(QLatin1Char(' '));
}

QString TokenStabilizer::normalForm(const QString& text) {
    static const QRegularExpression runs(QStringLiteral("[.!?,\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
    QString s = text.toLower();
    // "Hello, world!" and "hello world" both end up as "hello world".
    s.replace(runs, QStringLiteral(" "));
    return s.trimmed();
}

bool TokenStabilizer::isDuplicateFinal(const FinalResult& final) {
    const QString normal = normalForm(final.text);
    if (normal.isEmpty()) return true;
    if (normal != normalForm(lastFinal_)) return false;
    const QString shown = final.text.size() > 40 ? final.text.left(40) + QStringLiteral("...") : final.text;
    log(QStringLiteral("duplicate detected: ") + quotedText(shown));
    return true;
}

void TokenStabilizer::acceptFinal(const FinalResult& final) {
    lastFinal_ = final.text;
    softReset();
}

void TokenStabilizer::softReset() {
    stablePrefix_.clear();
    history_.clear();
    stableCounts_.clear();
}

void TokenStabilizer::reset() {
    softReset();
    lastFinal_.clear();
}

}  // namespace varnel
