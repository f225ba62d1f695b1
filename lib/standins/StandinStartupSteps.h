#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <memory>

namespace varnel {

class PermissionsPort;

// Start-up steps of subsystems that are not built yet, with the behaviour
// their callers rely on.
class StandinStartupSteps {
public:
    // Deletes "session-*.pcm" files directly in the folder that were last
    // modified more than 24 h ago; yields their number (0 without folder).
    static QFuture<int> cleanupStaleSessionSpills(const QString& folder);
    // Copies "<assets>vad/silero-vad-v5.onnx" to
    // "<appData>/models/stt/silero-vad-v5.onnx" when the target is missing.
    // Never fails.
    static QFuture<void> installSileroVad(const QString& appDataDir, const QString& assetBaseDir);
    // The language models of the application's own folder
    // (<appData>/models/llm/*.gguf), as (path, display name), sorted by name.
    struct AppModel {
        QString path;
        QString name;
    };
    static QFuture<QList<AppModel>> listAppModels(const QString& appDataDir);
    // True after starting the audio warm-up when the microphone is granted.
    static QFuture<bool> armAudioWarmupIfMicrophoneGranted(std::shared_ptr<PermissionsPort> permissions);
};

}  // namespace varnel
