/*
 * Returns the whole content of the first font file that opens and is not empty, trying the paths
 * in list order. The glyphs are not inspected, so the lists themselves must name faces that
 * contain Cyrillic. Nothing is cached: a repeated request reads the disk again.
 */
#include "platform/linux/LinuxFonts.h"

#include "core/AppLog.h"

#include <QFile>

namespace varnel {

// The order is the preference. The first three paths are one face under different directory
// layouts.
QStringList LinuxFonts::defaultRegularPaths() {
    return {QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
            QStringLiteral("/usr/share/fonts/TTF/DejaVuSans.ttf"),
            QStringLiteral("/usr/share/fonts/dejavu/DejaVuSans.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf")};
}

QStringList LinuxFonts::defaultBoldPaths() {
    return {QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"),
            QStringLiteral("/usr/share/fonts/TTF/DejaVuSans-Bold.ttf"),
            QStringLiteral("/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"),
            QStringLiteral("/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf")};
}

LinuxFonts::LinuxFonts() : LinuxFonts(defaultRegularPaths(), defaultBoldPaths()) {}

LinuxFonts::LinuxFonts(QStringList regular, QStringList bold)
    : regular_(std::move(regular)), bold_(std::move(bold)) {}

std::optional<QByteArray> LinuxFonts::findCyrillicFont(bool bold) {
    // A bold request falls back to a regular face before giving up.
    QStringList candidates = bold ? bold_ + regular_ : regular_;
    // With the default lists a bold request can try ten files, the five bold ones first.
    for (const QString& path : candidates) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        QByteArray bytes = f.readAll();
        // An empty result also covers a failed read, so the search moves on.
        if (bytes.isEmpty()) continue;
        AppLog::debugPrint(QStringLiteral("[LinuxFonts] шрифт: ") + path);
        return bytes;
    }
    AppLog::debugPrint(QStringLiteral("[LinuxFonts] шрифт с кириллицей не найден"));
    return std::nullopt;
}

}  // namespace varnel
