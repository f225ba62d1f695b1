#pragma once

#include "core/enums/Enums.h"

#include <memory>

namespace varnel {

class FileLogger;

// Decides whether an experimental engine type may be built. Only
// experimentalFasterWhisper is experimental; its answer is the flag given at
// construction (the product passes SttEngineRegistry::kExperimentalRuntimes).
class ExperimentalGate {
public:
    explicit ExperimentalGate(std::shared_ptr<FileLogger> logger = nullptr, bool flag = false)
        : logger_(std::move(logger)), flag_(flag) {}

    static bool isExperimental(SttEngineType type) { return type == SttEngineType::experimentalFasterWhisper; }
    // Non-experimental types are allowed silently; an experimental one gets
    // the flag, logged under the tag "ExperimentalGate" when there is a logger.
    bool allows(SttEngineType type) const;
    bool flag() const { return flag_; }

private:
    std::shared_ptr<FileLogger> logger_;
    bool flag_;
};

}  // namespace varnel
