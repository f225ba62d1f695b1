#pragma once

#include "updates/ReleaseArtifact.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// A release the update server announced, with the builds for this system.
struct ReleaseInfo {
    QString latestVersion;
    QString currentVersion;
    std::optional<QString> releaseNotes;
    std::optional<QString> releaseUrl;
    std::optional<QDateTime> publishedAt;
    // Empty unless the manifest's signature verified.
    QList<ReleaseArtifact> artifacts;
    bool artifactsVerified = false;
    // The signed envelope's two base64 texts, kept with the cache so that a
    // cached release is verified again before its artifacts are trusted.
    std::optional<QString> signedPayloadB64;
    std::optional<QString> signatureB64;

    // latestVersion is later than the given (running) version.
    bool isNewer(const QString& runningVersion) const;
    // The cache form (keys "latestVersion", "currentVersion", …).
    Json toJson() const;
};

}  // namespace varnel
