/*
 * Drives the native library loader against throwaway bundle and runtime folders that hold stub
 * libraries, and checks which file it picks, how it opens it and what it logs. A request goes from
 * the loader's resolver (runtime copy, then bundle copy, then bare name) to the port that calls
 * dlopen. The port counts the opens per path, so a test can prove that a library was not tried at
 * all. Most checks compare exact log text, so rewording a log line breaks them. Two tests at the
 * end use the resolver and the port on their own, without the fixture.
 */
#include "RuntimeTestSupport.h"

#include "core/AppPaths.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFolders.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Adds a way to ask an opened stub who it is: the text comes from code inside the library, so it
// shows that the file was really mapped and its symbols resolve. The handle must belong to a stub
// that exports stub_identity, because the cast trusts that signature.
struct LoaderFixture : RuntimeLoaderTest {
    const char* identity(NativeHandle h) {
        auto fn = reinterpret_cast<const char* (*)()>(loader->lookup(h, "stub_identity"));
        return fn();
    }
};

TEST_F(LoaderFixture, FileNameAndConstructionLine) {
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] baseDir=%1 (ext=.so, resolver=enabled)").arg(box.bundleBase())));
    EXPECT_EQ(loader->baseDir(), box.bundleBase());
}

TEST_F(LoaderFixture, RuntimeCopyBeatsBundleCopy) {
    installStub("libosprey.so", box.bundleLib("libs-audio", "libosprey.so"));
    // With only the bundle copy on disk the resolver has to go past the runtime folder, and the
    // log line records that choice.
    EXPECT_EQ(loader->audioLibraryPath(), box.bundleLib("libs-audio", "libosprey.so"));
    EXPECT_TRUE(log.has(QStringLiteral("[runtime] [RuntimePathResolver] resolved libosprey.so → bundle: %1")
                            .arg(box.bundleLib("libs-audio", "libosprey.so"))));
    installStub("libosprey.so", box.runtimeLib("libosprey.so"));
    // The same loader now answers differently, so a resolution must look at the disk each time;
    // caching the first answer would keep using the bundle copy after a download.
    const ResolutionResult r = loader->resolver().resolve("libosprey.so", "libs-audio");
    EXPECT_EQ(r.source, ResolutionSource::runtimeDownloaded);
    EXPECT_EQ(r.toString(), QStringLiteral("ResolutionResult(path=%1, source=runtimeDownloaded)").arg(box.runtimeLib("libosprey.so")));
    EXPECT_EQ(loader->audioLibraryPath(), box.runtimeLib("libosprey.so"));
    NativeHandle h = loader->loadAudio();
    // Both copies come from the same stub, so this proves that the library runs; which copy was
    // chosen is settled by the path check above.
    EXPECT_STREQ(identity(h), "osprey");
}

TEST_F(LoaderFixture, NeitherFolderFallsBackToSystemSearchByBareName) {
    // libcrypto.so is in neither folder; the dynamic loader's own search finds it.
    const ResolutionResult r = loader->resolver().resolve("libcrypto.so", "libs-audio");
    // A system search carries no path, and that is how a caller tells it from the two folder
    // sources.
    EXPECT_EQ(r.source, ResolutionSource::systemSearch);
    EXPECT_FALSE(r.path.has_value());
    EXPECT_EQ(r.toString(), QStringLiteral("ResolutionResult(path=null, source=systemSearch)"));
    EXPECT_TRUE(log.has(QStringLiteral("[runtime] [RuntimePathResolver] libcrypto.so не найдено в runtime ни в "
                                       "bundle — fallback на system search (dlopen без full path)")));
    const QString path = loader->resolvePath("libcrypto.so", "libs-audio");
    // The missing path turns into the bare file name. A name without a slash makes dlopen use its
    // own search list instead of opening one given file.
    EXPECT_EQ(path, QStringLiteral("libcrypto.so"));
    NativeHandle h = loader->load(path);  // the gate passes it
    // Finding a real OpenSSL function shows that the system library was opened; an unknown symbol
    // must throw and not come back as a null pointer that someone might call.
    EXPECT_NE(loader->lookup(h, "EVP_sha256"), nullptr);
    EXPECT_THROW(loader->lookup(h, "wrapper_nothing_here"), NativeSymbolError);
}

