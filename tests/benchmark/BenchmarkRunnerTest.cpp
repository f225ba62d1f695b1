/*
 * Drives a benchmark run from WAV file to score and checks the error counts, the log lines and the
 * release of engine and audio. The rig writes a tone as the dataset file, ffmpeg decodes it, and a
 * scripted engine notes the chunks it is given and answers with texts set by the test, so a score
 * depends on the script and not on the sound. Engine and rig share one script, whose actions have
 * to be set before the run starts. The verdict and aggregate checks at the end use no audio: they
 * pass hand-made numbers to static functions of the runner.
 */
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/StreamingQualityProbe.h"
#include "core/Async.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "meetings/FfmpegRunner.h"
#include "support/FixedAppPaths.h"
#include "support/LogCapture.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

using Action = ScriptedSttEngineScript::Action;

// A 16 kHz mono 16-bit WAV of a quiet tone.
QByteArray wav(double seconds) {
    const qint32 samples = qint32(std::lround(seconds * 16000));
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    // The buffer starts uninitialised, which is fine as the loop writes each sample. A peak of
    // 3000 is far inside the 16-bit range, so nothing overflows.
    for (qint32 i = 0; i < samples; ++i) qToLittleEndian<qint16>(qint16(3000 * std::sin(i * 0.05)), pcm.data() + 2 * i);
    QByteArray h;
    auto u32 = [&h](quint32 v) { char b[4]; qToLittleEndian(v, b); h.append(b, 4); };
    auto u16 = [&h](quint16 v) { char b[2]; qToLittleEndian(v, b); h.append(b, 2); };
    // The sizes have to agree with the data: the RIFF size is the 36 header bytes after it plus
    // the PCM, and 32000 bytes a second is 16000 samples of 2 bytes.
    h += "RIFF"; u32(36 + pcm.size()); h += "WAVEfmt "; u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    h += "data"; u32(pcm.size());
    return h + pcm;
}

struct Push {
    qsizetype samples;
    qint64 atMs;
    bool isFinal;
    bool operator==(const Push&) const = default;
};

void PrintTo(const Push& p, std::ostream* os) { *os << "{" << p.samples << ", " << p.atMs << ", " << p.isFinal << "}"; }

// True for an empty array as well, so callers also check how many buffers there are or how long
// they are.
bool allZero(const QByteArray& bytes) {
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

// A runner over the real ffmpeg, scripted engines and a clock that moves
// 1 s at every reading.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<ScriptedSttEngineScript> script = std::make_shared<ScriptedSttEngineScript>();
    QList<Push> pushes;
    int enginesMade = 0;
    qint64 clock = 0;
    QVariantMap tuning;
    QList<QByteArray> wiped;
    std::shared_ptr<ScriptedSttEngine> engine;
    std::unique_ptr<BenchmarkRunner> runner;

    explicit Rig(BenchmarkRunner::Options options = {}) {
        script->onChunk = [this](ScriptedSttEngine&, const AudioChunk& c) {
            // One frame for each 160 samples, 10 ms at 16 kHz, and at least one: a chunk of 32000
            // samples has 200 frames.
            EXPECT_EQ(c.frameCount, std::max<qsizetype>(1, c.samples.size() / 160));
            EXPECT_EQ(c.vadConfidence, 1.0);
            EXPECT_FALSE(c.metrics.isSilent);
            pushes << Push{c.samples.size(), qint64(c.timestamp.count() / 1000), c.isFinal};
        };
        // Time moves only when it is read, so a measured duration counts the readings and not the
        // real speed of the machine.
        options.clock = [this] { return clock += 1000; };
        // A source given by the test is kept. This default one notes the tuning it receives and
        // finds a configuration for any type.
        if (!options.configSource)
            options.configSource = [this](SttEngineType, const QString&, const QVariantMap& t) {
                tuning = t;
                return std::optional<EngineConfig>(EngineConfig{});
            };
        options.onPcmWiped = [this](const QByteArray& pcm) { wiped << pcm; };
        auto engines = [this](SttEngineType type, const EngineConfig&) {
            ++enginesMade;
            engine = std::make_shared<ScriptedSttEngine>(type, script);
            return readyFuture(std::shared_ptr<SttEngine>(engine));
        };
        // Comes last because the options are handed over here, with the callbacks set above. These
        // hold this, so a rig must not be moved.
        runner = std::make_unique<BenchmarkRunner>(
            engines, dir.path(), [] { return std::make_shared<StreamingQualityProbe>(); },
            std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), dir.path() + u'/')), options);
    }

    DatasetEntry file(const QString& name, double seconds, const QString& ref = u"hello world"_s,
                      QStringList entities = {}) {
        DatasetEntry e;
        e.name = name;
        e.audioPath = dir.filePath(name);
        EXPECT_TRUE(writeFile(e.audioPath, wav(seconds)));
        e.refText = ref;
        e.entities = std::move(entities);
        return e;
    }
    BenchmarkRunResult run(const QList<DatasetEntry>& files, const OrderedJson& overrides = OrderedJson::object()) {
        return awaitFuture(runner->run(overrides, u"t"_s, SttEngineType::gigaamRnnt, files), 60000);
    }
    // Turns the exception of a run into its text. A run that succeeds gives a null string, which
    // then fails the caller's comparison.
    QString failure(const QList<DatasetEntry>& files, SttEngineType type = SttEngineType::gigaamRnnt) {
        try {
            awaitFuture(runner->run(OrderedJson::object(), u"t"_s, type, files), 60000);
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return {};
    }
};

