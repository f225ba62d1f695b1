#pragma once

#include <QString>

namespace varnel {

// What the language model's rescoring answers for one dictation: the
// rescored text, whether the guard accepted it, the guard's reason name
// ("accepted", "disabled", "empty_rescored", "empty_raw",
// "length_diff_exceeded", "edit_distance_exceeded", "low_lexical_overlap",
// "numeric_lost", "abbreviation_lost", "capitalized_entity_lost",
// "term_entity_lost") and how long it took.
struct RescoreCallbackResult {
    QString text;
    bool accepted = false;
    QString reason;
    qint64 latencyMs = 0;
};

}  // namespace varnel
