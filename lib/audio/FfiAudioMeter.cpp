/*
 * Opens meter probes by device id and tracks the open ones in a shared list, from which each
 * probe's closed callback removes it.
 */
#include "audio/FfiAudioMeter.h"

#include "audio/AudioBindings.h"
#include "audio/FfiAudioMeterProbe.h"
#include "core/AppLog.h"

#include <utility>

namespace varnel {

namespace {
// Gives callers a non-null probe they can close as usual when the native meter is unavailable.
class SilentProbe : public AudioMeterProbe {
public:
    void close() override {}
};
}  // namespace

FfiAudioMeter::FfiAudioMeter(std::shared_ptr<AudioBindings> bindings) : bindings_(std::move(bindings)) {}

AudioMeterProbe* FfiAudioMeter::openProbe(const QString& deviceId) {
    if (!bindings_ || !bindings_->hasMeter()) {
        AppLog::debugPrint(QStringLiteral("[FfiAudioMeter] meter недоступен (старая .dylib/.dll) — empty stream"));
        return new SilentProbe;
    }
    auto* probe = new FfiAudioMeterProbe(deviceId);
    probes_->append(probe);
    // The callback holds the list weakly, so a probe closed after the list is gone skips the
    // removal.
    std::weak_ptr<QList<FfiAudioMeterProbe*>> list = probes_;
    probe->setOnClosed([list, probe] {
        if (auto l = list.lock()) l->removeAll(probe);
    });
    AppLog::debugPrint(QStringLiteral("[FfiAudioMeter] openProbe deviceId=") + deviceId);
    return probe;
}

}  // namespace varnel
