#pragma once

#include "core/enums/Enums.h"

#include <QMetaType>
#include <QtGlobal>

#include <optional>

namespace varnel {

// What a recording player is doing, replaced as a whole on every change.
// Times in milliseconds; the duration is 0 until the audio reports it.
struct PlaybackState {
    AudioPlaybackStatus status = AudioPlaybackStatus::idle;
    qint64 positionMs = 0;
    qint64 durationMs = 0;

    static PlaybackState unavailable() { return {AudioPlaybackStatus::unavailable, 0, 0}; }
    PlaybackState copyWith(std::optional<AudioPlaybackStatus> newStatus, std::optional<qint64> newPositionMs = std::nullopt,
                           std::optional<qint64> newDurationMs = std::nullopt) const {
        return {newStatus.value_or(status), newPositionMs.value_or(positionMs), newDurationMs.value_or(durationMs)};
    }
    friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

}  // namespace varnel

Q_DECLARE_METATYPE(varnel::PlaybackState)
