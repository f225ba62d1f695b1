/*
 * Converts a release artifact between its struct and JSON. Reading is lenient about absent members
 * but strict about types, and unknown members are ignored. The two optional fields are written as
 * null when absent, which reading turns back into absent.
 */
#include "updates/ReleaseArtifact.h"

#include "core/Errors.h"

namespace varnel {

namespace {

std::optional<QString> optionalText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // The error names the field and the type found, so a bad manifest entry can be traced.
    if (!it->is_string()) {
        throw ArgumentError(QStringLiteral("artifact field \"%1\" is %2, not a string")
                                .arg(QLatin1String(key), QString::fromUtf8(it->type_name())));
    }
    return fromStd(it->get<std::string>());
}

}  // namespace

ReleaseArtifact ReleaseArtifact::fromJson(const Json& value) {
    if (!value.is_object()) {
        throw ArgumentError(QStringLiteral("artifact is %1, not an object").arg(QString::fromUtf8(value.type_name())));
    }
    ReleaseArtifact a;
    a.os = optionalText(value, "os").value_or(QString());
    a.arch = optionalText(value, "arch").value_or(QString());
    a.format = optionalText(value, "format").value_or(QString());
    a.filename = optionalText(value, "filename").value_or(QString());
    a.url = optionalText(value, "url").value_or(QString());
    a.version = optionalText(value, "version").value_or(QString());
    // Stays optional, unlike the texts above, so that a missing checksum differs from an empty
    // one.
    a.sha256 = optionalText(value, "sha256");
    const auto size = value.find("size_bytes");
    if (size != value.end() && !size->is_null()) {
        // A number written as 5.0 is a float in JSON terms and is refused; a negative integer
        // passes.
        if (!size->is_number_integer()) {
            throw ArgumentError(QStringLiteral("artifact field \"size_bytes\" is %1, not an integer")
                                    .arg(QString::fromUtf8(size->type_name())));
        }
        a.sizeBytes = size->get<qint64>();
    }
    return a;
}

Json ReleaseArtifact::toJson() const {
    Json j = {{"os", toStd(os)},           {"arch", toStd(arch)}, {"format", toStd(format)},
              {"filename", toStd(filename)}, {"url", toStd(url)},   {"version", toStd(version)}};
    // Both keys are written even without a value, so the set of members stays the same for each
    // artifact.
    j["sha256"] = sha256 ? Json(toStd(*sha256)) : Json(nullptr);
    j["size_bytes"] = sizeBytes ? Json(*sizeBytes) : Json(nullptr);
    return j;
}

}  // namespace varnel
