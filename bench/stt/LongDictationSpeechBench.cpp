// A long toggle dictation of real sentences (not a test): everyday
// sentences said one after another with pauses of 0.3 to 1.5 s (espeak-ng's
// English in three voices, or RHVoice's Russian in two), about five minutes
// in all, fed at the pace of speech in 30 ms chunks to the realtime whisper
// engine with the base model on this thread, as its worker runs it. It
// prints the word error rate against the same sentences decoded one by one,
// the words lost or doubled at seams, the sentences missing, the processor
// time the dictation took per second of speech (cores busy), the worst lag
// of the decodes behind the speech once the long session took over, and the
// stop's time from the end of the audio to the final text.
//
//   build/bench/stt/stt_long_dictation_speech_bench [en|ru] [seconds]

#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "stt/LongContinuousStrategy.h"
#include "stt/RealtimeWhisper.h"
#include "stt/WhisperStrategies.h"
#include "support/DictationSentences.h"
#include "support/RussianSpeech.h"
#include "support/TranscriptSeams.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>

using namespace varnel;
using namespace Qt::StringLiterals;

namespace {

double processorSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

EngineConfig baseModel(const QString& language) {
    EngineConfig c;
    c.modelPath = QStringLiteral(VARNEL_BENCH_ASSETS "models/ggml-base.bin");
    c.language = language;
    c.tuning = {{u"n_threads"_s, 4}, {u"threads_follow_load"_s, true}};
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString language = argc > 1 ? QString::fromLatin1(argv[1]) : u"en"_s;
    const int seconds = argc > 2 ? std::max(20, atoi(argv[2])) : 300;
    const bool ru = language == u"ru"_s;
    QTemporaryDir dir;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(dir.filePath(u"runtime"_s), QStringLiteral(VARNEL_BENCH_ASSETS)));
    auto bindings = std::make_shared<WhisperBindings>(loader);

    // The sentences in turn, each voice in turn, until the length asked for.
    const char* const enVoices[] = {"en-us", "en-gb", "en-us+f3"};
    const char* const ruVoices[] = {"aleksandr", "irina"};
    const double pauses[] = {0.3, 0.8, 1.5, 0.5, 1.1};
    const QStringList sentences = test::dictationSentences(language);
    QStringList said;
    QList<std::vector<float>> clips;
    std::vector<float> stream;
    for (int i = 0; stream.size() < std::size_t(seconds) * 16000; ++i) {
        const int round = i / int(sentences.size());
        const QString text = sentences[i % sentences.size()];
        const QString wav = dir.filePath(u"s"_s + QString::number(i) + u".wav"_s);
        if (round == 0 || (ru ? round < 2 : round < 3)) {
            QString error;
            const bool ok = ru ? test::renderRussianSpeech(text, QString::fromLatin1(ruVoices[round % 2]), wav, 0, 0, &error)
                               : heron::test::synthesize(text.toStdString(), enVoices[round % 3], wav.toStdString());
            if (!ok) {
                std::fprintf(stderr, "cannot say \"%s\": %s\n", text.toUtf8().constData(), error.toUtf8().constData());
                return 1;
            }
            clips << heron::test::readWav16k(wav.toStdString());
        } else {
            clips << clips[i - int(sentences.size()) * (ru ? 2 : 3)];
        }
        said << text;
        stream.insert(stream.end(), clips.last().begin(), clips.last().end());
        stream.insert(stream.end(), std::size_t(pauses[i % 5] * 16000), 0.0f);
    }
    const double speechSeconds = double(stream.size()) / 16000;

    // The bound's base: each sentence decoded alone, as a short dictation.
    QStringList oneByOne;
    {
        RealtimeWhisper engine(bindings);
        awaitFuture(engine.init(baseModel(language)), 600000);
        for (const std::vector<float>& pcm : clips) oneByOne << engine.decodeText(pcm).value_or(QString());
        awaitFuture(engine.dispose(), 600000);
    }