TEST_F(LoaderFixture, EachPathOpensOnceAndALaterGlobalRequestIsServedFromTheCache) {
    const QString path = installStub("libosprey.so", box.runtimeLib("libosprey.so"));
    NativeHandle a = loader->load(path);
    NativeHandle b = loader->load(path);
    EXPECT_EQ(a, b);
    // Two loads but one call to the port: the loader answers the second from its own cache, before
    // the port is reached.
    EXPECT_EQ(port->opens.value(path), 1);
    EXPECT_EQ(log.count(QStringLiteral("[LinuxNativeLoader] загружена: %1 (global=false)").arg(path)), 1);
    // The port's own cache answers a global request for a path already open.
    log.clear();
    // The qualified call skips the counting override and goes straight to the base class. It
    // returns the local handle without a global dlopen, so a library whose symbols must be visible
    // to others has to be opened globally the first time.
    EXPECT_EQ(port->LinuxNativeLoader::open(path, true), a);
    EXPECT_EQ(log.count(QStringLiteral("dlopen GLOBAL")), 0);
}

TEST_F(LoaderFixture, OpenFailureIsLoggedAndNotCached) {
    const QString path = box.runtimeLib("libosprey.so");
    QDir().mkpath(box.runtimeDir() + "/libs");
    // The file exists but is no shared object, which makes this a load error and not an absent
    // library.
    writeFile(path, "not an elf file");
    EXPECT_THROW(loader->load(path), NativeLoadError);
    EXPECT_EQ(log.count(QStringLiteral("[LinuxNativeLoader] ошибка загрузки %1: ").arg(path)), 1);
    // Puts a real library at the same path. Were the failure cached, the next load would throw
    // again although the file is now good; the final count of 2 is the failed attempt plus the
    // successful one.
    installStub("libosprey.so", path);
    EXPECT_STREQ(identity(loader->load(path)), "osprey");
    EXPECT_EQ(port->opens.value(path), 2);
}

// A library that is nowhere (one this build does not ship) is absent, said
// once however often it is asked for; a file the loader cannot open stays a
// load error (above).
TEST_F(LoaderFixture, ALibraryThatIsNowhereIsLoggedOnceAsAbsent) {
    const QString bare = QStringLiteral("libvarnel-not-shipped.so");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            loader->load(bare);
            // ADD_FAILURE lets the loop go on to the second attempt, where FAIL would leave the
            // test.
            ADD_FAILURE() << "opened";
        } catch (const NativeLibraryAbsent& e) {
            EXPECT_TRUE(e.message().startsWith(bare + QStringLiteral(": cannot open shared object file"))) << e.message().toStdString();
        }
    }
    // Two attempts, one line: the absence is remembered for logging, while each attempt still
    // throws.
    EXPECT_EQ(log.count(QStringLiteral("[LinuxNativeLoader] нет в этой сборке: ") + bare), 1);
    EXPECT_EQ(log.count(QStringLiteral("ошибка загрузки")), 0);
    const QString missingPath = box.runtimeLib("libnowhere.so");
    // Asks the port directly with a full path, so the distinction between absent and broken is
    // shown to hold for paths as well as for bare names.
    EXPECT_THROW(port->LinuxNativeLoader::open(missingPath), NativeLibraryAbsent);
    EXPECT_EQ(log.count(QStringLiteral("[LinuxNativeLoader] нет в этой сборке: ") + missingPath), 1);
}

TEST_F(LoaderFixture, SttEngineWithoutOnnxRuntimeLogsTheSkipAndIsRefusedByTheDynamicLoader) {
    // Only the engine is installed, so its dependency on ONNX Runtime cannot be met and dlopen
    // itself has to refuse it.
    installStub("libkestrel.so", box.bundleLib("libs-stt", "libkestrel.so"));
    try {
        loader->loadSttEngine();
        FAIL() << "libkestrel opened without its dependency";
    } catch (const NativeLoadError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("libonnxruntime.so.1"))) << e.message().toStdString();
    }
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] STT engine dep ещё не найден локально, пропуск preload: libonnxruntime.so")));
    // The skipped preload does not stop the engine from being tried: the port still sees one open.
    // Canary and diarization behave differently, see below.
    EXPECT_EQ(port->opens.value(box.bundleLib("libs-stt", "libkestrel.so")), 1);
}

