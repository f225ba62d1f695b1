#pragma once

#include <QString>
#include <QStringList>

namespace varnel {

// The recall of domain terms: of the given terms that occur in the
// reference (whole words, case and "ё"/"е" ignored), how many also occur in
// the hypothesis.
struct EntityAccuracy {
    int total = 0;
    int recalled = 0;
    double accuracy = 1.0;
    QStringList missed;  // the terms as given
    QStringList found;

    static EntityAccuracy compute(const QString& reference, const QString& hypothesis,
                                  const QStringList& terms);

    QString accuracyPercent() const;  // "50.0%"
    QString toString() const;         // "EntityAccuracy=50.0% (1/2)"

    bool operator==(const EntityAccuracy&) const = default;
};

}  // namespace varnel
