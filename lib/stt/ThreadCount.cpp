/*
 * Chooses a thread count from the configuration or the processor count.
 */
#include "stt/ThreadCount.h"

#include <algorithm>

namespace varnel {

ThreadCount resolveThreadCount(int processorCount, std::optional<int> configured) {
    if (configured && *configured > 0) return {QStringLiteral("config"), *configured};
    // 16 processors give 8, one gives 1.
    return {QStringLiteral("auto"), std::clamp(processorCount - 1, 1, 8)};
}

}  // namespace varnel
