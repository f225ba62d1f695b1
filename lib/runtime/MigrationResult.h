#pragma once

#include "runtime/LegacyArtifact.h"

#include <QList>
#include <QString>

namespace varnel {

// The outcome of one migration: every artifact of the proposal ends in
// exactly one of the two lists, in processing order. logPath is empty when
// no log was written.
struct MigrationResult {
    QList<LegacyArtifact> migrated;
    QList<LegacyArtifact> failed;
    QString logPath;

    bool operator==(const MigrationResult&) const = default;
};

}  // namespace varnel
