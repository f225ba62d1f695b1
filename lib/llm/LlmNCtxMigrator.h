#pragma once

#include <QFuture>
#include <memory>

namespace varnel {

class FileLogger;
class PreferencesStore;
class SystemInfoPort;

// Gives an install without a stored context size 2048 on machines with
// 8192 MB of memory or less and 4096 otherwise (also when the memory cannot
// be read). Never fails: on an error nothing is stored. Tag
// "llm-nctx-migrator".
class LlmNCtxMigrator {
public:
    static QFuture<void> migrate(std::shared_ptr<FileLogger> logger, std::shared_ptr<PreferencesStore> prefs,
                                 std::shared_ptr<SystemInfoPort> system);
};

}  // namespace varnel
