#pragma once

#include "storage/TermReplacement.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;

// Builds the initial prompt of a whisper decode from the user's term
// dictionary and recent text within a 180-token budget (a token counted as
// three characters, rounded up): "Словарь: " + the newest terms that fit 90
// tokens and are not already in the text, joined by ", ", + ". ", then the
// tail of the recent text that fits the rest. Lines go to the debug log
// under the tag "prompt".
class DomainPromptBuilder {
public:
    static constexpr int kTotalBudget = 180;
    static constexpr int kTermBudget = 90;
    static constexpr int kDefaultHistoryWords = 80;

    explicit DomainPromptBuilder(std::shared_ptr<FileLogger> logger = {}) : logger_(std::move(logger)) {}

    // maxHistoryWords bounds the history to its last words first (none or
    // below 1: no bound).
    QString build(const QString& history, const QList<TermReplacement>& terms,
                  std::optional<int> maxHistoryWords = kDefaultHistoryWords) const;

    struct Selection {
        QStringList kept;
        int skipped = 0;
    };
    // The terms in creation order, newest first, that fit budget tokens
    // together with the frame "Словарь: " + ". "; a term already present in
    // history as a whole word (any case) is skipped and counted.
    static Selection selectTerms(const QList<TermReplacement>& terms, const QString& history, int budget);
    // The end of history within budget tokens, never starting inside a word.
    static QString historyTail(const QString& history, int budget);
    static int estimateTokens(const QString& text);

private:
    void log(const QString& message) const;

    std::shared_ptr<FileLogger> logger_;
};

}  // namespace varnel
