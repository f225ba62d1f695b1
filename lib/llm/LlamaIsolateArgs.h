#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace varnel {

class LibraryIntegrityVerifier;
class LlamaGenerationAborts;

// What the language-model worker starts with, copied into its thread. The
// reply side is the worker's end of its port (WorkerContext).
struct LlamaIsolateArgs {
    QString modelPath;
    // The folder that holds libgrebe.so.
    QString libraryFolder;
    int gpuLayers = 99;
    int contextSize = 4096;
    // Builds the worker's own integrity verifier; empty: from the runtime
    // manifest under the application's runtime folder. May throw.
    std::function<std::shared_ptr<LibraryIntegrityVerifier>()> buildVerifier;
    // The requests the client gave up on; empty: none ever is.
    std::shared_ptr<LlamaGenerationAborts> aborts;
};

}  // namespace varnel