TEST_F(LoaderFixture, NothingIsLookedUpInTheWorkingDirectory) {
    QTemporaryDir cwd;
    // Plants both libraries in the working directory as decoys; any relative lookup would find
    // them.
    installStub("libonnxruntime.so", cwd.filePath("libonnxruntime.so"));
    installStub("libkestrel.so", cwd.filePath("libkestrel.so"));
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process. The checks up to the restore are
    // EXPECTs, which do not leave the function, so the old directory comes back before the
    // temporary one is removed.
    QDir::setCurrent(cwd.path());
    EXPECT_FALSE(loader->resolver().fileExists("libonnxruntime.so"));
    // The engine resolves to its bare name, and the dynamic loader does not treat the working
    // directory as a place to search, so the load fails.
    EXPECT_EQ(loader->sttEngineLibraryPath(), QStringLiteral("libkestrel.so"));
    EXPECT_THROW(loader->loadSttEngine(), NativeLoadError);
    QDir::setCurrent(previous);
    EXPECT_TRUE(log.has("[FfiLoader] STT engine dep ещё не найден локально, пропуск preload: libonnxruntime.so"));
    EXPECT_EQ(port->globalOpens.size(), 0);
}

TEST_F(LoaderFixture, SttEnginePreloadsOnnxRuntimeGloballyFirst) {
    const QString ort = installStub("libonnxruntime.so", box.runtimeLib("libonnxruntime.so"));
    installStub("libkestrel.so", box.bundleLib("libs-stt", "libkestrel.so"));
    NativeHandle h = loader->loadSttEngine();
    ASSERT_NE(h, nullptr);
    // ONNX Runtime must be opened with global visibility, and before the engine: without that
    // preload the same engine is refused, as the test with the missing dependency shows.
    EXPECT_EQ(port->globalOpens.value(ort), 1);
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxNativeLoader] dlopen GLOBAL: %1 — OK").arg(ort)));
    EXPECT_TRUE(log.has(QStringLiteral("[LinuxNativeLoader] загружена: %1 (global=true)").arg(ort)));
}

TEST_F(LoaderFixture, CanaryAndDiarizationAreNeverTriedWithoutOnnxRuntime) {
    installStub("libplover.so", box.bundleLib("libs-canary", "libplover.so"));
    installStub("libsnipe.so", box.bundleLib("libs-diarization", "libsnipe.so"));
    // One row per engine: the call, the line logged when the preload is skipped, and the exact
    // text of the refusal.
    struct Case {
        std::function<NativeHandle()> load;
        QString skipLine;
        QString error;
    } cases[] = {
        {[&] { return loader->loadCanary(); },
         "[FfiLoader] canary dep ещё не найден локально, пропуск preload: libonnxruntime.so",
         "[FfiLoader] libplover пропущена: onnxruntime-зависимость ещё не докачана"},
        {[&] { return loader->loadDiarization(); },
         "[FfiLoader] diarization dep ещё не найден локально, пропуск preload: libonnxruntime.so",
         "[FfiLoader] libsnipe пропущена: onnxruntime-зависимость ещё не докачана"},
    };
    for (const auto& c : cases) {
        try {
            c.load();
            ADD_FAILURE() << "loaded without ONNX Runtime";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
        EXPECT_TRUE(log.has(c.skipLine));
    }
    // Unlike the STT engine, these two are refused by the loader itself, before the port is asked
    // for anything, so the map of opened paths stays empty.
    EXPECT_EQ(port->opens.size(), 0);
    // A damaged ONNX Runtime file: the global open fails, the flag clears.
    writeFile(box.runtimeLib("libonnxruntime.so"), "broken");
    EXPECT_THROW(loader->loadCanary(), StateError);
    EXPECT_TRUE(log.has(QStringLiteral("[FfiLoader] WARN: не удалось загрузить %1 (canary)").arg(box.runtimeLib("libonnxruntime.so"))));
    // Having the dependency on disk is not enough: its open must succeed before libplover is
    // touched.
    EXPECT_EQ(port->opens.value(box.bundleLib("libs-canary", "libplover.so")), 0);
}

TEST_F(LoaderFixture, CanaryOpensAfterOnnxRuntimeArrives) {
    installStub("libplover.so", box.bundleLib("libs-canary", "libplover.so"));
    // The first refusal must leave no trace. The dependency is checked again on the next call, so
    // a download that finishes later takes effect without a new loader.
    EXPECT_THROW(loader->loadCanary(), StateError);
    installStub("libonnxruntime.so", box.runtimeLib("libonnxruntime.so"));
    EXPECT_NE(loader->loadCanary(), nullptr);
}

// The order counts: the test compares the loader's list with this one index by index.
const char* const kWhisperStack[] = {"libwhisper-1ab89ae8.so.1.8.5", "libggml-684d824a.so.0.13.1",
                                     "libggml-base-319ad4fb.so.0.13.1", "libggml-cpu-67036419.so.0.13.1",
                                     "libgomp-e985bcbb.so.1.0.0"};

TEST_F(LoaderFixture, WhisperChecksItsStackButOpensNoneOfIt) {
    // Puts the same stub under all five names, since only the presence of these files matters here
    // and not what they contain.
    for (const char* dep : kWhisperStack) installStub("libggml.so", box.bundleLib("libs", dep));
    installStub("libheron.so", box.bundleLib("libs", "libheron.so"));
    const QStringList deps = loader->whisperDependencyPaths();
    // ASSERT and not EXPECT, because the loop below indexes five entries and would read past the
    // end of a shorter list.
    ASSERT_EQ(deps.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(deps[i], box.bundleLib("libs", kWhisperStack[i]));
    EXPECT_NE(loader->loadWhisper(), nullptr);
    // libheron opens local; none of the stack is opened by the loader.
    EXPECT_EQ(port->opens.value(box.bundleLib("libs", "libheron.so")), 1);
    EXPECT_EQ(port->globalOpens.size(), 0);
    for (const QString& d : deps) EXPECT_EQ(port->opens.value(d), 0) << d.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("dlopen GLOBAL")), 0);
}

