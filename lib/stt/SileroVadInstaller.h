#pragma once

#include <QFuture>
#include <QString>

namespace varnel {

// Puts the bundled Silero voice-activity model where the audio worker and
// the engine configurations look for it ("<appData>/models/stt/
// silero-vad-v5.onnx") on first start. An existing model there is never
// replaced. The bundled file must be the known model (its SHA-256); it is
// copied under a temporary name, synced and moved into place. Best effort:
// every problem is printed as a "[vad-installer]" line and the future
// still finishes without error (the audio worker then runs without VAD).
class SileroVadInstaller {
public:
    static constexpr const char* kModelFile = "silero-vad-v5.onnx";
    static constexpr const char* kSha256 = "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f";

    // assetsBase ends with "/".
    static QFuture<void> installSileroVad(const QString& appDataDir, const QString& assetsBase);
    static QString targetPath(const QString& appDataDir);
};

}  // namespace varnel
