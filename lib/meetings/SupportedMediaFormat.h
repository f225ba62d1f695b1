#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// A media format the file transcription accepts, named by its file
// extension: audio mp3, wav, flac, ogg, m4a, opus, aac, wma; video mp4, mov,
// mkv, avi, webm.
struct SupportedMediaFormat {
    QString extension;  // lower case, without the dot
    MediaKind kind = MediaKind::audio;

    bool isVideo() const { return kind == MediaKind::video; }

    // Every supported format, audio first, each kind in the order above.
    static const QList<SupportedMediaFormat>& all();
    // The format of a path by the text after its last "." (lower-cased);
    // none when the path has no ".", ends with it, or the extension is not
    // listed.
    static std::optional<SupportedMediaFormat> fromPath(const QString& path);
    // The extensions of one kind, for the file-open dialogs.
    static QStringList extensionsOf(MediaKind kind);

    bool operator==(const SupportedMediaFormat&) const = default;
};

}  // namespace varnel
