#pragma once

#include <QFuture>
#include <memory>

namespace varnel {

class FileLogger;
class GpuInfoPort;
class PreferencesStore;

// Gives an install without a stored memory policy its policy, idle time-out
// and preload switch once, from the legacy idle setting or (fresh install)
// from the GPU's memory and name. Never fails: on any error it stores
// idleEvict, 5 minutes (only when absent) and no preload. Tag "llm-migrator".
class LlmPolicyMigrator {
public:
    static QFuture<void> migrate(std::shared_ptr<GpuInfoPort> gpu, std::shared_ptr<FileLogger> logger,
                                 std::shared_ptr<PreferencesStore> prefs);
};

}  // namespace varnel
