#pragma once

#include <QString>
#include <QStringList>

namespace varnel {

// Joins the texts of overlapping recognition windows: a window's first
// words that repeat the last words kept so far (up to three, compared
// without case, "ё" and punctuation) are dropped.
class WindowTextMerger {
public:
    // The part of text not yet kept; empty when nothing is left.
    QString merge(const QString& text);

    static QString normalised(const QString& word);

private:
    QStringList kept_;
    QStringList keptNormalised_;
};

}  // namespace varnel
