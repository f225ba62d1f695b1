/*
 * Supplies the canary tests with a generated model, loaders over real libraries, synthetic input
 * and a collector for engine results. The generator script runs at most once per process, and each
 * sandbox copies its output into its own models folder. Tones are built at 16,000 samples per
 * second and then cut into stamped chunks to push into an engine. Setup problems are recorded as
 * test failures and do not throw, so a test carries on after them.
 */
#include "CanaryTestSupport.h"

#include "core/AppPaths.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/EngineConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>

namespace varnel::test {

const QString kHelloText = QStringLiteral("Hello world.");

namespace {

// Generated once per test process.
QString canaryGeneratedModels() {
    // The folder lives until the process exits, so all sandboxes can copy from it.
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VARNEL_PLOVER_MODELS_SCRIPT), dir.path()});
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (!ok) ADD_FAILURE() << "canary model generator failed: " << p.readAllStandardError().toStdString();
        // Set after a failure too: a broken generator costs one wait of up to 120 s, and later
        // sandboxes then report the files they cannot copy.
        made = true;
    }
    return dir.path();
}

}  // namespace

CanaryModelSandbox::CanaryModelSandbox() {
    const QString src = canaryGeneratedModels();
    // The member `users` is constructed before this body runs, so modelDir() already points into
    // the sandbox.
    QDir().mkpath(modelDir());
    for (const char* f : {"encoder.int8.onnx", "decoder.int8.onnx", "tokens.txt"}) {
        if (!QFile::copy(src + "/" + f, modelDir() + "/" + f)) ADD_FAILURE() << "cannot install " << f;
    }
}

QString CanaryModelSandbox::modelDir() const { return EngineConfig::modelsDir() + QStringLiteral("/canary-180m-flash"); }

std::shared_ptr<FfiLoader> CanaryModelSandbox::assetLoader() {
    return std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                       RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
}

std::shared_ptr<FfiLoader> canaryBundleLoader(const QTemporaryDir& bundle, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString from = QDir(AppPaths::assetBaseDir()).filePath(folder);
        if (!QFile::link(from, bundle.filePath(folder))) ADD_FAILURE() << "cannot link " << from.toStdString();
    }
    return std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                       RuntimePathResolver(AppPaths::runtimeDir(), bundle.path() + "/"));
}

QList<float> canaryTone(double hz, int samples) {
    QList<float> out(samples);
    for (int i = 0; i < samples; ++i) out[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * hz * i / 16000.0));
    return out;
}

QList<AudioChunk> canaryChunks(const QList<float>& samples, std::chrono::microseconds start, int chunk) {
    QList<AudioChunk> out;
    // The last chunk holds what is left: 4,000 samples with chunk 1600 give 1600, 1600 and 800.
    for (qsizetype at = 0; at < samples.size(); at += chunk) {
        AudioChunk a;
        a.samples = samples.mid(at, chunk);
        // A frame is 160 samples, 10 ms, so 1600 samples are 10 frames; a partial frame is not
        // counted.
        a.frameCount = static_cast<int>(a.samples.size() / 160);
        // Multiplying before dividing keeps the microseconds: at = 1600 gives 100,000 µs after
        // `start`.
        a.timestamp = start + std::chrono::microseconds(at * 1000000 / 16000);
        out << a;
    }
    return out;
}

CanaryFinals::CanaryFinals(SttEngine& engine) {
    // The lambdas hold `this` and stay connected as long as the engine lives, so the collector
    // must still exist whenever the engine emits.
    QObject::connect(&engine, &SttEngine::finalResults, &engine, [this](const FinalResult& r) { finals << r; });
    QObject::connect(&engine, &SttEngine::partialResults, &engine, [this](const PartialResult&) { ++partials; });
}

}  // namespace varnel::test
