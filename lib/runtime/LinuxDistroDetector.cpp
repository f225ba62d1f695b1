/*
 * Finds the Linux distribution and its package manager from an os-release file. detect reads the
 * text through a replaceable reader, parses it into fields, and maps ID, or failing that the
 * ID_LIKE entries, to a known family. The result is kept in the object, so later calls return it
 * without reading again. Problems with the file are logged and lead to an unknown distribution,
 * not to an error for the caller.
 */
#include "runtime/LinuxDistroDetector.h"

#include "core/AppLog.h"
#include "core/text/TextForm.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace varnel {

namespace {

void logDistro(const QString& message, const QString& error = {}) {
    AppLog::log(QStringLiteral("[LinuxDistroDetector] ") + message, QStringLiteral("setup"), error);
}

}  // namespace

// An empty reader selects readTextFile; passing another one lets detect run on text from any
// source.
LinuxDistroDetector::LinuxDistroDetector(FileReader reader, QString osReleasePath)
    : reader_(reader ? std::move(reader) : FileReader(&LinuxDistroDetector::readTextFile)),
      path_(std::move(osReleasePath)) {}

// nullopt means the file could not be read, while an empty file gives an empty string that is
// parsed like any other text.
std::optional<QString> LinuxDistroDetector::readTextFile(const QString& path) {
    if (!QFileInfo::exists(path)) {
        logDistro(path + QStringLiteral(" does not exist"));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logDistro(QStringLiteral("failed to read ") + path + QStringLiteral(": ") + file.errorString(), file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll does not signal an error through its return value, so the file's error state is
    // checked and partly read text is dropped.
    if (file.error() != QFileDevice::NoError) {
        logDistro(QStringLiteral("failed to read ") + path + QStringLiteral(": ") + file.errorString(), file.errorString());
        return std::nullopt;
    }
    return QString::fromUtf8(bytes);
}

// Reads KEY=value lines, skipping blanks and comments, and removes one pair of matching outer
// quotes: ID="fedora" gives ID with the value fedora. Escapes inside a value are left as written.
// If a key repeats, the last value that is not empty wins.
QHash<QString, QString> LinuxDistroDetector::parseOsRelease(const QString& text) {
    QHash<QString, QString> fields;
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    for (const QString& raw : normalized.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const qsizetype eq = line.indexOf(u'=');
        // Skips lines with no "=" (-1) and lines that start with it (0), which would have an empty
        // key.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // The size check keeps a lone quote, which both starts and ends the value, from being
        // taken for a pair.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            value = value.mid(1, value.size() - 2);
        } else if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
            value = value.mid(1, value.size() - 2);
        }
        // Empty values are left out, so the contains checks in detect treat VERSION_ID="" like a
        // missing field.
        if (value.isEmpty()) continue;
        fields.insert(key, value);
    }
    return fields;
}

// Compares whole identifiers and is case-sensitive, so callers pass lower-case text. An identifier
// belongs in one row; if it were in two, the earlier row would win.
LinuxDistro LinuxDistroDetector::distroForId(const QString& id) {
    struct Row {
        LinuxDistro distro;
        std::initializer_list<const char16_t*> ids;
    };
    static const Row rows[] = {
        {LinuxDistro::ubuntu, {u"ubuntu", u"pop", u"elementary", u"linuxmint", u"kubuntu"}},
        {LinuxDistro::debian, {u"debian", u"raspbian", u"devuan"}},
        {LinuxDistro::fedora, {u"fedora", u"silverblue"}},
        {LinuxDistro::rhel, {u"rhel", u"centos", u"rocky", u"almalinux", u"ol"}},
        {LinuxDistro::arch, {u"arch", u"archarm", u"endeavouros", u"garuda"}},
        {LinuxDistro::manjaro, {u"manjaro", u"manjaro-arm"}},
        {LinuxDistro::opensuse,
         {u"opensuse", u"opensuse-leap", u"opensuse-tumbleweed", u"sles", u"sled", u"suse"}},
    };
    for (const Row& row : rows) {
        for (const char16_t* known : row.ids) {
            if (id == QStringView(known)) return row.distro;
        }
    }
    return LinuxDistro::unknown;
}

// Derivatives need no cases here, since distroForId has already reduced them to a family:
// linuxmint becomes ubuntu and so gets apt.
PackageManager LinuxDistroDetector::packageManagerFor(LinuxDistro distro) {
    switch (distro) {
    case LinuxDistro::ubuntu:
    case LinuxDistro::debian: return PackageManager::apt;
    case LinuxDistro::fedora:
    case LinuxDistro::rhel: return PackageManager::dnf;
    case LinuxDistro::arch:
    case LinuxDistro::manjaro: return PackageManager::pacman;
    case LinuxDistro::opensuse: return PackageManager::zypper;
    case LinuxDistro::unknown: break;
    }
    return PackageManager::unknown;
}

LinuxDistroInfo LinuxDistroDetector::detect() {
    if (cached_) {
        logDistro(QStringLiteral("cache hit: ") + enumName(cached_->distro));
        return *cached_;
    }
    logDistro(QStringLiteral("reading ") + path_);
    const std::optional<QString> text = reader_(path_);
    LinuxDistroInfo info;
    // The info keeps its default values in this case, and it is cached below like a successful
    // result, so this object does not try the file again.
    if (!text) {
        logDistro(path_ + QStringLiteral(" not available — falling back to LinuxDistro.unknown"));
    } else {
        const QHash<QString, QString> fields = parseOsRelease(*text);
        // Lower-cased to match the table in distroForId; a missing ID becomes an empty string,
        // which matches no row.
        info.rawId = fields.value(QStringLiteral("ID")).toLower();
        if (fields.contains(QStringLiteral("VERSION_ID"))) info.versionId = fields.value(QStringLiteral("VERSION_ID"));
        if (fields.contains(QStringLiteral("PRETTY_NAME"))) info.prettyName = fields.value(QStringLiteral("PRETTY_NAME"));
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        info.idLike = fields.value(QStringLiteral("ID_LIKE")).toLower().split(blanks, Qt::SkipEmptyParts);
        info.distro = distroForId(info.rawId);
        // ID_LIKE is consulted when ID itself is not in the table, and its first known entry
        // decides. An unlisted ID with ID_LIKE="ubuntu debian" resolves to ubuntu, and "foo arch"
        // skips foo and resolves to arch.
        if (info.distro == LinuxDistro::unknown) {
            for (const QString& piece : info.idLike) {
                const LinuxDistro like = distroForId(piece);
                if (like == LinuxDistro::unknown) continue;
                info.distro = like;
                logDistro(QStringLiteral("resolved via ID_LIKE: ") + piece + QStringLiteral(" → ") + enumName(like));
                break;
            }
        }
        logDistro(QStringLiteral("detected: id=") + quotedText(info.rawId) + QStringLiteral(", id_like=") +
                  formatList(info.idLike) + QStringLiteral(", version=") + quotedText(info.versionId.value_or(QStringLiteral("-"))) +
                  QStringLiteral(", resolved=") + enumName(info.distro) + QStringLiteral(" (") +
                  enumName(packageManagerFor(info.distro)) + u')');
    }
    cached_ = info;
    return info;
}

}  // namespace varnel
