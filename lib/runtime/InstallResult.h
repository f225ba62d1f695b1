#pragma once

#include <QString>
#include <optional>

namespace varnel {

// The outcome of running an install command: output is absent on success;
// on failure it holds the standard-error lines joined with "\n", or
// "exit code <n>" when there were none, or the reason it could not start.
struct InstallResult {
    bool success = false;
    std::optional<QString> output;

    bool operator==(const InstallResult&) const = default;
};

}  // namespace varnel
