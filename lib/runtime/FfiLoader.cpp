/*
 * Resolves native libraries to paths, checks their files against expected checksums and opens
 * them, caching one handle per path. A typed load first deals with what its library depends on, by
 * checking those files or by opening ONNX Runtime ahead of it, and then goes through load, which
 * checks the library itself. Checks start to count once a verifier is attached, which the wiring
 * functions do after reading the manifests. The verifier and the recorded results are shared with
 * background threads under integrityMutex_, while the handle cache is used without that lock.
 */
#include "runtime/FfiLoader.h"

#include "core/AppLog.h"
#include "runtime/LibraryFileName.h"
#include "runtime/LibraryFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace varnel {

FfiLoader::FfiLoader(std::shared_ptr<NativeLoaderPort> port, RuntimePathResolver resolver)
    : port_(std::move(port)), resolver_(std::move(resolver)) {
    // Reads the member, because the port parameter has been moved from by now.
    baseDir_ = port_->resolveBaseDir();
    AppLog::debugPrint(QStringLiteral("[FfiLoader] baseDir=%1 (ext=.so, resolver=enabled)").arg(baseDir_));
}

QString FfiLoader::resolvePath(const QString& fileName, const QString& folder) const {
    const ResolutionResult r = resolver_.resolve(fileName, folder);
    // A system-search result becomes the bare file name, which leaves the lookup to the dynamic
    // linker. The loads below take a path without a slash as the sign of this case.
    return r.source == ResolutionSource::systemSearch || !r.path ? fileName : *r.path;
}

QString FfiLoader::audioLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("osprey")), QStringLiteral("libs-audio")); }
QString FfiLoader::sttEngineLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("kestrel")), LibraryFolders::stt()); }
QString FfiLoader::mlxLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("merlin")), QStringLiteral("libs-stt")); }
QString FfiLoader::whisperLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("heron")), LibraryFolders::whisper()); }
QString FfiLoader::canaryLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("plover")), QStringLiteral("libs-canary")); }
QString FfiLoader::aecLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("kite")), QStringLiteral("libs-aec")); }
QString FfiLoader::diarizationLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("snipe")), QStringLiteral("libs-diarization")); }
QString FfiLoader::llamaLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("grebe")), LibraryFolders::llama()); }
QString FfiLoader::hotkeyLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("falcon")), QStringLiteral("libs-hotkey")); }
QString FfiLoader::overlayPanelLibraryPath() const { return resolvePath(libraryFileName(QStringLiteral("wren")), QStringLiteral("libs-overlay")); }

namespace {
// Shared by the name getter and the dependency list, so the two cannot drift apart.
constexpr const char* kWhisperLibraryFile = "libwhisper-1ab89ae8.so.1.8.5";
}  // namespace

QString FfiLoader::whisperLibraryFileName() { return QString::fromLatin1(kWhisperLibraryFile); }

QStringList FfiLoader::whisperDependencyPaths() const {
    // The prebuilt stack keeps the file names it ships with.
    QStringList out;
    for (const char* file : {kWhisperLibraryFile, "libggml-684d824a.so.0.13.1",
                             "libggml-base-319ad4fb.so.0.13.1", "libggml-cpu-67036419.so.0.13.1",
                             "libgomp-e985bcbb.so.1.0.0"}) {
        out << resolvePath(QString::fromLatin1(file), LibraryFolders::whisper());
    }
    return out;
}

QStringList FfiLoader::mlxDependencyPaths() const {
    // The MLX files are located relative to the resolved library instead of one by one through the
    // resolver, so they come from the same installation as the library that will pull them in.
    const QDir folder = QFileInfo(mlxLibraryPath()).dir();
    QStringList out{folder.filePath(QStringLiteral("mlx/lib/libmlx.so"))};
    for (const char* file : {"libblas-bd8a282c.so.3.10.0", "libgfortran-f7379c93.so.5.0.0",
                             "liblapack-86b2c207.so.3.10.0", "libquadmath-a962d038.so.0.0.0"}) {
        out << folder.filePath(QStringLiteral("mlx_cpu.libs/") + QString::fromLatin1(file));
    }
    return out;
}

// Resolved in the speech engine's folder for the other ONNX users as well. The list has exactly
// one entry, and the loads rely on that by taking first().
QStringList FfiLoader::onnxRuntimeDependencyPaths() const {
    return {resolvePath(libraryFileName(QStringLiteral("onnxruntime")), LibraryFolders::stt())};
}