    auto logger = FileLogger::openPath(dir.filePath(u"debug.log"_s));
    RealtimeWhisper engine(bindings, std::nullopt, dir.filePath(u"sessions"_s), logger, nullptr,
                           RealtimeWhisper::TermSource(), SttEngineType::realtimeWhisper, nullptr,
                           WhisperStrategies::maker());
    awaitFuture(engine.init(baseModel(language)), 600000);
    QStringList finals;
    QObject::connect(&engine, &SttEngine::finalResults, [&](const FinalResult& f) {
        if (!f.text.trimmed().isEmpty()) finals << f.text.trimmed();
    });
    engine.startStream();
    const double cpuBefore = processorSeconds();
    QElapsedTimer pace;
    pace.start();
    qint64 worstLagMs = 0;
    bool caughtUp = false;
    for (std::size_t i = 0; i < stream.size(); i += 480) {
        AudioChunk c;
        const std::size_t n = std::min<std::size_t>(480, stream.size() - i);
        c.samples = QList<float>(stream.begin() + std::ptrdiff_t(i), stream.begin() + std::ptrdiff_t(i + n));
        c.frameCount = int(n / 160);
        c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
        c.metrics.isSilent = false;
        c.vadConfidence = 0.9;
        engine.pushAudio(c);
        // The lag once the long session caught up with the 15 s the short
        // road handed over (those wait for its first decode, by design).
        if (auto* strategy = qobject_cast<LongContinuousStrategy*>(engine.strategy())) {
            const qint64 lag = strategy->backlogMs();
            caughtUp = caughtUp || (strategy->session() && strategy->session()->decodeCount() > 0 &&
                                    lag <= LongContinuousStrategy::kBehindMs);
            if (caughtUp) worstLagMs = std::max(worstLagMs, lag);
        }
        const qint64 due = qint64(i + n) * 1000 / 16000;
        while (pace.elapsed() < due) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(due - pace.elapsed()));
            if (pace.elapsed() < due) QThread::msleep(1);
        }
    }
    QElapsedTimer stop;
    stop.start();
    awaitFuture(engine.endStream(), 600000);
    const qint64 stopMs = stop.elapsed();
    const double cpu = processorSeconds() - cpuBefore;
    awaitFuture(engine.dispose(), 600000);

    const QString reference = said.join(u' ');
    const QString text = finals.join(u' ');
    const double wer = TranscriptMetrics::compute(reference, text).wer;
    const double base = TranscriptMetrics::compute(reference, oneByOne.join(u' ')).wer;
    const QStringList seams = test::transcriptSeamFaults(reference, text);
    const QStringList missing = test::missingSentences(said, text);
    std::printf("long dictation, %s, %.1f s of %lld sentences, base model, %d processors\n", language.toUtf8().constData(),
                speechSeconds, qlonglong(said.size()), QThread::idealThreadCount());
    std::printf("WER %.3f (sentences one by one %.3f, %+.1f points)\n", wer, base, (wer - base) * 100);
    std::printf("seam faults %lld%s%s\n", qlonglong(seams.size()), seams.isEmpty() ? "" : ": ",
                seams.join(u"; "_s).toUtf8().constData());
    std::printf("sentences missing %lld%s%s\n", qlonglong(missing.size()), missing.isEmpty() ? "" : ": ",
                missing.join(u" | "_s).toUtf8().constData());
    std::printf("processor %.2f s per second of speech, i.e. cores busy (%.0f s in all)\n", cpu / speechSeconds, cpu);
    std::printf("worst lag behind the speech %lld ms (after the hand-over from the short road)\n", worstLagMs);
    std::printf("stop: end of audio to final text %lld ms\n", stopMs);
    if (qEnvironmentVariableIsSet("VARNEL_BENCH_TEXT")) std::printf("text: %s\n", text.toUtf8().constData());
    return 0;
}
