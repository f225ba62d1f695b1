#pragma once

#include "stt/WordTiming.h"

#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// One short dictation decode as the strategy sees it: the text (none when
// there is none to use), and whether the final's deadline cut it before any
// pass completed, so that the strategy can fall back on its newest preview;
// whether it ran to its end (nothing cut it, no error), so that its text, or
// none, is what the same audio gives again; and, where the decoder gives
// them, the text's words with their spans in the decoded samples and its
// mean token probability.
struct ShortDecode {
    std::optional<QString> text;
    bool cutAtDeadline = false;
    bool complete = false;
    QList<WordTiming> words = {};
    std::optional<double> confidence = {};
};

}  // namespace varnel
