#pragma once

#include "core/enums/Enums.h"
#include "core/startup/CoTask.h"
#include "stt/EngineConfig.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class EngineClock;
class SttEngine;

// Recognises one burst of a meeting's system channel for its live hint: a
// new engine of the dictation's current type per burst, fed the whole burst
// as one chunk, its first final taken (at most kFinalWaitMs), then disposed.
// One decode per channel at a time: a burst that arrives meanwhile is
// dropped. Never fails; every problem gives none. Main loop only. Lines
// "[MeetingCaptureController.liveHint] …".
class SystemSnapshotDecoder : public std::enable_shared_from_this<SystemSnapshotDecoder> {
public:
    static constexpr int kFinalWaitMs = 15000;

    struct Parts {
        // The engine type the dictation uses now.
        std::function<SttEngineType()> engineType;
        // Its configuration; none when the type has none here.
        std::function<std::optional<EngineConfig>(SttEngineType)> configFor;
        // A new, initialised engine that belongs to the caller.
        std::function<QFuture<std::shared_ptr<SttEngine>>(SttEngineType, const EngineConfig&)> create;
        std::shared_ptr<EngineClock> clock;  // none: the system clock
        std::function<void(const QString&)> log;
    };

    explicit SystemSnapshotDecoder(Parts parts);

    // The trimmed text of the burst; none for no samples, a busy channel, no
    // configuration, an empty text or any failure.
    QFuture<std::optional<QString>> decode(const QString& channel, const QList<float>& samples);
    bool isBusy(const QString& channel) const { return busy_.contains(channel); }

private:
    static CoResult<std::optional<QString>> run(std::shared_ptr<SystemSnapshotDecoder> self, QString channel,
                                                QList<float> samples);
    void log(const QString& channel, const QString& event) const;

    Parts parts_;
    QSet<QString> busy_;
};

}  // namespace varnel
