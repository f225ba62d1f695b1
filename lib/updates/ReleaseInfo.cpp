/*
 * Compares a release with the running version and writes it as the JSON text that the update check
 * keeps in its cache.
 */
#include "updates/ReleaseInfo.h"

#include "updates/SemanticVersion.h"

namespace varnel {

bool ReleaseInfo::isNewer(const QString& runningVersion) const {
    return SemanticVersion::isNewer(latestVersion, runningVersion);
}

Json ReleaseInfo::toJson() const {
    Json j = Json::object();
    j["latestVersion"] = toStd(latestVersion);
    j["currentVersion"] = toStd(currentVersion);
    // An absent value is written as null here, while the two signature texts further down are left
    // out.
    j["releaseNotes"] = releaseNotes ? Json(toStd(*releaseNotes)) : Json(nullptr);
    j["releaseUrl"] = releaseUrl ? Json(toStd(*releaseUrl)) : Json(nullptr);
    // Converting to UTC first makes the text end in "Z" whatever zone the value had.
    j["publishedAt"] = publishedAt ? Json(toStd(publishedAt->toUTC().toString(Qt::ISODateWithMs))) : Json(nullptr);
    Json list = Json::array();
    for (const ReleaseArtifact& a : artifacts) list.push_back(a.toJson());
    j["artifacts"] = list;
    j["artifactsVerified"] = artifactsVerified;
    if (signedPayloadB64) j["signedPayloadB64"] = toStd(*signedPayloadB64);
    if (signatureB64) j["signatureB64"] = toStd(*signatureB64);
    return j;
}

}  // namespace varnel
