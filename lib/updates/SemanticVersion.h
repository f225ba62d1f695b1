#pragma once

#include <QString>
#include <optional>

namespace varnel {

// A release version as "major.minor.patch[-label][+build]". Parsing never
// fails: a missing or non-numeric field counts 0. Pre-release labels are
// never compared with each other.
struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::optional<QString> preRelease;
    int build = 0;

    // A leading "v" is kept, so "v1.2.0" has major 0.
    static SemanticVersion parse(const QString& text);
    // Whether a is a later release than b: the numbers first; on a tie a
    // version without a label is later than one with a label, else the
    // larger build number is later.
    static bool isNewer(const QString& a, const QString& b);
    // Removes one leading lower-case "v".
    static QString stripLeadingV(const QString& text);
};

}  // namespace varnel
