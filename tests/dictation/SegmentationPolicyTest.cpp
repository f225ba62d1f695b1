/*
 * Checks the audio settings SegmentationPolicy gives each engine type against a table that marks
 * types as whisper or not. The loop compares the registry's family answer first, then the
 * settings, where whisper rows expect longer pauses and whole utterances. A value outside the enum
 * comes last.
 */
#include "dictation/SegmentationPolicy.h"
#include "stt/SttEngineRegistry.h"

#include <gtest/gtest.h>

using namespace varnel;

namespace {

TEST(SegmentationPolicyTest, RowsByEngineFamily) {
    using T = SttEngineType;
    const std::vector<std::pair<T, bool>> families = {
        {T::whisper, true},           {T::realtimeWhisper, true},
        {T::whisperZedoravuLarge, true}, {T::realtimeZedoravu, true},
        {T::experimentalFasterWhisper, true}, {T::gigaamRnnt, false},
        {T::dualStream, false},       {T::parakeetTdtV3, false},
        {T::nemotronV35, false},      {T::gigaamRealtime, false},
        {T::gigaamMultilingualCompact, false}, {T::gigaamMultilingualFlagship, false},
        {T::canary180mFlash, false},
    };
    ASSERT_EQ(families.size(), enumValues<SttEngineType>().size()) << "every type has a row";
    for (const auto& [type, whisper] : families) {
        SCOPED_TRACE(enumName(type).toStdString());
        // The result is an optional, and an empty one does not equal false, so a type without a
        // family fails here even in a non-whisper row.
        EXPECT_EQ(SttEngineRegistry::isWhisperFamily(type), whisper);
        const AudioEngineConfig c = SegmentationPolicy::forEngineType(type).audioConfig;
        EXPECT_DOUBLE_EQ(c.vadThreshold, whisper ? 0.45 : 0.5);
        EXPECT_EQ(c.softPauseMs, whisper ? 600 : 384);
        EXPECT_EQ(c.hardPauseMs, whisper ? 3200 : 1500);
        EXPECT_EQ(c.greedyThresholdMs, 800);
        EXPECT_EQ(c.wholeUtterance, whisper);
        EXPECT_EQ(c.pauseChunkMs, whisper ? 64 : 0);
        EXPECT_TRUE(c.denoiseEnabled);
        EXPECT_TRUE(c.useGpu);
        EXPECT_FALSE(c.deviceId.has_value());
        EXPECT_EQ(c.captureSource, CaptureSource::mic);
    }
    // An unknown type has no family, yet the policy still answers, with the non-whisper soft
    // pause.
    EXPECT_FALSE(SttEngineRegistry::isWhisperFamily(static_cast<SttEngineType>(99)).has_value());
    EXPECT_EQ(SegmentationPolicy::forEngineType(static_cast<SttEngineType>(99)).audioConfig.softPauseMs, 384);
}

}  // namespace
