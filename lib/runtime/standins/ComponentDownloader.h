#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include <QList>

namespace varnel {

class ComponentDownloader {
public:
    int responseHeaderTimeoutMs = 10000;
    int idleTimeoutMs = 60000;
    int retries = 3;
    QList<int> retryWaitsMs{2000, 8000, 30000};
    int swapAttempts = 60;
    int swapIntervalMs = 300;
};

}  // namespace varnel
