#pragma once

#include "platform/NativeLoaderPort.h"
#include "runtime/CpuFeatures.h"
#include "runtime/FileStamp.h"
#include "runtime/IntegrityAuditSink.h"
#include "runtime/LibraryIntegrityException.h"
#include "runtime/LibraryIntegrityVerifier.h"
#include "runtime/RuntimePathResolver.h"

#include <QFuture>
#include <QHash>
#include <QStringList>
#include <memory>
#include <mutex>

namespace varnel {

// Finds, checks and opens the native libraries of the program for one
// execution context. Each path is opened once; handles are never closed
// (libraries stay process-wide).
//
// Integrity: a path whose expected checksum is known is verified before it
// opens (at the latest on the first load), a recorded result is checked
// again when the file's size or modification time changed or the expected
// checksums did (a runtime manifest renamed into place), and a failed
// result refuses the load with LibraryIntegrityException. A file that no
// list names opens.
class FfiLoader {
public:
    FfiLoader(std::shared_ptr<NativeLoaderPort> port, RuntimePathResolver resolver);

    const QString& baseDir() const { return baseDir_; }
    const RuntimePathResolver& resolver() const { return resolver_; }
    NativeLoaderPort& port() { return *port_; }

    QString resolvePath(const QString& fileName, const QString& folder) const;

    QString audioLibraryPath() const;
    QString sttEngineLibraryPath() const;
    QString mlxLibraryPath() const;
    QString whisperLibraryPath() const;
    QString canaryLibraryPath() const;
    QString aecLibraryPath() const;
    QString diarizationLibraryPath() const;
    QString llamaLibraryPath() const;
    QString hotkeyLibraryPath() const;
    QString overlayPanelLibraryPath() const;
    // The whisper.cpp stack beside libheron (libwhisper, the three ggml
    // libraries and their OpenMP runtime). loadWhisper checks each through
    // the integrity gate and opens none: libheron reaches them through its
    // run path, so their ggml symbols never become global.
    QStringList whisperDependencyPaths() const;
    // The file name of the whisper library this build ships (the first of
    // whisperDependencyPaths).
    static QString whisperLibraryFileName();
    QStringList onnxRuntimeDependencyPaths() const;
    // MLX beside libmerlin, in the layout its wheel has (mlx/lib/libmlx.so
    // and its BLAS and LAPACK in mlx_cpu.libs/). loadMlx checks each through
    // the integrity gate and opens none: libmerlin reaches libmlx through its
    // run path, and libmlx's own C symbols (its gguf reader) never become
    // global beside the language model's ggml.
    QStringList mlxDependencyPaths() const;
    // The llama.cpp stack in the folder of a libgrebe (libllama, the two
    // ggml libraries and every CPU backend variant there). loadLlama checks
    // each through the integrity gate and opens none: libgrebe reaches them
    // through its run path and loads its backend variants itself.
    QStringList llamaDependencyPaths(const QString& grebePath) const;
    // The start-up prewarm list, in order.
    QStringList prewarmPaths() const;

    NativeHandle load(const QString& path);
    void checkIntegrity(const QString& path);
    void attachIntegrityVerifier(std::shared_ptr<LibraryIntegrityVerifier> verifier);
    std::shared_ptr<LibraryIntegrityVerifier> integrityVerifier() const;
    void recordIntegrity(const LibraryIntegrityResult& result);
    std::optional<LibraryIntegrityResult> recordedIntegrity(const QString& path) const;

    void* lookup(NativeHandle handle, const char* symbol) { return port_->lookup(handle, symbol); }

    NativeHandle loadAudio();
    NativeHandle loadMlx();
    NativeHandle loadAec();
    NativeHandle loadSttEngine();
    // Refuses (StateError) on a processor without AVX2, FMA and F16C before
    // anything is opened.
    NativeHandle loadWhisper();
    void setCpuProbe(CpuProbe probe) { cpuProbe_ = std::move(probe); }
    // libgrebe at the given path (empty: the resolved one), opened local
    // after its stack and itself passed the integrity gate.
    NativeHandle loadLlama(const QString& grebePath = QString());
    NativeHandle loadCanary();
    NativeHandle loadDiarization();

    // Start-up wiring: builds the verifier from the manifests, attaches it,
    // verifies the prewarm list and prints the summary lines. Never fails.
    // The audit sink defaults to the registered security audit log.
    static QFuture<void> wireIntegrity(std::shared_ptr<FfiLoader> loader, IntegrityAuditSink audit = {});
    QFuture<void> prewarmIntegrity();
    void prewarmIntegritySync();
    void prewarmIntegritySync(const QStringList& paths);
    // A worker's loader gets its own verifier, without a prewarm.
    static void wireIntegrityInWorker(FfiLoader& loader, const QString& appDataDir, const QString& runtimeDir,
                                      IntegrityAuditSink audit, const QString& logPrefix);

private:
    struct Recorded {
        LibraryIntegrityResult result;
        FileStamp stamp;
        quint64 generation = 0;
    };
    NativeHandle loadWithOnnxDependency(const QString& family, const QString& libraryPath);

    std::shared_ptr<NativeLoaderPort> port_;
    RuntimePathResolver resolver_;
    QString baseDir_;
    QHash<QString, NativeHandle> handles_;
    mutable std::mutex integrityMutex_;
    std::shared_ptr<LibraryIntegrityVerifier> verifier_;
    QHash<QString, Recorded> results_;
    CpuProbe cpuProbe_ = &CpuFeatures::host;
};

}  // namespace varnel
