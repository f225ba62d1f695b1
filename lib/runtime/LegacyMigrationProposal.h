#pragma once

#include "runtime/LegacyArtifact.h"

#include <QList>

namespace varnel {

// What the detection found: the files in discovery order and their total.
// The empty proposal means there is nothing to migrate.
struct LegacyMigrationProposal {
    QList<LegacyArtifact> artifacts;
    qint64 totalBytes = 0;

    bool isEmpty() const { return artifacts.isEmpty(); }
    bool operator==(const LegacyMigrationProposal&) const = default;
};

}  // namespace varnel
