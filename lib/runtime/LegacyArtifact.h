#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QString>

namespace varnel {

// One model file of the old install layout, where models lived inside the
// program's own folder, that can move into the runtime folders.
struct LegacyArtifact {
    QString file;  // the full path
    LegacyArtifactKind kind = LegacyArtifactKind::sttModel;
    qint64 sizeBytes = 0;  // above 0

    // The last segment of the path.
    QString fileName() const;
    bool operator==(const LegacyArtifact&) const = default;
};

}  // namespace varnel
