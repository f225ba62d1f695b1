#pragma once

#include "core/Json.h"

#include <QString>
#include <optional>

namespace varnel {

// One revision of the partial hypothesis: the previous partial was not a
// prefix of the new one. editDistance is the character edit distance of
// the two texts after their common prefix.
struct FlickerEvent {
    qint64 timestampMs = 0;
    int editDistance = 0;
    QString prevText;
    QString newText;
    std::optional<int> prevCommittedWords;
    std::optional<int> newCommittedWords;
    std::optional<QString> prevCommittedText;
    std::optional<QString> newCommittedText;

    // The first four keys always, the committed ones only when present.
    OrderedJson toJson() const;
    bool operator==(const FlickerEvent&) const = default;
};

}  // namespace varnel
