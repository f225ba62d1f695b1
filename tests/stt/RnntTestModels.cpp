#include "RnntTestModels.h"

#include "core/AppPaths.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "stt/EngineConfig.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>

namespace varnel::test {

const QString kModelText = QStringLiteral("a abcd ea");
const QString kMlxModelText = QStringLiteral("abcdef");

namespace {

// The decoder tests' generated set, made once per run by the CTest fixture
// kestrel_probes in the tree the test runs from (no temporary copy a killed
// test process could leave behind).
QString generatedModels() {
    const QString dir = buildPath(VARNEL_KESTREL_DECODER_MODELS);
    if (!QFile::exists(dir + QStringLiteral("/rnnt_encoder.onnx"))) {
        ADD_FAILURE() << "no RNNT test models in " << dir.toStdString() << " (the CTest fixture kestrel_probes makes them)";
    }
    return dir;
}

// libmerlin's test models (a full-size model of 272 MB among them), made
// once per run by the CTest fixture merlin_models in the tree the test runs
// from, not by every test process.
QString generatedMlxModels() {
    const QString dir = buildPath(VARNEL_MERLIN_MODELS_DIR);
    if (!QFile::exists(dir + QStringLiteral("/model.safetensors"))) {
        ADD_FAILURE() << "no MLX test models in " << dir.toStdString() << " (the CTest fixture merlin_models makes them)";
    }
    return dir;
}

void copy(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to)) ADD_FAILURE() << "cannot copy " << from.toStdString() << " to " << to.toStdString();
}

}  // namespace

GigaAmModelSandbox::GigaAmModelSandbox() {
    const QString src = generatedModels();
    QDir().mkpath(speechDir());
    copy(src + "/rnnt_encoder.onnx", modelPrefix() + "_encoder.onnx");
    copy(src + "/rnnt_decoder.onnx", modelPrefix() + "_decoder.onnx");
    copy(src + "/rnnt_joint.onnx", modelPrefix() + "_joint.onnx");
    copy(src + "/transducer_vocab.json", modelPrefix() + "_vocab.json");
    copy(test::buildPath(VARNEL_SILERO_MODEL), speechDir() + "/silero-vad-v5.onnx");
    QDir().mkpath(mlxBundle_.path() + "/libs-stt");
    copy(test::buildPath(VARNEL_RUNTIME_STUB_DIR) + "/libmerlin.so", mlxBundle_.path() + "/libs-stt/libmerlin.so");
}

QString GigaAmModelSandbox::speechDir() const { return EngineConfig::speechModelsDir(); }

std::shared_ptr<FfiLoader> GigaAmModelSandbox::kestrelLoader() const {
    return std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                       RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
}

std::shared_ptr<FfiLoader> GigaAmModelSandbox::mlxStubLoader() {
    return std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                       RuntimePathResolver(AppPaths::runtimeDir(), mlxBundle_.path() + "/"));
}

std::shared_ptr<FfiLoader> GigaAmModelSandbox::emptyLoader() {
    return std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                       RuntimePathResolver(AppPaths::runtimeDir(), emptyBundle_.path() + "/"));
}

void installMlxModel(const GigaAmModelSandbox& box, const QString& file) {
    copy(generatedMlxModels() + "/" + file, box.modelPrefix() + "_mlx.safetensors");
}

QList<float> tone(int samples, float amplitude) {
    QList<float> out(samples);
    for (int i = 0; i < samples; ++i) out[i] = amplitude * std::sin(2.0 * M_PI * 440.0 * i / 16000.0);
    return out;
}

}  // namespace varnel::test