// Looks beside the given library, which may be a caller's own choice, and not in the default
// folder, so the files checked are the neighbours of the one opened.
QStringList FfiLoader::llamaDependencyPaths(const QString& grebePath) const {
    const QFileInfo grebe(grebePath);
    const QDir folder = grebe.dir();
    QStringList out;
    for (const char* file : {"libllama.v0.9.0.so", "libggml.v0.9.0.so", "libggml-base.so"}) {
        out << folder.filePath(QString::fromLatin1(file));
    }
    // The CPU backends are found by pattern, since their set differs between builds. Sorting by
    // name keeps the order stable, and a missing folder adds nothing.
    const QStringList variants =
        folder.entryList({QStringLiteral("libggml-cpu-*.so")}, QDir::Files, QDir::Name);
    for (const QString& v : variants) out << folder.filePath(v);
    return out;
}

// Gives 11 paths: six libraries and the five whisper files. The MLX, canary, echo and diarization
// libraries are left out and get their check at their first load.
QStringList FfiLoader::prewarmPaths() const {
    QStringList out{audioLibraryPath(), sttEngineLibraryPath(), llamaLibraryPath(), hotkeyLibraryPath(),
                    overlayPanelLibraryPath(), whisperLibraryPath()};
    out << whisperDependencyPaths();
    return out;
}

void FfiLoader::attachIntegrityVerifier(std::shared_ptr<LibraryIntegrityVerifier> verifier) {
    {
        // The inner block ends the lock before the log call.
        std::lock_guard<std::mutex> lock(integrityMutex_);
        verifier_ = std::move(verifier);
    }
    AppLog::debugPrint(QStringLiteral("[FfiLoader] LibraryIntegrityVerifier подключён"));
}

// Hands out a shared copy, so a caller can go on using its verifier after another thread attaches
// a new one.
std::shared_ptr<LibraryIntegrityVerifier> FfiLoader::integrityVerifier() const {
    std::lock_guard<std::mutex> lock(integrityMutex_);
    return verifier_;
}

void FfiLoader::recordIntegrity(const LibraryIntegrityResult& result) {
    // The file is examined before the lock is taken, to keep disk access out of it.
    const FileStamp stamp = FileStamp::of(result.path);
    std::lock_guard<std::mutex> lock(integrityMutex_);
    // The stamp and the generation say which file state and which manifests the result belongs to;
    // checkIntegrity compares both to decide whether it still holds. Without a verifier the
    // generation is 0.
    results_.insert(result.path, Recorded{result, stamp, verifier_ ? verifier_->generation() : 0});
}

// Returns a copy, because the table may change as soon as the lock is released.
std::optional<LibraryIntegrityResult> FfiLoader::recordedIntegrity(const QString& path) const {
    std::lock_guard<std::mutex> lock(integrityMutex_);
    auto it = results_.constFind(path);
    if (it == results_.cend()) return std::nullopt;
    return it->result;
}

// Reuses a recorded result while the file and the manifests are unchanged, and verifies again
// otherwise. A path with no record and no expected checksum passes. With no verifier attached
// nothing is verified, yet a failure already recorded still refuses the load.
void FfiLoader::checkIntegrity(const QString& path) {
    const std::shared_ptr<LibraryIntegrityVerifier> verifier = integrityVerifier();
    if (verifier) {
        // Comes before the generation is compared, so that a manifest rewritten since the last
        // check can outdate the recorded result.
        verifier->refreshIfManifestChanged();
        bool needsCheck = false;
        {
            std::lock_guard<std::mutex> lock(integrityMutex_);
            auto it = results_.constFind(path);
            if (it == results_.cend()) {
                needsCheck = true;  // decided below: only paths with an expected checksum
            } else {
                // Either difference is enough. A component replaced on disk gets a new stamp, so
                // an earlier failure doesn't block the repaired file.
                needsCheck = it->generation != verifier->generation() ||
                             !it->stamp.sameContentKey(FileStamp::of(path));
            }
        }
        if (needsCheck) {
            // The lock is released by now, as it must be: recordedIntegrity and recordIntegrity
            // take the same non-recursive mutex, and verifying can take long.
            const bool recorded = recordedIntegrity(path).has_value();
            // A path recorded earlier is verified again even if the manifests no longer list it;
            // otherwise its outdated result would stand.
            if (recorded || verifier->hasExpected(path)) recordIntegrity(verifier->verifySync(path));
        }
    }
    // Read back from the table so that fresh and reused results meet the same refusal.
    const std::optional<LibraryIntegrityResult> result = recordedIntegrity(path);
    if (result && result->isFailure()) {
        AppLog::debugPrint(QStringLiteral("[FfiLoader] ОТКАЗ загрузки (integrity %1): %2").arg(enumName(result->status), path));
        throw LibraryIntegrityException(*result);
    }
}

