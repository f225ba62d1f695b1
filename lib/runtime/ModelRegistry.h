#pragma once

#include "core/enums/Enums.h"
#include "runtime/ManifestComponent.h"
#include "runtime/ModelCatalogEntry.h"
#include "runtime/ModelFileEntry.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class AppPathsPort;
class CatalogService;

// The model files the program knows: the built-in catalogue flattened into
// one list (the seed), with the voice-activity model appended, and the signed
// server catalogue laid over it once loaded (the overlay). Says where each
// file lives and in which state it is. One process-wide instance; lines go
// to AppLog with the tag "setup". Everything runs on the main loop.
class ModelRegistry : public std::enable_shared_from_this<ModelRegistry> {
public:
    struct Options {
        // The service base URL of the built-in download addresses; none: the
        // configured one (RuntimeEndpoints).
        std::optional<QString> baseUrl;
        // Makes the catalogue service of the one-time load; empty: the
        // default CatalogService.
        std::function<std::shared_ptr<CatalogService>()> catalogService;
    };

    explicit ModelRegistry(Options options = {});
    // The process-wide registry, created on first use and never freed.
    static std::shared_ptr<ModelRegistry> instance();

    // Hands over the application paths; called once before ensureLoaded.
    void init(std::shared_ptr<AppPathsPort> paths);

    // The overlay when one exists, else the seed list.
    QList<ModelFileEntry> entries() const;
    std::optional<ModelFileEntry> byId(const QString& id) const;
    // Language-model files with a download address.
    QList<ModelFileEntry> downloadableLlmModels() const;
    // The catalogue rows this registry was built from.
    QList<ModelCatalogEntry> catalogRows() const;
    QList<ModelCatalogEntry> visibleSttEntries() const;

    QString modelsDir() const;
    static QString filePath(const ModelFileEntry& entry, const QString& modelsDir);
    // Where whisper files are looked for, in order.
    QStringList searchFolders() const;
    // "<app data>/runtime/catalog.json"; empty without paths.
    QString catalogCacheFile() const;

    // The one-time load of the overlay (cached copy first, else the server);
    // never fails, and every later call returns the first call's future.
    QFuture<void> ensureLoaded();

    // The state of every entry by id. An entry whose file cannot be examined
    // counts as corrupted, so one unreadable folder does not hide the rest.
    QFuture<QMap<QString, ModelFileState>> checkAllModels() const;
    // The state of the file at `path`; fails on a file-system error other
    // than a missing file.
    static QFuture<ModelFileState> fileState(const ModelFileEntry& entry, const QString& path);
    // A whisper file's state over the search folders.
    QFuture<ModelFileState> whisperFileState(const ModelFileEntry& entry, const QString& modelsDir) const;

    // The overlay of a verified server catalogue over a seed list; throws
    // ManifestFormatException for a relative URL without a base URL.
    static QList<ModelFileEntry> applyCatalog(const std::optional<QString>& baseUrl, const QList<ModelFileEntry>& seed,
                                              const QList<ManifestComponent>& components);
    static ModelFileEntry entryFromComponent(const ManifestComponent& component, const std::optional<QString>& baseUrl,
                                             const std::optional<ModelFileEntry>& seed);
    // The absolute download URL of a component.
    static QString resolveUrl(const ManifestComponent& component, const std::optional<QString>& baseUrl);
    // The flattened catalogue with the voice-activity model last.
    static QList<ModelFileEntry> seedFrom(const QList<ModelCatalogEntry>& rows);

private:
    static ModelFileState stateNow(const ModelFileEntry& entry, const QString& path);
    ModelFileState whisperStateNow(const ModelFileEntry& entry, const QString& modelsDir) const;
    void setOverlay(QList<ModelFileEntry> list);
    QFuture<void> load();
    QFuture<void> refreshInBackground(std::shared_ptr<CatalogService> catalog, QString cacheFile);

    Options options_;
    std::shared_ptr<AppPathsPort> paths_;
    mutable std::optional<QList<ModelFileEntry>> seed_;
    // Replaced whole, in one assignment; readers keep the list they took.
    std::shared_ptr<const QList<ModelFileEntry>> overlay_;
    std::optional<QFuture<void>> loading_;
};

}  // namespace varnel
