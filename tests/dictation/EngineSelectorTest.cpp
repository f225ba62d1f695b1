/*
 * Checks which speech engine is recommended for a measured audio quality, together with the reason
 * text and the score returned with it. The table tries values at and just above the limits, and
 * the second test works out the score by hand.
 */
#include "dictation/EngineSelector.h"

#include "dictation/QualitySnapshot.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

TEST(EngineSelectorTest, CleanConfidentAudioPicksTheTransducerAndEverythingElseWhisper) {
    struct Row {
        double snr;
        double clip;
        std::optional<double> conf;
        SttEngineType engine;
        const char* reason;
    };
    const QString noisy = QStringLiteral("dB < 6.0dB: шумная среда, Whisper наиболее устойчив");
    // Both limits are strict and both must be passed. The reason shows rounded values: 10.05
    // appears as 10.1 and 0.805 as 0.81.
    const Row rows[] = {
        {15.0, 0.0, 0.9, SttEngineType::gigaamRnnt, "SNR 15.0dB > 10.0dB, confidence 0.90 > 0.8"},
        {10.05, 0.0, 0.805, SttEngineType::gigaamRnnt, "SNR 10.1dB > 10.0dB, confidence 0.81 > 0.8"},
        {10.0, 0.0, 0.95, SttEngineType::whisper, "SNR 10.0"},  // not above 10
        {25.0, 0.0, 0.8, SttEngineType::whisper, "SNR 25.0"},   // not above 0.8
        {25.0, 0.0, std::nullopt, SttEngineType::whisper, "SNR 25.0"},  // no confidence counts as 0
        {4.25, 0.1, 0.3, SttEngineType::whisper, "SNR 4.3"},
    };
    for (const Row& r : rows) {
        QualitySnapshot s;
        s.snr = r.snr;
        s.clip = r.clip;
        s.conf = r.conf;
        s.n = 5;
        const EngineRecommendation rec = EngineSelector::recommend(s);
        EXPECT_EQ(rec.engine, r.engine) << r.snr;
        QString reason = QString::fromUtf8(r.reason);
        // Whisper rows hold only the start of the reason; the shared remainder is joined on before
        // the comparison.
        if (r.engine == SttEngineType::whisper) reason += noisy;
        EXPECT_EQ(rec.reason, reason);
        EXPECT_DOUBLE_EQ(rec.confidence, s.quality());
    }
}

TEST(EngineSelectorTest, ConfidenceIsTheQualityScore) {
    QualitySnapshot s;
    s.snr = 30;
    s.clip = 0.5;
    EXPECT_NEAR(EngineSelector::recommend(s).confidence, 0.55, 1e-9) << "0.4 + 0.15 without a confidence";
    // Raising the confidence from none to 1.0 adds 0.30, taking 0.55 to 0.85.
    s.conf = 1.0;
    EXPECT_NEAR(EngineSelector::recommend(s).confidence, 0.85, 1e-9);
}

}  // namespace
