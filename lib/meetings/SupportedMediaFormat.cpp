/*
 * Builds one fixed list of formats and answers both lookups, by path and by kind, from it, so a
 * new extension is added in one place.
 */
#include "meetings/SupportedMediaFormat.h"

namespace varnel {

const QList<SupportedMediaFormat>& SupportedMediaFormat::all() {
    // Built once, on the first call, so the returned reference stays valid.
    static const QList<SupportedMediaFormat> formats = [] {
        QList<SupportedMediaFormat> list;
        for (const char* ext : {"mp3", "wav", "flac", "ogg", "m4a", "opus", "aac", "wma"})
            list.append({QString::fromLatin1(ext), MediaKind::audio});
        for (const char* ext : {"mp4", "mov", "mkv", "avi", "webm"})
            list.append({QString::fromLatin1(ext), MediaKind::video});
        return list;
    }();
    return formats;
}

std::optional<SupportedMediaFormat> SupportedMediaFormat::fromPath(const QString& path) {
    // The last dot in the whole path counts: "a.tar.MP3" gives mp3, while "dir.x/file" gives
    // "x/file", which is not listed.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot == path.size() - 1) return std::nullopt;
    const QString extension = path.mid(dot + 1).toLower();
    for (const SupportedMediaFormat& format : all()) {
        if (format.extension == extension) return format;
    }
    return std::nullopt;
}

QStringList SupportedMediaFormat::extensionsOf(MediaKind kind) {
    QStringList extensions;
    for (const SupportedMediaFormat& format : all()) {
        if (format.kind == kind) extensions.append(format.extension);
    }
    return extensions;
}

}  // namespace varnel
