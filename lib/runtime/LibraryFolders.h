#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// The three backend folders of the engine families for the calling
// execution context (the main thread and each worker thread have their own;
// a worker sets them from its start message before it builds its loader).
class LibraryFolders {
public:
    static QString llama();    // default "libs-llama"
    static QString whisper();  // default "libs"
    static QString stt();      // default "libs-stt"
    static void set(const QString& llama, const QString& whisper, const QString& stt);
    static void resetToDefaults();

    // Chooses the folders for the GPU backend and VRAM: a cuda or directml
    // folder only when the profile asks for it and base holds it.
    static void selectBackend(const QString& base, int vramMb, GpuBackend backend = GpuBackend::cpu);
};

}  // namespace varnel
