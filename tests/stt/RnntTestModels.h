#pragma once

#include "runtime/FfiLoader.h"
#include "support/TestSupport.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace varnel::test {

// The generated RNNT set (known text "a abcd ea" for any audio long enough)
// installed as the GigaAM model "v3_e2e_rnnt_*" with its vocabulary, beside
// the Silero model, in a sandboxed support folder's models/stt/.
class GigaAmModelSandbox {
public:
    GigaAmModelSandbox();
    QString speechDir() const;
    QString modelPrefix() const { return speechDir() + QStringLiteral("/v3_e2e_rnnt"); }
    // A loader over the build's assets (the real libkestrel and ONNX Runtime).
    std::shared_ptr<FfiLoader> kestrelLoader() const;
    // A loader over a bundle holding only the stub MLX library.
    std::shared_ptr<FfiLoader> mlxStubLoader();
    // A loader over an empty bundle: no native library at all.
    std::shared_ptr<FfiLoader> emptyLoader();
    UserDirsSandbox users;

private:
    QTemporaryDir mlxBundle_;
    QTemporaryDir emptyBundle_;
};

// Samples whose RMS is well above the silence limit.
QList<float> tone(int samples, float amplitude = 0.3f);

extern const QString kModelText;

// libmerlin's generated full-size MLX model ("model.safetensors"), or the same
// file without its joint bias ("nobias.safetensors"), installed as the GigaAM
// model's MLX file beside the ONNX set. With the set's vocabulary its text for
// any audio of two encoder frames or more (from 0.1 s) is kMlxModelText.
void installMlxModel(const GigaAmModelSandbox& box, const QString& file);
extern const QString kMlxModelText;

}  // namespace varnel::test
