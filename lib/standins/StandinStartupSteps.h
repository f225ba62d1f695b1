#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace varnel {


// Start-up steps of subsystems that are not built yet, with the behaviour
// their callers rely on.
class StandinStartupSteps {
public:
    // Deletes "session-*.pcm" files directly in the folder that were last
    // modified more than 24 h ago; yields their number (0 without folder).
    static QFuture<int> cleanupStaleSessionSpills(const QString& folder);
    // Copies "<assets>vad/silero-vad-v5.onnx" to
    // "<appData>/models/stt/silero-vad-v5.onnx" when the target is missing
    // or is not the known model (its SHA-256 differs). A missing or damaged
    // bundled model, or a failed copy, prints its "[vad-installer]" line and
    // fails the future: the caller goes on without VAD.
    static QFuture<void> installSileroVad(const QString& appDataDir, const QString& assetBaseDir);
    static constexpr const char* kSileroVadSha256 = "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f";
};

}  // namespace varnel
