/*
 * Sorts the stored check results by status each time it is asked and adds up what has to be
 * fetched again; nothing is cached.
 */
#include "runtime/RuntimeIntegrityReport.h"

namespace varnel {

RuntimeIntegrityReport::RuntimeIntegrityReport(QList<ComponentCheckResult> results) : results_(std::move(results)) {}

QList<ComponentCheckResult> RuntimeIntegrityReport::missing() const {
    QList<ComponentCheckResult> out;
    for (const ComponentCheckResult& r : results_) {
        if (r.status == ComponentIntegrityStatus::missing) out << r;
    }
    return out;
}

QList<ComponentCheckResult> RuntimeIntegrityReport::corrupt() const {
    QList<ComponentCheckResult> out;
    for (const ComponentCheckResult& r : results_) {
        // Whatever is neither missing nor valid counts here, so a result lands in one of the two
        // lists at most and its size is not added twice.
        if (r.status != ComponentIntegrityStatus::missing && r.status != ComponentIntegrityStatus::valid) out << r;
    }
    return out;
}

QList<ManifestComponent> RuntimeIntegrityReport::componentsNeedingDownload() const {
    QList<ManifestComponent> out;
    for (const ComponentCheckResult& r : missing()) out << r.component;
    for (const ComponentCheckResult& r : corrupt()) out << r.component;
    return out;
}

qint64 RuntimeIntegrityReport::totalDownloadBytes() const {
    qint64 sum = 0;
    // With a missing component of 100 bytes, a corrupt one of 50 and a valid one of 700, the sum
    // is 150.
    for (const ManifestComponent& c : componentsNeedingDownload()) sum += c.sizeBytes;
    return sum;
}

}  // namespace varnel
