/*
 * Plays short cues through a CuePlayer and desktop sounds through a SystemSoundPlayer. A cue
 * request is mapped to asset, name and maximum duration, then goes through playAssetCue: bytes
 * from the cache or the disk, playback, and a timer that cuts the cue off. The sequence number
 * links a timer to its cue, so a timer overtaken by a newer cue does nothing. Failures to open or
 * play end in the log, and the returned futures are already finished, so they say nothing about
 * success or the end of the sound.
 */
#include "audio/SoundService.h"

#include "audio/CanberraSoundPlayer.h"
#include "audio/CuePlayer.h"
#include "audio/QtCuePlayer.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "stt/EngineClock.h"

#include <QFile>

namespace varnel {

// Any event other than start gets the stop cue.
SoundService::Cue SoundService::cueFor(RecordingCueEvent event) {
    if (event == RecordingCueEvent::start) {
        return {QStringLiteral("sounds/sfx-with-fx.wav"), QStringLiteral("recording.start"), std::chrono::milliseconds(420)};
    }
    return {QStringLiteral("sounds/rec-sfx.wav"), QStringLiteral("recording.stop"), std::chrono::milliseconds(420)};
}

SoundService::Cue SoundService::unavailableCue() {
    return {QStringLiteral("sounds/err-sfx.wav"), QStringLiteral("notification.recordingUnavailable"), std::chrono::milliseconds(450)};
}

SoundService::SoundService(std::shared_ptr<FileLogger> debugLog, std::shared_ptr<EngineClock> clock, QString assetBaseDir,
                           PlayerFactory playerFactory, std::shared_ptr<SystemSoundPlayer> systemSounds)
    : debugLog_(std::move(debugLog)),
      clock_(clock ? std::move(clock) : EngineClock::system()),
      assetBase_(assetBaseDir.isEmpty() ? AppPaths::assetBaseDir() : std::move(assetBaseDir)),
      playerFactory_(playerFactory ? std::move(playerFactory) : PlayerFactory([] { return std::make_unique<QtCuePlayer>(); })),
      systemSounds_(systemSounds ? std::move(systemSounds) : std::make_shared<CanberraSoundPlayer>()) {
    // Asset names are relative and are simply appended, so the base must end in a slash.
    if (!assetBase_.endsWith(u'/')) assetBase_ += u'/';
}

// Defined here, where CuePlayer and EngineTimer are complete types, as the unique_ptr members need
// for deletion.
SoundService::~SoundService() = default;

void SoundService::log(const QString& line) const {
    if (debugLog_) debugLog_->log(QStringLiteral("sound"), line);
}

void SoundService::logAndPrint(const QString& line) const {
    log(line);
    AppLog::debugPrint(QStringLiteral("[sound] ") + line);
}

// Creates the player at first use. playAssetCue calls it inside its try block, so a standard
// exception from the factory is logged like a failed playback.
CuePlayer& SoundService::player() {
    if (!player_) player_ = playerFactory_();
    return *player_;
}

QFuture<void> SoundService::playRecordingCue(RecordingCueEvent event) {
    log(QStringLiteral("recording cue requested: ") + enumName(event));
    const Cue cue = cueFor(event);
    return playAssetCue(cue.asset, cue.name, cue.maxDuration);
}

QFuture<void> SoundService::playRecordingUnavailable() {
    log(QStringLiteral("notification cue requested: recordingUnavailable"));
    const Cue cue = unavailableCue();
    return playAssetCue(cue.asset, cue.name, cue.maxDuration);
}

void SoundService::playSystem(const QString& what, const QString& eventId) {
    log(what + QStringLiteral(" requested"));
    // The exception stops here; playSuccess, playWarning and playBeep rely on that to return a
    // ready future in either case.
    try {
        systemSounds_->play(eventId);
    } catch (const std::exception& e) {
        log(what + QStringLiteral(" failed: ") + errorText(e));
    }
}

QFuture<void> SoundService::playSuccess() {
    playSystem(QStringLiteral("playSuccess"), QStringLiteral("complete"));
    return QtFuture::makeReadyFuture();
}

QFuture<void> SoundService::playWarning() {
    playSystem(QStringLiteral("playWarning"), QStringLiteral("bell"));
    return QtFuture::makeReadyFuture();
}

QFuture<void> SoundService::playBeep() {
    playSystem(QStringLiteral("playBeep"), QStringLiteral("bell"));
    return QtFuture::makeReadyFuture();
}

QFuture<void> SoundService::playAssetCue(const QString& asset, const QString& cueName, std::chrono::milliseconds maxDuration) {
    auto cached = cache_.constFind(asset);
    QByteArray bytes;
    if (cached != cache_.constEnd()) {
        bytes = *cached;
    } else {
        QFile file(assetBase_ + asset);
        if (!file.open(QIODevice::ReadOnly)) {
            logAndPrint(QStringLiteral("asset cue missing: ") + cueName + QStringLiteral(" asset=") + asset + QStringLiteral(" error=") +
                        file.errorString());
            // Nothing is cached and sequence_ is untouched, so a cue already playing keeps its
            // timer.
            return QtFuture::makeReadyFuture();
        }
        bytes = file.readAll();
        cache_.insert(asset, bytes);
        log(QStringLiteral("asset cue loaded: ") + cueName + QStringLiteral(" asset=") + asset + QStringLiteral(" bytes=") +
            QString::number(bytes.size()));
    }

    // Example: cue 1 starts at 0 ms with a 420 ms limit and cue 2 at 200 ms. At 420 ms the first
    // timer holds 1 while sequence_ is 2, so cue 2 plays on until its own timer.
    const int seq = ++sequence_;
    try {
        player().play(bytes, kVolume);
    } catch (const std::exception& e) {
        logAndPrint(QStringLiteral("asset cue failed: ") + cueName + QStringLiteral(" asset=") + asset + QStringLiteral(" error=") +
                    errorText(e));
        return QtFuture::makeReadyFuture();
    }
    log(QStringLiteral("asset cue played: ") + cueName + QStringLiteral(" asset=") + asset);

    // The timers of cues that are over go; a timer never removes itself.
    std::erase_if(stopTimers_, [](const std::unique_ptr<EngineTimer>& t) { return !t->isActive(); });
    // The vector owns the timers. The callback holds this as a raw pointer, and seq by value so
    // that it keeps the number of its own cue.
    stopTimers_.push_back(clock_->start(maxDuration, [this, seq, cueName, maxDuration] {
        if (seq != sequence_) return;
        try {
            player().stop();
            log(QStringLiteral("asset cue max duration reached: ") + cueName + QStringLiteral(" duration=") +
                QString::number(maxDuration.count()) + QStringLiteral("ms"));
        } catch (const std::exception& e) {
            log(QStringLiteral("asset cue stop failed: ") + cueName + QStringLiteral(" error=") + errorText(e));
        }
    }));
    return QtFuture::makeReadyFuture();
}

}  // namespace varnel