// Both results are emitted before the finished future is returned, the partial first, as from an
// engine that streams.
Action finalOf(const QString& text) {
    return [text](ScriptedSttEngine* e) {
        e->emitPartial(ScriptedSttEngine::partialResult(text));
        e->emitFinal(ScriptedSttEngine::finalResult(text));
        return readyFuture();
    };
}

// All edits are substitutions and both texts have the same length, so the word error rate is edits
// / words. The wer field itself is not set: aggregate has to work from the counts.
FileBenchmarkResult counted(int edits, int words, qint64 latencyMs = 100) {
    FileBenchmarkResult r;
    r.substitutions = edits;
    r.refWords = words;
    r.hypWords = words;
    r.latencyMs = latencyMs;
    return r;
}

}  // namespace

TEST(BenchmarkRunnerTest, StreamsFilesInTwoSecondChunksAndScoresThem) {
    Rig rig;
    rig.script->actions[u"endStream"_s] = finalOf(u"hello world"_s);
    LogCapture log;
    const BenchmarkRunResult r = rig.run({rig.file(u"five.wav"_s, 5, u"hello world"_s, {u"world"_s}),
                                          rig.file(u"short.wav"_s, 0.4, u"hello there world"_s)});
    // Five seconds are 80000 samples: two chunks of 32000 and a rest of 16000. Times count from
    // the start of each file, so the second file begins at 0 again. The flag is set on the second
    // chunk as well as the third, so it does not single out the last one.
    EXPECT_EQ(rig.pushes, (QList<Push>{{32000, 0, false}, {32000, 2000, true}, {16000, 4000, true}, {6400, 0, true}}));
    ASSERT_EQ(r.files.size(), 2);
    EXPECT_EQ(r.engine, u"gigaamRnnt"_s);
    const FileBenchmarkResult& five = r.files[0];
    EXPECT_EQ(five.hypothesis, u"hello world"_s);
    EXPECT_EQ(five.wer, 0);
    // The stopwatch read twice a file: 1 s over 5 s.
    EXPECT_EQ(five.latencyMs, 1000);
    EXPECT_DOUBLE_EQ(five.rtf, 0.2);
    ASSERT_TRUE(five.snapshot);
    EXPECT_EQ(five.snapshot->finalCount, 1);
    ASSERT_TRUE(five.entityAccuracy);
    EXPECT_EQ(five.entityAccuracy->recalled, 1);
    const FileBenchmarkResult& brief = r.files[1];
    EXPECT_EQ(brief.rtf, 0);  // 0.4 s is 0 whole seconds
    // The engine gave "hello world" for "hello there world": one word deleted out of three. In
    // characters it is "there" and a space, 6 of 17, the cer of 0.3529 below.
    EXPECT_EQ(brief.deletions, 1);
    EXPECT_EQ(brief.drops, 1);
    EXPECT_DOUBLE_EQ(brief.mer, 1.0 / 3);
    EXPECT_EQ(fromStd(brief.toJson().dump()),
              uR"({"audio":"short.wav","wer":0.3333,"raw_wer":0.3333,"cer":0.3529,"mer":0.3333,"rtf":0.0,"latency_ms":1000,"drops":1,"hallucinations":0,"substitutions":0,"deletions":1,"insertions":0,"ref_words":3,"hyp_words":2,"error_categories":{"foreignWords":1}})"_s);
    EXPECT_EQ(rig.script->journal->count(u"dispose"_s), 1);
    for (const QByteArray& pcm : rig.wiped) EXPECT_TRUE(allZero(pcm));
    // One buffer for each file. Without this count the loop above would also pass if no buffer had
    // been reported.
    EXPECT_EQ(rig.wiped.size(), 2);
    EXPECT_TRUE(log.hasLine(u"[BenchmarkRunner] Запуск: engine=gigaamRnnt, dataset=t, files=2, override="_s));
    EXPECT_TRUE(log.hasLine(u"[BenchmarkRunner] Инициализация gigaamRnnt..."_s));
    EXPECT_TRUE(log.hasLine(u"[BenchmarkRunner] [2/2] short.wav (clean)"_s));
    EXPECT_TRUE(log.hasLine(u"[BenchmarkRunner]   WER=0.0% CER=0.0% RTF=0.20 latency=1000ms"_s));
    EXPECT_TRUE(log.hasLine(u"[runner] five.wav wer=0.0% raw=0.0% entity=100.0% (1/1)"_s));
    EXPECT_TRUE(log.hasLine(u"[BenchmarkRunner] Освобождаю "_s + rig.engine->name() + u"..."_s));
    // WER is pooled over the words of both files: 0 of 2 and 1 of 3 give 1 of 5. The 5 s fit a
    // clock read once at the start, twice for each file and once at the end: six readings, five
    // steps.
    EXPECT_TRUE(log.hasLine(u"[BenchmarkRunner] Итого: WER=20.0% score="_s + formatFixed(r.aggregate.score, 3) +
                            u" verdict=FAIL за 5с"_s));
}

