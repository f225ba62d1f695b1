// The error analysis on real speech: whisper tiny.en (a bundled model on the
// real libheron; its errors are what is counted) decodes the five LibriVox recordings of
// pocketsphinx-testdata; for each, the analysis counts every edit of the
// metrics' alignment, and as many as sclite (Debian's sctk) counts on the
// same normalised words. sclite weighs its edits differently, so only the
// totals are compared.
#include "HeronTestAudio.h"
#include "ScliteScores.h"
#include "audio/AudioChunk.h"
#include "benchmark/ErrorAnalyzer.h"
#include "benchmark/MetricsNormalization.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "stt/WhisperAdapter.h"
#include "support/TestSupport.h"
#include "support/TranscriptSeams.h"

#include <gtest/gtest.h>
#include <iostream>

using namespace varnel;

namespace {

// One clip as one utterance, decoded once when its final chunk comes.
QString decode(WhisperBindings& bindings, const std::vector<float>& pcm) {
    EngineConfig config;
    config.modelPath = QString::fromStdString(heron::test::modelPath("ggml-tiny.en.bin"));
    config.tuning = {{QStringLiteral("medium_threshold"), 480000},
                     {QStringLiteral("long_threshold"), 480000},
                     {QStringLiteral("max_aggregation_s"), 30},
                     {QStringLiteral("n_threads"), 4}};
    config = EngineConfig::withInterfaceLanguage(config, QStringLiteral("en"));
    WhisperAdapter engine(std::shared_ptr<WhisperBindings>(&bindings, [](auto*) {}), nullptr, SttEngineType::whisper);
    QStringList texts;
    QObject::connect(&engine, &SttEngine::finalResults, [&](const FinalResult& r) {
        if (!r.text.trimmed().isEmpty()) texts << r.text.trimmed();
    });
    awaitFuture(engine.init(config), 600000);
    engine.startStream();
    for (std::size_t i = 0; i < pcm.size(); i += 480) {
        AudioChunk c;
        const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
        c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
        c.frameCount = int(n / 160);
        c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
        c.isFinal = i + n >= pcm.size();
        engine.pushAudio(c);
    }
    awaitFuture(engine.endStream(), 600000);
    awaitFuture(engine.dispose());
    return texts.join(u' ');
}

}  // namespace

TEST(ErrorAnalysisSpeechTest, TotalsOfWhisperOnLibrivoxAgreeWithTheMetricsAndSclite) {
    QString error;
    const QList<test::LibrivoxClip> clips = test::librivoxClips(&error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    test::UserDirsSandbox sandbox;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(sandbox.path(QStringLiteral("runtime")), test::buildDir() + QStringLiteral("/assets/")));
    WhisperBindings bindings(loader);

    QList<QPair<QString, QString>> normalised;
    QList<int> totals;
    for (int i = 0; i < clips.size(); ++i) {
        const std::vector<float> pcm = heron::test::readWav16k(clips[i].wav.toStdString());
        ASSERT_FALSE(pcm.empty()) << clips[i].wav.toStdString();
        const QString text = decode(bindings, pcm);
        const TranscriptMetrics m = TranscriptMetrics::compute(clips[i].reference, text);
        const ErrorAnalysis a = ErrorAnalyzer::analyze(m);
        std::cout << "[error-analysis] clip " << i + 1 << ": \"" << text.toStdString() << "\" " << m.toString().toStdString()
                  << " | " << a.summary().toStdString() << std::endl;
        EXPECT_EQ(a.total(), m.substitutions + m.deletions + m.insertions) << i + 1;
        totals << a.total();
        normalised.append({normalizeForMetrics(clips[i].reference), normalizeForMetrics(text)});
    }
    const QList<test::ScliteScores> scores = test::scliteScores(normalised, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    for (int i = 0; i < clips.size(); ++i) EXPECT_EQ(totals[i], scores[i].edits()) << "clip " << i + 1;
}
