#pragma once

#include "core/enums/Enums.h"
#include "runtime/LinuxDistroInfo.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

namespace varnel {

// Finds out the Linux distribution from "/etc/os-release", read at most once
// per run, and maps it to a family and its package manager. Lines go to
// AppLog with the tag "setup".
class LinuxDistroDetector {
public:
    // The text of a file, or none when it cannot be had.
    using FileReader = std::function<std::optional<QString>(const QString& path)>;

    // An empty reader reads the file from the disk (readTextFile).
    explicit LinuxDistroDetector(FileReader reader = {},
                                 QString osReleasePath = QStringLiteral("/etc/os-release"));

    // The distribution; the first call reads the file, later ones answer from
    // the cache (with a "cache hit" line). Never fails: no file or no known
    // ID gives LinuxDistro::unknown.
    LinuxDistroInfo detect();

    // The key/value pairs of an os-release text: lines split at LF, CRLF or
    // CR and trimmed, "#" lines and lines without a key skipped, one pair of
    // surrounding double (else single) quotes removed, empty values skipped,
    // a later key overriding an earlier one. No escapes are interpreted.
    static QHash<QString, QString> parseOsRelease(const QString& text);
    // The family of an ID or ID_LIKE piece (matched exactly).
    static LinuxDistro distroForId(const QString& id);
    static PackageManager packageManagerFor(LinuxDistro distro);
    // The default reader: the file's text; none (with a line) when it does
    // not exist or cannot be read.
    static std::optional<QString> readTextFile(const QString& path);

private:
    FileReader reader_;
    QString path_;
    std::optional<LinuxDistroInfo> cached_;
};

}  // namespace varnel
