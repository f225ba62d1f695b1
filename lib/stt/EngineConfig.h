#pragma once

#include "core/enums/Enums.h"
#include "stt/ModelFormat.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace varnel {

// Where an engine finds its model and with which parameters it runs. Paths
// are absolute; the record holds no handles and crosses to engine workers
// whole.
struct EngineConfig {
    QString modelPath;  // a file, a file prefix or a folder, by family
    std::optional<QString> vadModelPath;
    std::optional<QString> vocabPath;  // or the canary engine's tokens file
    std::optional<QString> language;
    QVariantMap tuning;
    std::optional<QString> mlxWeightsPath;
    std::optional<QString> mlxVocabPath;

    // The installed model of a type under the support directory, or none
    // when its required files are missing. Never throws for a missing file.
    static std::optional<EngineConfig> forType(SttEngineType type, const QString& assetsBaseDir,
                                               const QVariantMap& tuning = {},
                                               std::optional<ModelFormat> format = std::nullopt,
                                               const std::optional<QString>& whisperModelId = std::nullopt);
    static EngineConfig withTuning(const EngineConfig& config, const QVariantMap& tuning);
    // A realtime whisper engine decodes its short dictation's previews only
    // for the pill that shows their text (the transcript style): they are
    // most of a dictation's processor time. A tuning file's own
    // "short_preview_enabled" stands.
    static void previewsFollowPill(QVariantMap& tuning, SttEngineType type, OverlayPillStylePreference pill);
    // The configuration as the main side hands it to a whisper engine: with
    // no configured language (none or blank) the interface language ("en",
    // "ru"); a configured one, "auto" included, stays as it is. Engines never
    // read the locale themselves.
    static EngineConfig withInterfaceLanguage(const EngineConfig& config, const QString& interfaceLanguage);

    // The support directory (the shared data folder), its models folder and
    // the speech-model folder below it.
    static QString appSupportDir();
    static QString modelsDir();
    static QString speechModelsDir();
    // The whisper model folders in search order (the last one ends in the
    // assets base directory's "models").
    static QStringList whisperModelDirs(const QString& assetsBaseDir);
    // The first folder that holds the file, as a full path; none when no
    // folder has it.
    static std::optional<QString> findWhisperFile(const QString& fileName, const QString& assetsBaseDir);
    // The whisper model for a model id: the id's file, else the defaults in
    // their order.
    static std::optional<QString> whisperModelFile(const QString& assetsBaseDir,
                                                   const std::optional<QString>& whisperModelId);

    bool operator==(const EngineConfig&) const = default;
};

}  // namespace varnel

Q_DECLARE_METATYPE(varnel::EngineConfig)
