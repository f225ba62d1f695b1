/*
 * Picks between two engines by thresholds on signal-to-noise ratio and confidence, and puts the
 * measured values into the reason.
 */
#include "dictation/EngineSelector.h"

#include "core/text/TextFormat.h"
#include "dictation/QualitySnapshot.h"

namespace varnel {

EngineRecommendation EngineSelector::recommend(const QualitySnapshot& snapshot) {
    const double conf = snapshot.conf.value_or(0.0);
    EngineRecommendation r;
    r.confidence = snapshot.quality();
    // Both comparisons are strict: 12 dB with 0.85 gives the transducer, while exactly 10 dB gives
    // whisper, as does a missing confidence.
    if (snapshot.snr > kCleanSnrDb && conf > kConfidentAbove) {
        r.engine = SttEngineType::gigaamRnnt;
        r.reason = QStringLiteral("SNR ") + formatFixed(snapshot.snr, 1) + QStringLiteral("dB > 10.0dB, confidence ") +
                   formatFixed(conf, 2) + QStringLiteral(" > 0.8");
    } else {
        r.engine = SttEngineType::whisper;
        r.reason = QStringLiteral("SNR ") + formatFixed(snapshot.snr, 1) +
                   QStringLiteral("dB < 6.0dB: шумная среда, Whisper наиболее устойчив");
    }
    return r;
}

}  // namespace varnel
