#pragma once

#include "meetings/AudioTrackInfo.h"

#include <QFuture>
#include <optional>

class QWidget;

namespace varnel {

// "This video has multiple audio tracks": one row per track in the given
// order ("Track 1 — aac, 2ch · eng"); a row closes it with that track's
// stream index, "Cancel", Escape or a click outside with none.
class AudioTrackDialog {
public:
    static constexpr int kMaxWidth = 440;
    static QFuture<std::optional<int>> ask(QWidget* context, const AudioTrackList& tracks);
    // "Track " + index + " — " + codec ("?" without one) + ", " + channels
    // (0 without a count) + "ch", then " · " + language when known.
    static QString trackLabel(const AudioTrackInfo& track, bool russian);
};

}  // namespace varnel