NativeHandle FfiLoader::load(const QString& path) {
    // Runs ahead of the cache lookup, so a library whose file has changed for the worse is refused
    // even when its handle is already open.
    checkIntegrity(path);
    if (auto it = handles_.constFind(path); it != handles_.cend()) return it.value();
    // If the open throws, nothing is cached and the next call tries again. The handle table has no
    // lock of its own, so loads on one loader must not overlap.
    NativeHandle h = port_->open(path, false);
    handles_.insert(path, h);
    return h;
}

NativeHandle FfiLoader::loadAudio() { return load(audioLibraryPath()); }
NativeHandle FfiLoader::loadMlx() {
    const QString path = mlxLibraryPath();
    // Checked, never opened here: libmerlin opens local and reaches MLX
    // through its run path.
    if (path.contains(u'/')) {
        // For a bare name the dependency paths would be built against the current directory, so
        // they are checked only when a real folder is known.
        for (const QString& dep : mlxDependencyPaths()) checkIntegrity(dep);
    }
    return load(path);
}
NativeHandle FfiLoader::loadAec() { return load(aecLibraryPath()); }

NativeHandle FfiLoader::loadWhisper() {
    // Asked before any file is touched: code built for x86-64-v3 would die of an illegal
    // instruction on an older processor, whereas this error can be caught.
    if (!cpuProbe_().isX86_64V3()) {
        throw StateError(QStringLiteral(
            "[FfiLoader] whisper.cpp требует процессор с AVX2, FMA и F16C (x86-64-v3): whisper-движки недоступны"));
    }
    // Checked, never opened here: libheron opens them local through its
    // run path, so no ggml stack becomes global (another one, under the same
    // symbols, belongs to the language models).
    for (const QString& path : whisperDependencyPaths()) checkIntegrity(path);
    return load(whisperLibraryPath());
}

NativeHandle FfiLoader::loadLlama(const QString& grebePath) {
    const QString path = grebePath.isEmpty() ? llamaLibraryPath() : grebePath;
    // Checked, never opened here: a global llama.cpp ggml would collide with
    // whisper.cpp's, which has the same symbol names.
    if (path.contains(u'/')) {
        for (const QString& dep : llamaDependencyPaths(path)) checkIntegrity(dep);
    }
    return load(path);
}

// Treats ONNX Runtime as helpful but not required: when it is absent or fails to open, the engine
// is still tried, and its own open decides.
NativeHandle FfiLoader::loadSttEngine() {
    const QString dep = onnxRuntimeDependencyPaths().first();
    if (resolver_.fileExists(dep)) {
        // Stays outside the try, so a failed check stops the load and isn't reduced to a warning.
        checkIntegrity(dep);
        try {
            // Opened global, so that the engine loaded next can bind to its symbols. It goes
            // straight to the port and is not kept in the handle table.
            port_->open(dep, true);
        } catch (const std::exception&) {
            AppLog::debugPrint(QStringLiteral("[FfiLoader] WARN: не удалось загрузить %1").arg(dep));
        }
    } else {
        AppLog::debugPrint(QStringLiteral("[FfiLoader] STT engine dep ещё не найден локально, пропуск preload: %1").arg(dep));
    }
    return load(sttEngineLibraryPath());
}

// Stricter than loadSttEngine: if ONNX Runtime is absent or won't open, the library isn't tried
// and a StateError tells the caller that the dependency isn't there yet. A failed check of the
// dependency throws its own exception.
NativeHandle FfiLoader::loadWithOnnxDependency(const QString& family, const QString& libraryPath) {
    const QString dep = onnxRuntimeDependencyPaths().first();
    bool depReady = true;
    if (resolver_.fileExists(dep)) {
        checkIntegrity(dep);
        try {
            port_->open(dep, true);
        } catch (const std::exception&) {
            AppLog::debugPrint(QStringLiteral("[FfiLoader] WARN: не удалось загрузить %1 (%2)").arg(dep, family));
            depReady = false;
        }
    } else {
        AppLog::debugPrint(QStringLiteral("[FfiLoader] %1 dep ещё не найден локально, пропуск preload: %2").arg(family, dep));
        depReady = false;
    }
    if (depReady) return load(libraryPath);
    // The two callers pass "canary" and "diarization"; a third family would need its own name
    // here, or it would be reported as libsnipe.
    const QString lib = family == QStringLiteral("canary") ? QStringLiteral("libplover") : QStringLiteral("libsnipe");
    throw StateError(QStringLiteral("[FfiLoader] %1 пропущена: onnxruntime-зависимость ещё не докачана").arg(lib));
}

NativeHandle FfiLoader::loadCanary() { return loadWithOnnxDependency(QStringLiteral("canary"), canaryLibraryPath()); }
NativeHandle FfiLoader::loadDiarization() {
    return loadWithOnnxDependency(QStringLiteral("diarization"), diarizationLibraryPath());
}