TEST(BenchmarkRunnerTest, StreamTroubleAndFailures) {
    {
        // The engine's results close under the file: printed, the run goes on.
        Rig rig;
        // The final goes out before the engine is disposed, so the text has to survive the closing
        // of the result stream.
        rig.script->actions[u"endStream"_s] = [](ScriptedSttEngine* e) {
            e->emitFinal(ScriptedSttEngine::finalResult(u"hello"_s));
            (void)e->dispose();
            return readyFuture();
        };
        LogCapture log;
        const BenchmarkRunResult r = rig.run({rig.file(u"a.wav"_s, 1)});
        EXPECT_EQ(r.files[0].hypothesis, u"hello"_s);
        EXPECT_TRUE(log.has(u"[benchmark_runner] finalResults error: "_s));
    }
    {
        // endStream hangs: abandoned at the limit, with the finals so far.
        BenchmarkRunner::Options options;
        options.endStreamTimeoutMs = 200;
        Rig rig(options);
        // One second of audio is a single chunk, so the final is emitted once. A longer file would
        // repeat "hello" and break the comparison below.
        rig.script->actions[u"pushAudio"_s] = finalOf(u"hello"_s);
        rig.script->actions[u"endStream"_s] = ScriptedSttEngine::never();
        const BenchmarkRunResult r = rig.run({rig.file(u"a.wav"_s, 1)});
        EXPECT_EQ(r.files[0].hypothesis, u"hello"_s);
        EXPECT_EQ(rig.script->journal->count(u"dispose"_s), 1);
    }
    {
        // An endStream abandoned at the limit that ends later: its final
        // stays out of the next file.
        BenchmarkRunner::Options options;
        options.endStreamTimeoutMs = 100;
        Rig rig(options);
        int ends = 0;
        // The first call ends after 1000 ms, ten times the limit, when the runner has gone on.
        // Passing e as the context runs the continuation in the engine's thread and drops it if
        // the engine is destroyed first. The second call answers at once.
        rig.script->actions[u"endStream"_s] = [&ends](ScriptedSttEngine* e) -> QFuture<void> {
            if (ends++ > 0) return finalOf(u"second"_s)(e);
            return delayMs(1000).then(e, [e] { e->emitFinal(ScriptedSttEngine::finalResult(u"late"_s)); });
        };
        const BenchmarkRunResult r = rig.run({rig.file(u"a.wav"_s, 1), rig.file(u"b.wav"_s, 1)});
        EXPECT_EQ(r.files[0].hypothesis, QString());
        EXPECT_EQ(r.files[1].hypothesis, u"second"_s);
    }
    {
        // A failing file: the release line, the engine disposed, the PCM zeroed.
        Rig rig;
        rig.script->actions[u"endStream"_s] = ScriptedSttEngine::failing(u"decoder broke"_s);
        LogCapture log;
        EXPECT_TRUE(rig.failure({rig.file(u"a.wav"_s, 1), rig.file(u"b.wav"_s, 1)}).contains(u"decoder broke"_s));
        EXPECT_TRUE(log.has(u"[BenchmarkRunner] Освобождаю "_s));
        // The error ends the run at the first file; the second one is never started.
        EXPECT_FALSE(log.has(u"[2/2]"_s));
        EXPECT_EQ(rig.script->journal->count(u"dispose"_s), 1);
        ASSERT_EQ(rig.wiped.size(), 1);
        // One second is 16000 samples of 2 bytes. The length has to be checked because an empty
        // buffer would count as zeroed.
        EXPECT_EQ(rig.wiped[0].size(), 32000);
        EXPECT_TRUE(allZero(rig.wiped[0]));
    }
    {
        Rig rig;
        LogCapture log;
        // The empty dataset is refused after the start line is logged but before an engine is
        // made.
        EXPECT_EQ(rig.failure({}), u"Dataset пуст — нечего бенчмаркить"_s);
        EXPECT_EQ(rig.enginesMade, 0);
        EXPECT_TRUE(log.hasLine(u"[BenchmarkRunner] Запуск: engine=gigaamRnnt, dataset=t, files=0, override="_s));
    }
    {
        // The program's configuration lookup, with no models installed.
        UserDirsSandbox home;
        BenchmarkRunner::Options options;
        options.configSource = [](SttEngineType type, const QString& folder, const QVariantMap& tuning) {
            return EngineConfig::forType(type, folder, tuning);
        };
        Rig rig(options);
        EXPECT_EQ(rig.failure({rig.file(u"a.wav"_s, 1)}, SttEngineType::gigaamRnnt),
                  u"Конфигурация для gigaamRnnt недоступна. Проверьте модели в ~/.local/share/varnel/models/stt/"_s);
        EXPECT_EQ(rig.enginesMade, 0);
    }
}

