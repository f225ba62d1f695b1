#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace varnel {

// One audio stream of a media file as probed. index is the stream's index
// in the container, the one that selects it for decoding.
struct AudioTrackInfo {
    int index = 0;
    std::optional<QString> codec;
    std::optional<QString> language;
    std::optional<int> channels;

    // "AudioTrackInfo(index=1, codec=aac, lang=eng, ch=2)", "null" for what is unknown.
    QString textForm() const {
        const QString none = QStringLiteral("null");
        return QStringLiteral("AudioTrackInfo(index=") + QString::number(index) + QStringLiteral(", codec=") +
               codec.value_or(none) + QStringLiteral(", lang=") + language.value_or(none) + QStringLiteral(", ch=") +
               (channels ? QString::number(*channels) : none) + u')';
    }

    bool operator==(const AudioTrackInfo&) const = default;
};

using AudioTrackList = QList<AudioTrackInfo>;

}  // namespace varnel
