#pragma once

#include "meetings/AudioTrackInfo.h"

#include <QtGlobal>
#include <optional>

namespace varnel {

// What ffprobe reports of a media file.
struct MediaProbeResult {
    bool hasVideo = false;
    AudioTrackList audioTracks;  // in stream order, never empty
    std::optional<double> durationSeconds;
    std::optional<qint64> bitRate;  // bits per second
};

}  // namespace varnel
