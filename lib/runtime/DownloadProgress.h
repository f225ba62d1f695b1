#pragma once

#include "core/enums/Enums.h"

#include <QString>

namespace varnel {

// One progress report of a runtime-component download.
struct DownloadProgress {
    QString componentId;
    qint64 downloadedBytes = 0;  // present so far, bytes kept from earlier attempts included
    qint64 totalBytes = 0;       // the component's expected size
    double bytesPerSecond = 0;   // smoothed; 0 in every report that is not `downloading`
    ComponentDownloadState state = ComponentDownloadState::downloading;
    int retry = 0;  // 0 for the first attempt, 1..3 for the retries

    // "DownloadProgress(<id>, 1.5/3.0 MB, 0.25 MB/s, state=downloading, retry=2)"
    QString toString() const;
    bool operator==(const DownloadProgress&) const = default;
};

}  // namespace varnel
