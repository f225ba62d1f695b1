#pragma once

#include "runtime/ComponentCheckResult.h"

#include <QList>

namespace varnel {

// What one runtime-components check found, in check order.
class RuntimeIntegrityReport {
public:
    RuntimeIntegrityReport() = default;
    explicit RuntimeIntegrityReport(QList<ComponentCheckResult> results);

    const QList<ComponentCheckResult>& results() const { return results_; }
    // Status missing.
    QList<ComponentCheckResult> missing() const;
    // Size or digest wrong, or the file unreadable.
    QList<ComponentCheckResult> corrupt() const;
    bool allValid() const { return missing().isEmpty() && corrupt().isEmpty(); }

    // The missing components, then the corrupt ones, each in check order.
    QList<ManifestComponent> componentsNeedingDownload() const;
    qint64 totalDownloadBytes() const;

private:
    QList<ComponentCheckResult> results_;
};

}  // namespace varnel
