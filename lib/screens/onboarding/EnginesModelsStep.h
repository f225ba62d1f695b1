#pragma once

#include "core/enums/Enums.h"
#include "runtime/LlmModelFile.h"
#include "runtime/ModelCatalogEntry.h"
#include "runtime/ModelFileEntry.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

class AppLocalizations;

// The engines-and-models step of the onboarding: which speech models it
// offers on this platform, which one it marks as recommended, which local
// language model it picks on its own, and the labels of the language-model
// lists. The page builds from these on every change of the controller.
class EnginesModelsStep {
public:
    // The platforms an engine type runs on; by default the engine registry's.
    using PlatformsOf = std::function<QList<SttTargetPlatform>(SttEngineType)>;

    // The visible speech entries, in catalogue order, whose engine runs on
    // this platform.
    static QList<ModelCatalogEntry> sttEntriesForPlatform(const QList<ModelCatalogEntry>& visible,
                                                          const PlatformsOf& platformsOf = {});
    static QList<ModelCatalogEntry> sttEntriesForPlatform();

    // The recommended entry of the offered list for the device profile and
    // the recommended engine (either may be unknown): both matching, else
    // the profile, else the engine, else the first entry; none for an empty
    // list.
    static std::optional<QString> recommendedSttId(const QList<ModelCatalogEntry>& offered,
                                                   std::optional<DeviceProfile> profile,
                                                   std::optional<SttEngineType> engine);

    // The local model to select when none is: the first whose path ends with
    // the recommended file name, else the first; none for an empty list.
    static std::optional<LlmModelFile> pickLocalLlm(const QList<LlmModelFile>& local,
                                                    const std::optional<QString>& recommendedFileName);
    // A local model can be deleted only when the application downloaded it:
    // source "app" and a path ending with a downloadable file's name. Models
    // of Ollama and LM Studio are never deleted from here.
    static bool isLocalLlmDeletable(const LlmModelFile& model, const QList<ModelFileEntry>& downloadable);
    // The downloadable file whose name ends the model's path, if any (what a
    // deletion removes).
    static std::optional<ModelFileEntry> downloadedLlmFile(const LlmModelFile& model,
                                                           const QList<ModelFileEntry>& downloadable);
    // The downloadable files no local model already is.
    static QList<ModelFileEntry> llmDownloadsOffered(const QList<ModelFileEntry>& downloadable,
                                                     const QList<LlmModelFile>& local);

    // "App" / "Приложение", "Ollama", "LM Studio", "Custom" / "Своя"; any
    // other source unchanged.
    static QString llmSourceLabel(const QString& source, const AppLocalizations& l10n);
    // By the file id: "q8" → higher quality, "q4" → more compact, else "GGUF".
    static QString llmVariantLabel(const QString& fileId, const AppLocalizations& l10n);
};

}  // namespace varnel
