#pragma once

#include "core/Json.h"
#include "runtime/LegacyArtifact.h"

#include <QList>
#include <QString>

namespace varnel {

// "migration-log.json" in the runtime folder: a compact JSON array with one
// object per migration run, oldest first, each with "timestamp", "migrated"
// and "failed" in that order. It only ever grows.
class MigrationLog {
public:
    static QString fileName() { return QStringLiteral("migration-log.json"); }

    // The run's time in UTC: "2025-03-01T14:05:09.120Z", with three more
    // digits for the microseconds when they are not zero.
    static QString timestampText(qint64 microsSinceEpoch);
    // {"filename", "kind", "size_bytes", "target_subdir"}
    static OrderedJson migratedEntry(const LegacyArtifact& artifact, const QString& targetSubdir);
    // {"filename", "kind", "size_bytes", "source_path"}
    static OrderedJson failedEntry(const LegacyArtifact& artifact);

    // Appends one run to the log under runtimeRoot (created when missing) and
    // returns the log's path; a file that is not JSON is replaced, valid JSON
    // that is not an array is started afresh. Written through AtomicFile.
    // Never throws: a failure is logged and gives an empty path.
    static QString append(const QString& runtimeRoot, const OrderedJson& migrated, const OrderedJson& failed,
                          qint64 nowMicros);
};

}  // namespace varnel
