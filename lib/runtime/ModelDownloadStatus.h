#pragma once

#include "core/enums/Enums.h"
#include "runtime/ModelFileEntry.h"

#include <QMap>
#include <QString>
#include <optional>

namespace varnel {

// One model file's state in the model download service. Immutable: a change
// replaces the record in the status map.
struct ModelDownloadStatus {
    ModelFileEntry entry;  // its id keys the status map
    DownloadState state = DownloadState::pending;
    qint64 receivedBytes = 0;  // resumed bytes included
    qint64 totalBytes = 0;     // the server's total when it says so, else the catalogue size
    std::optional<QString> error;  // the failure's text form; only with `failed`

    // "ModelDownloadStatus(<id>, state=downloading, 1000/5000 bytes)", with
    // ", error=<text>" when one is set.
    QString toString() const;
    bool operator==(const ModelDownloadStatus&) const = default;
};

using ModelDownloadStatusMap = QMap<QString, ModelDownloadStatus>;

}  // namespace varnel
