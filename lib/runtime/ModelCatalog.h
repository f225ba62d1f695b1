#pragma once

#include "runtime/ModelCatalogEntry.h"
#include "runtime/ModelFileEntry.h"

#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// The built-in model catalogue: every model the program offers, in one fixed
// order (the data is in ModelCatalogData.cpp). The rows are constants; only
// the download addresses of the standard whisper files depend on the service
// base URL (none without one).
class ModelCatalog {
public:
    // The rows for the configured service base URL (RuntimeEndpoints).
    static QList<ModelCatalogEntry> all();
    // The rows with the download addresses under `baseUrl` (empty: none).
    static QList<ModelCatalogEntry> forBaseUrl(const QString& baseUrl);

    static std::optional<ModelCatalogEntry> byId(const QString& id);
    // Not hidden, and either a language model or run by an engine the lists
    // show (not the experimental and batch-only ones listed elsewhere).
    static QList<ModelCatalogEntry> visibleEntries();
    static QList<ModelCatalogEntry> visibleSttEntries();
    static QList<ModelCatalogEntry> visibleLlmEntries();
    static QList<ModelCatalogEntry> llmEntries();

    // Filters over any row list (the ones above apply them to all()).
    static QList<ModelCatalogEntry> visibleOf(const QList<ModelCatalogEntry>& rows);
    static QList<ModelCatalogEntry> visibleOf(const QList<ModelCatalogEntry>& rows, ModelKind kind);

    // The voice-activity model the registry appends after the catalogue files.
    static ModelFileEntry sileroVadEntry();
    // The description of an engine type, in Russian or in English.
    static QString engineDescription(SttEngineType type, bool russian);
};

}  // namespace varnel