// The run is for gigaamRnnt, so "whisper" is left out of the tuning. Its own section gives
// beam_size 2 and long_threshold 8, then audio_engine replaces the 2 with 5. The token_stabilizer
// value is a number, not an object, and adds nothing. The log still names all four keys, in the
// order given.
TEST(BenchmarkRunnerTest, OverridesMergeOnlyTheTypesComponents) {
    Rig rig;
    const OrderedJson overrides = OrderedJson::parse(
        R"({"gigaam_rnnt": {"beam_size": 2, "long_threshold": 8}, "whisper": {"beam_size": 9},
            "audio_engine": {"beam_size": 5}, "token_stabilizer": 3})");
    LogCapture log;
    rig.run({rig.file(u"a.wav"_s, 1)}, overrides);
    EXPECT_EQ(rig.tuning, (QVariantMap{{u"beam_size"_s, 5}, {u"long_threshold"_s, 8}}));
    EXPECT_TRUE(log.has(u"override=gigaam_rnnt,whisper,audio_engine,token_stabilizer"_s));
}

TEST(BenchmarkRunnerTest, AggregateAndSlaVerdicts) {
    struct Sla {
        const char* name;
        double wer, latency;
        QString werVerdict, latencyVerdict;
    };
    // A limit belongs to the better side: 0.12 and 250 still pass, and 500 still warns. NaN is
    // neither below nor equal to any limit, so it has to end as FAIL and not slip through as a
    // pass.
    for (const Sla& c : {Sla{"at the pass line", 0.12, 250, u"PASS"_s, u"PASS"_s},
                         Sla{"just above the warn line", 0.2000001, 500, u"FAIL"_s, u"WARN"_s},
                         Sla{"not a number", std::nan(""), std::nan(""), u"FAIL"_s, u"FAIL"_s}}) {
        SCOPED_TRACE(c.name);
        // Only WER and latency vary. The order of the list is fixed, with WER first and latency
        // fourth, and the checks go by position.
        const auto v = BenchmarkRunner::slaVerdicts(c.wer, 0, 0, c.latency, 0, 0);
        ASSERT_EQ(v.size(), 6);
        EXPECT_EQ(v[0], std::pair(u"wer"_s, c.werVerdict));
        EXPECT_EQ(v[3], std::pair(u"latency"_s, c.latencyVerdict));
        EXPECT_EQ(v[5].first, u"hallucinations"_s);
    }

    LogCapture log;
    // (1 of 10) and (1 of 2) pool to 2/12, not the mean of 0.1 and 0.5.
    const BenchmarkAggregate a = BenchmarkRunner::aggregate({counted(1, 10, 100), counted(1, 2, 300)});
    EXPECT_DOUBLE_EQ(a.wer, 2.0 / 12);
    EXPECT_EQ(a.avgLatencyMs, 200);
    EXPECT_EQ(a.verdict, u"WARN"_s);  // WER warns, the rest pass
    EXPECT_FALSE(a.entityAccuracy);
    EXPECT_FALSE(a.streamingQuality);
    EXPECT_TRUE(log.has(u"[BenchmarkRunner] WARN: streaming snapshot coverage = 0"_s));
    EXPECT_TRUE(log.has(u"(legacy)"_s));
    // WER counts half, and 200 ms enters as 0.2 with weight 0.15: 0.0833 + 0.03 = 0.1133. The
    // other parts are 0 here.
    EXPECT_NEAR(a.score, 0.5 * 2.0 / 12 + 0.15 * 0.2, 1e-12);
    EXPECT_EQ(fromStd(a.toJson().dump()),
              uR"({"wer":0.1667,"raw_wer":0.0,"cer":0.0,"rtf":0.0,"avg_latency_ms":200,"total_drops":0,"total_hallucinations":0,"drop_rate":0.0,"hallucination_rate":0.0,"score":0.1133,"verdict":"WARN"})"_s);

    // With the two files of 100 ms below, the mean latency is 1100 / 3, about 367 ms: over 250 and
    // under 500, so it warns. The worst verdict decides for the whole.
    FileBenchmarkResult slow = counted(0, 10, 900);
    slow.hallucinations = 3;  // 3 of 30 words: FAIL, the rest pass or warn
    StreamingQualitySnapshot s1, s2;
    s1.durationMs = 1000; s1.finalCount = 1; s1.partialCount = 1; s1.wordDropRate = 0.1; s1.ttftP95Ms = 100;
    s2.durationMs = 3000; s2.finalCount = 2; s2.partialCount = 3; s2.wordDropRate = 0.5; s2.ttftP95Ms = 500;
    slow.snapshot = s1;
    FileBenchmarkResult covered = counted(0, 10);
    covered.snapshot = s2;
    EntityAccuracy e;
    e.total = 2; e.recalled = 1; e.accuracy = 0.5; e.missed = {u"МРТ"_s};
    covered.entityAccuracy = e;
    FileBenchmarkResult uncovered = counted(0, 10);
    uncovered.snapshot = StreamingQualitySnapshot();  // no finals: not counted
    const BenchmarkAggregate b = BenchmarkRunner::aggregate({slow, covered, uncovered});
    EXPECT_EQ(b.verdict, u"FAIL"_s);
    EXPECT_EQ(b.sla[3].second, u"WARN"_s);
    ASSERT_TRUE(b.streamingQuality);
    EXPECT_EQ(b.streamingQuality->sessionId, u"benchmark-aggregate"_s);
    EXPECT_EQ(b.streamingQuality->durationMs, 4000);
    // Weighted by duration: (100 + 1500) / 4000 = 0.4, where a plain mean would give 0.3.
    EXPECT_DOUBLE_EQ(b.streamingQuality->wordDropRate, (0.1 * 1000 + 0.5 * 3000) / 4000);
    // Weighted by the partials, 1 and 3, not by the finals, 1 and 2: 1600 / 4 = 400.
    EXPECT_DOUBLE_EQ(b.streamingQuality->ttftP95Ms, (100.0 * 1 + 500.0 * 3) / 4);
    EXPECT_EQ(b.streamingQuality->finalCount, 3);
    ASSERT_TRUE(b.entityAccuracy);
    EXPECT_EQ(b.entityAccuracy->missed, QStringList{u"МРТ"_s});
    EXPECT_TRUE(log.hasLine(u"[runner] aggregate entity_accuracy=50.0% (1/2)"_s));
    // The missed entities stay in the object and are not written to the JSON.
    EXPECT_TRUE(fromStd(b.toJson().dump()).endsWith(uR"("entity_accuracy":{"accuracy":0.5,"total":2,"recalled":1}})"_s));

    // No files give a verdict of their own and no SLA rows, so an empty run can't be taken for a
    // pass.
    const BenchmarkAggregate none = BenchmarkRunner::aggregate({});
    EXPECT_EQ(none.verdict, u"NO_DATA"_s);
    EXPECT_TRUE(none.sla.isEmpty());
}
