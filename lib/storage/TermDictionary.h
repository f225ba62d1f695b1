#pragma once

#include "storage/TermReplacement.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSet>

#include <memory>
#include <optional>

namespace varnel {

class TermRepo;

// The user's term replacements in memory: one case-insensitive expression
// over every pattern (longest first), matching only where no Russian or
// Latin letter, digit or hyphen touches the pattern. Every change goes to
// the repository and is followed by a full reload. Console lines begin
// "[term_dict] " and never carry the terms themselves.
class TermDictionary {
public:
    explicit TermDictionary(std::shared_ptr<TermRepo> repo);

    static const QList<QPair<QString, QString>>& defaultTerms();
    // A comparator that puts the longer text first.
    static bool patternLengthDescending(const QString& a, const QString& b) { return a.size() > b.size(); }

    QFuture<void> init();
    QFuture<void> add(const QString& pattern, const QString& replacement);
    QFuture<void> removeTerm(qint64 id);
    QFuture<void> reload();

    QString apply(const QString& text) const;
    QSet<QString> termWords() const;
    QList<TermReplacement> entries() const { return entries_; }

private:
    void rebuild(QList<TermReplacement> entries);

    std::shared_ptr<TermRepo> repo_;
    QList<TermReplacement> entries_;
    QHash<QString, QString> replacements_;
    std::optional<QRegularExpression> matcher_;
};

}  // namespace varnel