// These names include subfolders, so the check also covers that a nested relative path is joined
// to the folder unchanged.
const char* const kMlxFiles[] = {"mlx/lib/libmlx.so", "mlx_cpu.libs/libblas-bd8a282c.so.3.10.0",
                                  "mlx_cpu.libs/libgfortran-f7379c93.so.5.0.0",
                                  "mlx_cpu.libs/liblapack-86b2c207.so.3.10.0",
                                  "mlx_cpu.libs/libquadmath-a962d038.so.0.0.0"};

TEST_F(LoaderFixture, MlxChecksItsFilesButOpensOnlyLibmerlinLocal) {
    for (const char* dep : kMlxFiles) installStub("libggml.so", box.bundleLib("libs-stt", dep));
    installStub("libmerlin.so", box.bundleLib("libs-stt", "libmerlin.so"));
    const QStringList deps = loader->mlxDependencyPaths();
    ASSERT_EQ(deps.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(deps[i], box.bundleLib("libs-stt", kMlxFiles[i]));
    EXPECT_NE(loader->loadMlx(), nullptr);
    // The size counts distinct paths, not calls; together with the count of 1 on the next line it
    // means a single open in total.
    EXPECT_EQ(port->opens.size(), 1);
    EXPECT_EQ(port->opens.value(box.bundleLib("libs-stt", "libmerlin.so")), 1);
    EXPECT_EQ(port->globalOpens.size(), 0);
}

TEST_F(LoaderFixture, WhisperWithoutTheStackFilesStillOpensOnlyLibheron) {
    // Nothing names the files, so the gate lets them pass; whether libheron
    // can run is for the dynamic loader to say when it resolves its run path.
    installStub("libheron.so", box.bundleLib("libs", "libheron.so"));
    EXPECT_NE(loader->loadWhisper(), nullptr);
    EXPECT_EQ(port->opens.size(), 1);
    // The absent stack files must not even produce a warning, as the loader never opens them
    // itself.
    EXPECT_EQ(log.count(QStringLiteral("[FfiLoader] WARN")), 0);
}

TEST_F(LoaderFixture, WhisperNeedsAnX86_64V3ProcessorAndOpensNothingWithoutOne) {
    installStub("libheron.so", box.bundleLib("libs", "libheron.so"));
    // Each of the first four rows clears one flag and the last sets none, so a check that forgets
    // any single feature fails on its row.
    const CpuFeatures older[] = {{false, true, true, true}, {true, false, true, true}, {true, true, false, true},
                                 {true, true, true, false}, {}};
    for (const CpuFeatures& cpu : older) {
        // Captures the row by value, so the probe stays valid after the loop variable is gone.
        loader->setCpuProbe([cpu] { return cpu; });
        try {
            loader->loadWhisper();
            FAIL() << "loaded without AVX2, FMA, F16C and BMI2";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("[FfiLoader] whisper.cpp требует процессор с AVX2, FMA и F16C "
                                                  "(x86-64-v3): whisper-движки недоступны"));
        }
    }
    EXPECT_EQ(port->opens.size(), 0);
    // The same loader accepts the new answer, so the probe's earlier result must not be cached
    // across calls.
    loader->setCpuProbe([] { return CpuFeatures{true, true, true, true}; });
    EXPECT_NE(loader->loadWhisper(), nullptr);
}

