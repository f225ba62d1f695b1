#pragma once

#include <QString>
#include <optional>

namespace varnel {

// How many threads a whisper decode uses, and where the number came from
// ("config" or "auto").
struct ThreadCount {
    QString source;
    int threads = 1;
    bool operator==(const ThreadCount&) const = default;
};

// A configured value above 0 wins; otherwise cores minus one, within 1…8.
ThreadCount resolveThreadCount(int processorCount, std::optional<int> configured);

}  // namespace varnel
