#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// The model catalogue and model registry until they are built: the speech
// models that scripts/setup installs (the default engine's first) and the
// state of each file as it is on disk. A file is looked for in the user's
// model folders first, then in the bundled asset folder, so a downloaded
// model wins; bundled files are only ever read.
class StandinModelRegistry {
public:
    // One downloadable model file of the registry.
    struct FileEntry {
        QString id;
        QString fileName;
    };
    // One component of a catalogue entry: a file entry, and whether it is
    // fetched only when a feature asks for it.
    struct Component {
        QString fileId;
        bool onDemand = false;
    };
    // A model the user can pick.
    struct CatalogEntry {
        QString id;
        SttEngineType engineType;
        std::optional<QString> whisperModelId;
        QList<Component> components;
        // The components not marked on-demand.
        QStringList requiredComponents() const;
    };

    // assetsBaseDir: the asset base folder (with its trailing slash); empty
    // means AppPaths::assetBaseDir().
    explicit StandinModelRegistry(QString assetsBaseDir = QString());

    QFuture<void> load() const;
    // Every file entry's state, by entry id.
    QFuture<QMap<QString, ModelFileState>> checkAllModels() const;
    // The speech entries the catalogue shows, in catalogue order.
    QList<CatalogEntry> visibleSttEntries() const;
    const QList<FileEntry>& fileEntries() const;
    // Where a file entry's file is found, or none.
    std::optional<QString> locate(const FileEntry& entry) const;

private:
    QString assetsBaseDir_;
};

}  // namespace varnel
