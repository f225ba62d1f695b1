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

    bool operator==(const AudioTrackInfo&) const = default;
};

using AudioTrackList = QList<AudioTrackInfo>;

}  // namespace varnel
