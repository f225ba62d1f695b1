/*
 * Searches and filters the catalogue rows. Calls without a row list start from all(); the visible
 * lists pass it on to visibleOf, where the hidden flag, the kind and listedEngine decide. Rows
 * keep the order of the input list throughout.
 */
#include "runtime/ModelCatalog.h"

namespace varnel {

namespace {

// Engines whose rows the lists leave out: the experimental runtime and the
// batch-only engines shown elsewhere.
bool listedEngine(const ModelCatalogEntry& e) {
    // A row with no engine passes here, so only its hidden flag can keep it out of
    // visibleEntries().
    if (!e.engineType) return true;
    switch (*e.engineType) {
    case SttEngineType::experimentalFasterWhisper:
    case SttEngineType::parakeetTdtV3:
    case SttEngineType::nemotronV35:
    case SttEngineType::gigaamMultilingualFlagship: return false;
    default: return true;
    }
}

}  // namespace

std::optional<ModelCatalogEntry> ModelCatalog::byId(const QString& id) {
    for (const ModelCatalogEntry& e : all()) {
        // Ids are compared exactly, case included, and the first match wins.
        if (e.id == id) return e;
    }
    return std::nullopt;
}

QList<ModelCatalogEntry> ModelCatalog::visibleOf(const QList<ModelCatalogEntry>& rows) {
    QList<ModelCatalogEntry> visible;
    for (const ModelCatalogEntry& e : rows) {
        if (!e.hidden && (e.kind == ModelKind::llm || listedEngine(e))) visible << e;
    }
    return visible;
}

QList<ModelCatalogEntry> ModelCatalog::visibleOf(const QList<ModelCatalogEntry>& rows, ModelKind kind) {
    QList<ModelCatalogEntry> visible;
    for (const ModelCatalogEntry& e : visibleOf(rows)) {
        if (e.kind == kind) visible << e;
    }
    return visible;
}

QList<ModelCatalogEntry> ModelCatalog::visibleEntries() { return visibleOf(all()); }
QList<ModelCatalogEntry> ModelCatalog::visibleSttEntries() { return visibleOf(all(), ModelKind::stt); }
QList<ModelCatalogEntry> ModelCatalog::visibleLlmEntries() { return visibleOf(all(), ModelKind::llm); }

// Unlike visibleLlmEntries(), this keeps hidden rows as well.
QList<ModelCatalogEntry> ModelCatalog::llmEntries() {
    QList<ModelCatalogEntry> rows;
    for (const ModelCatalogEntry& e : all()) {
        if (e.kind == ModelKind::llm) rows << e;
    }
    return rows;
}

}  // namespace varnel
