#pragma once

#include "core/enums/Enums.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace varnel {

class CuePlayer;
class EngineClock;
class EngineTimer;
class FileLogger;
class SystemSoundPlayer;

// The dictation's sound cues (recording started, stopped, unavailable) from
// the WAV assets under "sounds/", and the desktop's own sounds. One cue at a
// time: a new cue stops the one before and starts from its beginning, and a
// cue is cut at its maximum duration unless a newer one started meanwhile.
// Asset bytes are cached once read (a failed read is tried again next time).
// Lines go to the recognition debug log under "sound"; the two failure lines
// are also printed behind "[sound] ". Whether a cue plays at all is the
// dictation flow's decision. Main loop only; no call throws.
class SoundService {
public:
    using PlayerFactory = std::function<std::unique_ptr<CuePlayer>()>;

    struct Cue {
        QString asset;
        QString name;
        std::chrono::milliseconds maxDuration;
    };
    static Cue cueFor(RecordingCueEvent event);
    static Cue unavailableCue();
    static constexpr double kVolume = 0.55;

    // Null parts take their defaults: the system clock, the asset folder of
    // AppPaths, Qt's player (made on the first cue) and libcanberra.
    explicit SoundService(std::shared_ptr<FileLogger> debugLog = nullptr, std::shared_ptr<EngineClock> clock = nullptr,
                          QString assetBaseDir = QString(), PlayerFactory playerFactory = nullptr,
                          std::shared_ptr<SystemSoundPlayer> systemSounds = nullptr);
    ~SoundService();

    QFuture<void> playRecordingCue(RecordingCueEvent event);
    QFuture<void> playRecordingUnavailable();
    // The theme's "complete" sound (the freedesktop theme has no click).
    QFuture<void> playSuccess();
    // The theme's "bell".
    QFuture<void> playWarning();
    QFuture<void> playBeep();
    QFuture<void> playAssetCue(const QString& asset, const QString& cueName, std::chrono::milliseconds maxDuration);

    int sequence() const { return sequence_; }

private:
    void log(const QString& line) const;
    void logAndPrint(const QString& line) const;
    void playSystem(const QString& what, const QString& eventId);
    CuePlayer& player();

    std::shared_ptr<FileLogger> debugLog_;
    std::shared_ptr<EngineClock> clock_;
    QString assetBase_;
    PlayerFactory playerFactory_;
    std::unique_ptr<CuePlayer> player_;
    std::shared_ptr<SystemSoundPlayer> systemSounds_;
    QHash<QString, QByteArray> cache_;
    int sequence_ = 0;
    std::vector<std::unique_ptr<EngineTimer>> stopTimers_;
};

}  // namespace varnel
