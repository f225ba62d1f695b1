#pragma once

#include "audio/AudioChunk.h"
#include "runtime/FfiLoader.h"
#include "stt/FinalResult.h"
#include "stt/SttEngine.h"
#include "support/TestSupport.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

namespace varnel::test {

// The generated canary test model (tests/native/plover/make_plover_models.py)
// installed where EngineConfig::forType looks for canary180mFlash, in a
// sandboxed support folder.
class CanaryModelSandbox {
public:
    CanaryModelSandbox();
    QString modelDir() const;
    // A loader over the build's assets: the real libplover and ONNX Runtime.
    static std::shared_ptr<FfiLoader> assetLoader();
    UserDirsSandbox users;
};

// A loader over `bundle` with the given asset folders of the build
// ("libs-stt", "libs-canary") linked into it.
std::shared_ptr<FfiLoader> canaryBundleLoader(const QTemporaryDir& bundle, const QStringList& folders);

// The tone of a class of the generated model (1: 375 Hz, "Hello world."
// in English), amplitude 0.5.
QList<float> canaryTone(double hz, int samples);
constexpr double kHelloHz = 375.0;
extern const QString kHelloText;

// `samples` split into chunks of at most `chunk` samples, stamped from
// `start` on.
QList<AudioChunk> canaryChunks(const QList<float>& samples, std::chrono::microseconds start, int chunk = 1600);

// Collects the finals an engine publishes.
struct CanaryFinals {
    explicit CanaryFinals(SttEngine& engine);
    QList<FinalResult> finals;
    int partials = 0;
};

}  // namespace varnel::test
