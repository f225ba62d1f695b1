#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// The Linux distribution as "/etc/os-release" names it, resolved to one of
// the families the program knows.
struct LinuxDistroInfo {
    LinuxDistro distro = LinuxDistro::unknown;
    QString rawId;  // ID, lower-cased; empty when absent
    std::optional<QString> versionId;
    std::optional<QString> prettyName;
    QStringList idLike;  // ID_LIKE split at white space, lower-cased

    // LinuxDistroInfo(distro=ubuntu, rawId=linuxmint, versionId=21.1, idLike=[ubuntu, debian], prettyName=Linux Mint 21.1)
    QString toString() const;
    bool operator==(const LinuxDistroInfo&) const = default;
};

}  // namespace varnel
