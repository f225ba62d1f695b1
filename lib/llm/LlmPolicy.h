#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <memory>

namespace varnel {

class FileLogger;

// The memory policy a machine gets by default, from its GPU memory.
class LlmPolicy {
public:
    // 10240 MB or more: alwaysLoaded; some GPU memory: idleEvict; none
    // detected: idleEvict on Apple silicon, else evictAfterEach (every call
    // reloads the model). Logged under "llm-policy" when a logger is given;
    // always printed.
    static LlmMemoryPolicy resolveDefault(int vramMb, bool appleSilicon = false,
                                          const std::shared_ptr<FileLogger>& logger = nullptr);
};

// The name screens show for a model file: a "sha256-…" blob is
// "LLM (Ollama)"; a ".gguf" name loses every ".gguf"; anything else stays.
QString llmDisplayName(const QString& path);

}  // namespace varnel