void FfiLoader::prewarmIntegritySync() { prewarmIntegritySync(prewarmPaths()); }

void FfiLoader::prewarmIntegritySync(const QStringList& paths) {
    const std::shared_ptr<LibraryIntegrityVerifier> verifier = integrityVerifier();
    // Without a verifier nothing is recorded, so attaching has to come first.
    if (!verifier) return;
    int verified = 0, skipped = 0, failed = 0;
    for (const QString& path : paths) {
        // Verifies unconditionally, even if a result is on record. Paths without an expected
        // checksum are recorded as skipped, and a failure is just counted here; it is the later
        // load of that path that throws.
        const LibraryIntegrityResult r = verifier->verifySync(path);
        recordIntegrity(r);
        if (r.status == LibraryIntegrityStatus::verified) ++verified;
        else if (r.status == LibraryIntegrityStatus::skippedUnknown) ++skipped;
        else ++failed;
    }
    AppLog::debugPrint(QStringLiteral("[FfiLoader] integrity prewarm summary: verified=%1 skipped=%2 failed=%3")
                           .arg(verified)
                           .arg(skipped)
                           .arg(failed));
}

QFuture<void> FfiLoader::prewarmIntegrity() {
    // The paths are resolved here, with the folders of the calling context.
    const QStringList paths = prewarmPaths();
    // The task holds a plain this, so the loader must outlive the returned future. wireIntegrity
    // avoids that by capturing the shared pointer.
    return QtConcurrent::run([this, paths]() { prewarmIntegritySync(paths); });
}

// Reads the manifests, attaches the verifier and prewarms on the thread pool. The future reports
// completion, not success: errors are logged, and if they occur before the attach, the loader goes
// on without checks.
QFuture<void> FfiLoader::wireIntegrity(std::shared_ptr<FfiLoader> loader, IntegrityAuditSink audit) {
    if (!audit) {
        try {
            audit = IntegrityAudit::fromRegistry();
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[di] T5 integrity wiring пропущен: ") + errorText(e));
            return QtFuture::makeReadyFuture();
        }
    }
    const QString base = loader->baseDir();
    const QString runtimeDir = loader->resolver().runtimeDir();
    // Drops the last path segment: "/data/app/runtime" gives "/data/app". With a trailing slash
    // only the slash would go.
    const QString appDataDir = runtimeDir.section(u'/', 0, -2);
    // Resolve the prewarm list with this context's folders before leaving it.
    const QStringList paths = loader->prewarmPaths();
    return QtConcurrent::run([loader, base, runtimeDir, appDataDir, paths, audit]() {
        try {
            const auto built = LibraryIntegrityVerifier::fromManifestsSync(base, appDataDir, runtimeDir, audit);
            loader->attachIntegrityVerifier(built.verifier);
            // Follows the attach, since prewarming returns at once when there is no verifier.
            loader->prewarmIntegritySync(paths);
            // Zero expected checksums still leave a verifier attached, and the log line then says
            // that files will be skipped as unknown.
            const int total = built.bundleCount + built.runtimeCount;
            const QString tail = total == 0 ? QStringLiteral("манифестов нет → skippedUnknown")
                                            : QStringLiteral("enforcement активен");
            AppLog::debugPrint(QStringLiteral("[di] T5 integrity: %1 ожидаемых path-хэшей (bundle=%2, runtime=%3; %4)")
                                   .arg(total)
                                   .arg(built.bundleCount)
                                   .arg(built.runtimeCount)
                                   .arg(tail));
        } catch (const std::exception& e) {
            AppLog::debugPrint(QStringLiteral("[di] T5 integrity wiring пропущен: ") + errorText(e));
        }
    });
}

// The blocking variant for a worker's own loader. It takes the folders as arguments and does no
// prewarming, so each file is verified when it is first loaded.
void FfiLoader::wireIntegrityInWorker(FfiLoader& loader, const QString& appDataDir, const QString& runtimeDir,
                                      IntegrityAuditSink audit, const QString& logPrefix) {
    try {
        const auto built = LibraryIntegrityVerifier::fromManifestsSync(loader.baseDir(), appDataDir, runtimeDir, audit);
        loader.attachIntegrityVerifier(built.verifier);
        AppLog::debugPrint(QStringLiteral("[%1] T5 integrity: %2 ожидаемых path-хэшей (bundle=%3, runtime=%4)")
                               .arg(logPrefix)
                               .arg(built.bundleCount + built.runtimeCount)
                               .arg(built.bundleCount)
                               .arg(built.runtimeCount));
    } catch (const std::exception& e) {
        AppLog::debugPrint(QStringLiteral("[%1] T5 integrity wiring пропущен: %2").arg(logPrefix, errorText(e)));
    }
}

}  // namespace varnel
