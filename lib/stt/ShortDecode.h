#pragma once

#include <QString>
#include <optional>

namespace varnel {

// One short dictation decode as the strategy sees it: the text (none when
// there is none to use), and whether the final's deadline cut it before any
// pass completed, so that the strategy can fall back on its newest preview.
struct ShortDecode {
    std::optional<QString> text;
    bool cutAtDeadline = false;
};

}  // namespace varnel
