#pragma once

#include <QString>
#include <optional>

namespace varnel {

// How many decoder threads a whisper engine runs, and where that came from.
struct ThreadCount {
    QString source;  // "config" or "auto"
    int count = 1;
    bool operator==(const ThreadCount&) const = default;
};

// A configured value above 0 is used as it is ("config"); otherwise the
// processor count minus one, at least 1 and at most 8 ("auto").
ThreadCount resolveThreadCount(int processorCount, std::optional<int> configured);

}  // namespace varnel