TEST_F(LoaderFixture, BackendFoldersBelongToTheCallingThread) {
    LibraryFolders::selectBackend(box.bundleBase(), 0, GpuBackend::cpu);
    EXPECT_TRUE(log.has(QStringLiteral("[native-backend] llama=libs-llama whisper=libs stt=libs-stt (backend=cpu, vram=0MB)")));
    LibraryFolders::set("libs-llama-cuda", "libs-cuda", "libs-stt-directml");
    QString seenInOtherThread;
    // The join comes before the string is read, so the two threads do not race on it. The new
    // thread still sees the default folder although this one has just chosen libs-cuda.
    std::thread([&] { seenInOtherThread = LibraryFolders::whisper(); }).join();
    EXPECT_EQ(seenInOtherThread, QStringLiteral("libs"));
    // Nothing is installed in libs-cuda yet, so the answer is the bare name; the next step adds
    // the file and the full path appears.
    EXPECT_EQ(loader->whisperLibraryPath(), QStringLiteral("libheron.so"));
    installStub("libheron.so", box.bundleLib("libs-cuda", "libheron.so"));
    EXPECT_EQ(loader->whisperLibraryPath(), box.bundleLib("libs-cuda", "libheron.so"));
    // The choice outlives the test on this thread, and later tests would look in the CUDA folder
    // without this reset.
    LibraryFolders::resetToDefaults();
}

TEST(RuntimePathResolverTest, AFailingExistenceCheckCountsAsAbsent) {
    LogCapture log;
    // The injected check throws for the runtime folder and knows one bundle file. The resolver
    // must catch the error, log it with the path it probed and go on to the bundle.
    RuntimePathResolver r("/rt", "/assets", [](const QString& p) -> bool {
        if (p.startsWith("/rt")) throw std::runtime_error("EACCES");
        return p == "/assets/libs-audio/libosprey.so";
    });
    const ResolutionResult res = r.resolve("libosprey.so", "libs-audio");
    EXPECT_EQ(res.source, ResolutionSource::bundleAssets);
    EXPECT_TRUE(log.has("[runtime] [RuntimePathResolver] existsSync(/rt/libs/libosprey.so) failed: EACCES"));
}

TEST(LinuxNativeLoaderTest, BaseDirComesFromTheExecutableNotTheWorkingDirectory) {
    LogCapture log;
    QTemporaryDir elsewhere;
    // A decoy assets folder in the working directory: a base directory derived from there would
    // start with this path.
    QDir().mkpath(elsewhere.filePath("assets/libs-audio"));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    LinuxNativeLoader port;
    const QString base = port.resolveBaseDir();
    // Restored before the checks, so that a failing one cannot leave the process in a folder about
    // to be deleted.
    QDir::setCurrent(cwd);
    EXPECT_FALSE(base.startsWith(elsewhere.path())) << base.toStdString();
    EXPECT_EQ(base, AppPaths::assetBaseDir());
    EXPECT_TRUE(base.endsWith(u'/'));
    EXPECT_EQ(port.availableGpuBackends(), QList<GpuBackend>{GpuBackend::cpu});
}

}  // namespace
