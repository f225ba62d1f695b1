#include "screens/onboarding/EnginesModelsStep.h"

#include "core/l10n/AppLocalizations.h"
#include "runtime/ModelCatalog.h"
#include "stt/SttEngineRegistry.h"

namespace varnel {

using namespace Qt::StringLiterals;

QList<ModelCatalogEntry> EnginesModelsStep::sttEntriesForPlatform(const QList<ModelCatalogEntry>& visible,
                                                                  const PlatformsOf& platformsOf) {
    QList<ModelCatalogEntry> offered;
    for (const ModelCatalogEntry& entry : visible) {
        if (!entry.engineType) continue;
        const QList<SttTargetPlatform> platforms =
            platformsOf ? platformsOf(*entry.engineType) : SttEngineRegistry::spec(*entry.engineType).platforms;
        if (platforms.contains(SttEngineRegistry::kPlatform)) offered << entry;
    }
    return offered;
}

QList<ModelCatalogEntry> EnginesModelsStep::sttEntriesForPlatform() {
    return sttEntriesForPlatform(ModelCatalog::visibleSttEntries());
}

std::optional<QString> EnginesModelsStep::recommendedSttId(const QList<ModelCatalogEntry>& offered,
                                                           std::optional<DeviceProfile> profile,
                                                           std::optional<SttEngineType> engine) {
    if (offered.isEmpty()) return std::nullopt;
    auto first = [&offered](auto matches) -> std::optional<QString> {
        for (const ModelCatalogEntry& e : offered) {
            if (matches(e)) return e.id;
        }
        return std::nullopt;
    };
    auto suits = [&profile](const ModelCatalogEntry& e) { return e.deviceProfiles.contains(*profile); };
    auto runs = [&engine](const ModelCatalogEntry& e) { return e.engineType == engine; };
    if (profile && engine) {
        if (auto id = first([&](const ModelCatalogEntry& e) { return runs(e) && suits(e); })) return id;
    }
    if (profile) {
        if (auto id = first(suits)) return id;
    }
    if (engine) {
        if (auto id = first(runs)) return id;
    }
    return offered.first().id;
}

std::optional<LlmModelFile> EnginesModelsStep::pickLocalLlm(const QList<LlmModelFile>& local,
                                                            const std::optional<QString>& recommendedFileName) {
    if (local.isEmpty()) return std::nullopt;
    if (recommendedFileName && !recommendedFileName->isEmpty()) {
        for (const LlmModelFile& m : local) {
            if (m.path.endsWith(*recommendedFileName)) return m;
        }
    }
    return local.first();
}

std::optional<ModelFileEntry> EnginesModelsStep::downloadedLlmFile(const LlmModelFile& model,
                                                                   const QList<ModelFileEntry>& downloadable) {
    for (const ModelFileEntry& file : downloadable) {
        if (!file.fileName.isEmpty() && model.path.endsWith(file.fileName)) return file;
    }
    return std::nullopt;
}

bool EnginesModelsStep::isLocalLlmDeletable(const LlmModelFile& model, const QList<ModelFileEntry>& downloadable) {
    return model.source == u"app"_s && downloadedLlmFile(model, downloadable).has_value();
}

QList<ModelFileEntry> EnginesModelsStep::llmDownloadsOffered(const QList<ModelFileEntry>& downloadable,
                                                             const QList<LlmModelFile>& local) {
    QList<ModelFileEntry> offered;
    for (const ModelFileEntry& file : downloadable) {
        bool present = false;
        for (const LlmModelFile& m : local) present = present || m.path.endsWith(file.fileName);
        if (!present) offered << file;
    }
    return offered;
}

QString EnginesModelsStep::llmSourceLabel(const QString& source, const AppLocalizations& l10n) {
    if (source == u"app"_s) return l10n.pick(u"App"_s, u"Приложение"_s);
    if (source == u"ollama"_s) return u"Ollama"_s;
    if (source == u"lm-studio"_s) return u"LM Studio"_s;
    if (source == u"custom"_s) return l10n.pick(u"Custom"_s, u"Своя"_s);
    return source;
}

QString EnginesModelsStep::llmVariantLabel(const QString& fileId, const AppLocalizations& l10n) {
    if (fileId.contains(u"q8"_s)) return l10n.pick(u"Q8 — higher quality"_s, u"Q8 — выше качество"_s);
    if (fileId.contains(u"q4"_s)) return l10n.pick(u"Q4 — more compact"_s, u"Q4 — компактнее"_s);
    return u"GGUF"_s;
}

}  // namespace varnel
