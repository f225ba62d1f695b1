/*
 * Implements the audio player port with no audio behind it. Only play, stop and dispose change
 * status_, which status() reports; pause leaves it as it is, and position and duration stay 0.
 */
#pragma once

#include "platform/AudioPlayerPort.h"


#include <memory>

namespace varnel {

class EncryptionService;

// The audio player port until recording playback is built: never plays.
class StandinRecordingPlayer : public AudioPlayerPort {
    Q_OBJECT
public:
    explicit StandinRecordingPlayer(std::shared_ptr<EncryptionService> encryption)
        : encryption_(std::move(encryption)) {}
    QFuture<void> play(const QString& path) override;
    void pause() override {}
    void stop() override;
    void dispose() override;
    AudioPlaybackStatus status() const override { return status_; }
    qint64 positionMs() const override { return 0; }
    qint64 durationMs() const override { return 0; }

private:
    // Shared ownership keeps the service alive for as long as this player exists.
    std::shared_ptr<EncryptionService> encryption_;
    AudioPlaybackStatus status_ = AudioPlaybackStatus::idle;
};

}  // namespace varnel
