/*
 * Picks single values out of text printed by system tools: a value behind a colon, a memory size
 * in megabytes, and a /proc/meminfo field in bytes. The functions share no state and report
 * unusable input as an empty result.
 */
#include "runtime/gpu/GpuProbeText.h"

#include <QStringList>
#include <limits>

namespace varnel {

std::optional<QString> GpuProbeText::lineValue(const QString& output, const QString& key) {
    const QStringList lines = output.split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // The key may stand anywhere in the line, but the value starts after the line's first
        // colon, so further colons stay part of the value.
        if (!line.contains(key) || !line.contains(u':')) continue;
        const QString value = line.mid(line.indexOf(u':') + 1).trimmed();
        if (value.isEmpty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<int> GpuProbeText::vramMegabytes(const QString& text) {
    const QString lower = text.toLower().trimmed();
    int start = -1;
    for (int i = 0; i < lower.size(); ++i) {
        // isDigit() also accepts digits of other scripts; the limit of 128 keeps the run to 0-9.
        if (lower[i].isDigit() && lower[i].unicode() < 128) {
            start = i;
            break;
        }
    }
    if (start < 0) return std::nullopt;
    int end = start;
    while (end < lower.size() && lower[end].isDigit() && lower[end].unicode() < 128) ++end;
    bool ok = false;
    const qint64 number = lower.mid(start, end - start).toLongLong(&ok);
    // A digit run too long for 64 bits ends here.
    if (!ok) return std::nullopt;
    const qint64 mb = lower.contains(QStringLiteral("gb")) ? number * 1024 : number;
    if (mb > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(mb);
}

std::optional<qint64> GpuProbeText::meminfoBytes(const QString& meminfo, const QString& field) {
    const QStringList lines = meminfo.split(u'\n');
    // The colon makes the name match whole: "Active" does not match "Active(anon):".
    const QString prefix = field + u':';
    for (const QString& line : lines) {
        if (!line.startsWith(prefix)) continue;
        const QStringList parts = line.mid(prefix.size()).simplified().split(u' ');
        if (parts.isEmpty()) return std::nullopt;
        bool ok = false;
        const qint64 value = parts.first().toLongLong(&ok);
        if (!ok || value < 0) return std::nullopt;
        // Without a kB unit the number counts as bytes; 16318412 kB becomes 16710053888.
        const bool kb = parts.size() > 1 && parts.at(1).compare(QStringLiteral("kB"), Qt::CaseInsensitive) == 0;
        return kb ? value * 1024 : value;
    }
    return std::nullopt;
}

}  // namespace varnel
