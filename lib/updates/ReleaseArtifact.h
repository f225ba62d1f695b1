#pragma once

#include "core/Json.h"

#include <QString>
#include <optional>

namespace varnel {

// One downloadable build of a release, as the update manifest and the cache
// write it.
struct ReleaseArtifact {
    QString os;
    QString arch;
    QString format;
    QString filename;
    QString url;
    QString version;
    std::optional<QString> sha256;
    std::optional<qint64> sizeBytes;

    // A missing (or null) text becomes the empty text, a missing sha256 stays
    // absent. Throws ArgumentError when a member has the wrong type or the
    // value is not an object.
    static ReleaseArtifact fromJson(const Json& value);
    Json toJson() const;
    bool operator==(const ReleaseArtifact&) const = default;
};

}  // namespace varnel
