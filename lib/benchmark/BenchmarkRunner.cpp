/*
 * Measures a speech engine against a dataset: each file is decoded, pushed through the engine as a
 * stream, and its collected finals are scored against the reference text. run() creates one engine
 * and hands it to runFile() file by file; runFile() calls streamFile() for the transcript and
 * turns it into metrics, and aggregate() folds these into totals, verdicts and a score. The files
 * share the engine, so they run strictly one after another. An end of stream that timed out is
 * kept in abandonedEnd_ and waited for again before the next file. The coroutines hold a plain
 * pointer to the runner, which must outlive their futures.
 */
#include "benchmark/BenchmarkRunner.h"

#include "audio/AudioChunk.h"
#include "benchmark/EntityAccuracy.h"
#include "benchmark/ErrorAnalyzer.h"
#include "benchmark/StreamingQualityProbe.h"
#include "benchmark/SttOptimizer.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "meetings/FfmpegRunner.h"
#include "stt/IsolateSttEngine.h"
#include "stt/SttEngine.h"
#include "stt/SttEngineFactory.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnel {

namespace {

void runnerLine(const QString& line) { AppLog::debugPrint(line); }
QString runnerPercent(double rate) { return formatFixed(rate * 100, 1); }
// A zero denominator gives 0 instead of infinity or NaN, so a dataset without reference words ends
// up with rates of 0.
double runnerRatio(double a, double b) { return b == 0 ? 0.0 : a / b; }

// data() detaches a QByteArray that shares its bytes, and then only the new copy would be zeroed.
// The buffer must therefore have a single owner when it gets here.
void wipeRunnerPcm(QByteArray& pcm) {
    if (!pcm.isEmpty()) std::memset(pcm.data(), 0, size_t(pcm.size()));
}

// Cuts chunk number index out of 16-bit PCM and scales it to floats: 16384 becomes 0.5 and -32768
// becomes -1.0. The last chunk may be shorter, and an odd trailing byte is dropped by the division
// by 2. index must be below count, or the byte count turns negative.
AudioChunk benchmarkChunk(const QByteArray& pcm, qsizetype index, qsizetype count) {
    const qsizetype from = index * BenchmarkRunner::kChunkBytes;
    const qsizetype bytes = std::min(BenchmarkRunner::kChunkBytes, pcm.size() - from);
    const qsizetype n = bytes / 2;
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData() + from);
    AudioChunk chunk;
    chunk.samples.resize(n);
    for (qsizetype i = 0; i < n; ++i) chunk.samples[i] = float(s[i]) / 32768.0f;
    // One frame per 160 samples, at least 1: 32000 samples give 200 frames, 100 samples still give
    // 1.
    chunk.frameCount = int(std::max<qsizetype>(1, n / 160));
    // Positions assume chunks two seconds apart, so chunk 3 is stamped 6 s. A different chunk size
    // needs a different step here.
    chunk.timestamp = std::chrono::microseconds(index * 2'000'000);
    // The confidence and the metrics are constants, not measured from the samples, so a silent
    // passage is also presented to the engine as speech.
    chunk.vadConfidence = 1.0;
    chunk.metrics.rms = 0.1;
    chunk.metrics.peak = 0.5;
    chunk.metrics.db = -20;
    chunk.metrics.snr = 20;
    chunk.metrics.clippingRatio = 0;
    chunk.metrics.isSilent = false;
    chunk.metrics.speechRate = 0.5;
    // Every second chunk closes a segment, and so does the last one: of five chunks, numbers 1, 3
    // and 4 are final.
    chunk.isFinal = index % 2 == 1 || index == count - 1;
    chunk.hasGap = false;
    chunk.source = CaptureSource::mic;
    return chunk;
}

QString slaVerdict(double value, double pass, double warn) {
    if (value <= pass) return QStringLiteral("PASS");
    if (value <= warn) return QStringLiteral("WARN");
    return QStringLiteral("FAIL");  // also not a number
}

}  // namespace

// The state of one file's stream: the listener, the collected finals and
// the PCM that is zeroed however the stream ends.
struct BenchmarkRunner::Stream {
    std::shared_ptr<SttEngine> engine;
    std::shared_ptr<StreamingQualityProbe> probe;
    // Context object of the connections: destroying it disconnects them all at once, while the
    // engine lives on for the next file.
    std::unique_ptr<QObject> listener;
    QStringList finals;
    QByteArray pcm;
    bool ending = false;

    // The handlers capture this, so the listener has to be gone before the Stream is. streamFile()
    // resets it as the first step of its cleanup.
    void listen() {
        listener = std::make_unique<QObject>();
        QObject::connect(engine.get(), &SttEngine::finalResults, listener.get(), [this](const FinalResult& f) {
            // The probe sees each final as it arrived, blank ones too; only text that is not empty
            // after trimming enters the transcript.
            if (probe) probe->recordFinal(f);
            const QString text = f.text.trimmed();
            if (!text.isEmpty()) finals << text;
        });
        // Partials feed the probe alone and never reach the transcript.
        QObject::connect(engine.get(), &SttEngine::partialResults, listener.get(), [this](const PartialResult& p) {
            if (probe) probe->recordPartial(p);
        });
        QObject::connect(engine.get(), &SttEngine::resultsClosed, listener.get(), [] {
            // The engine's result stream ended under a file: its finals stop.
            runnerLine(QStringLiteral("[benchmark_runner] finalResults error: the engine closed its results\n"));
        });
    }
};

BenchmarkRunner::BenchmarkRunner(EngineSource engines, QString libraryFolder, ProbeFactory probes,
                                 std::shared_ptr<FfmpegRunner> ffmpeg)
    : BenchmarkRunner(std::move(engines), std::move(libraryFolder), std::move(probes), std::move(ffmpeg), Options()) {}

BenchmarkRunner::BenchmarkRunner(EngineSource engines, QString libraryFolder, ProbeFactory probes,
                                 std::shared_ptr<FfmpegRunner> ffmpeg, Options options)
    : engines_(std::move(engines)),
      libraryFolder_(std::move(libraryFolder)),
      probes_(std::move(probes)),
      ffmpeg_(std::move(ffmpeg)),
      options_(std::move(options)) {
    // The default clock counts milliseconds from construction. The timer sits behind a shared_ptr
    // because std::function needs a copyable callable, and copies must read the same timer.
    if (!options_.clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        options_.clock = [timer] { return timer->elapsed(); };
    }
    if (!options_.configSource) {
        // The model id is copied into the lambda, so the default source does not refer back to the
        // runner.
        options_.configSource = [model = options_.whisperModelId](SttEngineType type, const QString& folder,
                                                                  const QVariantMap& tuning) {
            return EngineConfig::forType(type, folder, tuning, std::nullopt, model);
        };
    }
}

// The returned source yields an engine only once init() has succeeded; a failed init() skips the
// continuation and becomes the failure of the future. The capture keeps the engine alive until
// then.
BenchmarkRunner::EngineSource BenchmarkRunner::isolatedEngines(QString libraryFolder,
                                                              std::optional<QString> whisperModelId) {
    return [libraryFolder, whisperModelId](SttEngineType type, const EngineConfig& config) {
        auto engine = std::make_shared<IsolateSttEngine>(type, libraryFolder, whisperModelId);
        return engine->init(config).then(QtFuture::Launch::Sync, [engine] { return std::shared_ptr<SttEngine>(engine); });
    };
}

qint64 BenchmarkRunner::now() const { return options_.clock(); }

// Flattens {"component": {"parameter": value}} into one parameter map, keeping only components in
// the pipeline of this engine type. Component names are lost, so when two components share a
// parameter name, the one visited later wins. Nulls, arrays and nested objects are skipped without
// an error.
QVariantMap BenchmarkRunner::mergedOverrides(const OrderedJson& overrides, SttEngineType type) {
    const QStringList components = SttEngineFactory::pipelineComponents(type);
    QVariantMap merged;
    if (!overrides.is_object()) return merged;
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (!components.contains(fromStd(it.key())) || !it.value().is_object()) continue;
        for (auto p = it.value().begin(); p != it.value().end(); ++p) {
            const OrderedJson& v = p.value();
            QVariant value;
            // Integers are tested first because is_number() is true for them as well, and they
            // would become doubles.
            if (v.is_number_integer()) value = qlonglong(v.get<qint64>());
            else if (v.is_number()) value = v.get<double>();
            else if (v.is_boolean()) value = v.get<bool>();
            else if (v.is_string()) value = fromStd(v.get<std::string>());
            else continue;
            merged.insert(fromStd(p.key()), value);
        }
    }
    return merged;
}

// Streams one file and returns its transcript. The coroutine works on a raw Stream pointer; the
// continuation below owns the Stream and so keeps it alive until the coroutine has finished,
// whether with a result or an exception.
QFuture<FileTranscriptionResult> BenchmarkRunner::streamFile(std::shared_ptr<SttEngine> engine, const QString& audioPath,
                                                             std::shared_ptr<StreamingQualityProbe> probe) {
    auto stream = std::make_shared<Stream>();
    stream->engine = std::move(engine);
    stream->probe = std::move(probe);
    // The lambda captures nothing on purpose: parameters are copied into the coroutine frame,
    // while captures would live in the closure, which is gone after the first suspension.
    auto body = [](BenchmarkRunner* self, Stream* s, QString path) -> CoResult<FileTranscriptionResult> {
        QFuture<QByteArray> decoding = self->ffmpeg_->decodeToBuffer(path);
        co_await QFuture<void>(decoding);
        // takeResult() moves the bytes out of the future, which leaves the Stream to hold and
        // later wipe them.
        s->pcm = decoding.takeResult();
        // Connect before starting, or results sent early would be lost. The audio start is marked
        // right before the first push, so decoding time stays out of the probe's timing.
        s->listen();
        s->engine->startStream();
        if (s->probe) s->probe->markAudioStart();
        // Rounds up, so one byte more than a full chunk makes two chunks. Empty PCM makes none,
        // and the stream is started and ended without audio.
        const qsizetype count = (s->pcm.size() + kChunkBytes - 1) / kChunkBytes;
        for (qsizetype c = 0; c < count; ++c) {
            AudioChunk chunk = benchmarkChunk(s->pcm, c, count);
            const bool final = chunk.isFinal;
            s->engine->pushAudio(chunk);
            // These floats are a second copy of the audio, which the wipe of the PCM buffer does
            // not reach.
            std::fill(chunk.samples.begin(), chunk.samples.end(), 0.0f);
            // Suspending after each final chunk lets the event loop run between segments instead
            // of pushing the whole file in one go.
            if (final) {
                QFuture<void> yielded = delayMs(0);
                co_await yielded;
            }
        }
        QFuture<void> ending = s->engine->endStream();
        try {
            QFuture<void> ended = withTimeout(ending, self->options_.endStreamTimeoutMs);
            // A slow end of stream does not fail the file: the finals collected so far count, and
            // the pending future is left for runFile() to wait on before it reuses the engine.
            // Other errors do fail the file.
            co_await ended;
        } catch (const TimeoutError&) {
            self->abandonedEnd_ = ending;
        }
        // The listener is still connected during this wait, so finals that arrive after the end of
        // the stream are included.
        QFuture<void> late = delayMs(self->options_.lateFinalsMs);
        co_await late;
        FileTranscriptionResult result;
        result.segments = s->finals;
        result.text = s->finals.join(u' ').trimmed();
        // Two bytes per sample at 16000 samples per second, rounded to whole seconds: 80000 bytes
        // are 2.5 s and give 3. Less than half a second gives 0, which runFile() has to handle
        // when it divides.
        result.durationSeconds = int(std::llround(double(s->pcm.size()) / 2 / 16000));
        result.filePath = path;
        result.fileName = QFileInfo(path).fileName();
        result.sourceKind = MediaKind::audio;
        co_return result;
    };
    QFuture<FileTranscriptionResult> done = body(this, stream.get(), audioPath);
    // Taking the future itself as parameter makes this run after a failure too, so the cleanup
    // happens either way. The listener goes first, so that no handler writes to the Stream any
    // more; then the PCM is zeroed and the outcome is passed on.
    return done.then(QtFuture::Launch::Sync, [this, stream](QFuture<FileTranscriptionResult> f) {
        stream->listener.reset();
        wipeRunnerPcm(stream->pcm);
        if (options_.onPcmWiped) options_.onPcmWiped(stream->pcm);
        return finishedFutureResult(f);
    });
}

QFuture<FileBenchmarkResult> BenchmarkRunner::runFile(std::shared_ptr<SttEngine> engine, const DatasetEntry& file) {
    auto body = [](BenchmarkRunner* self, std::shared_ptr<SttEngine> engine, DatasetEntry file) -> CoResult<FileBenchmarkResult> {
        // The member is cleared before the wait, so one overdue end is waited for at most once
        // more. This happens before the clock is read and does not add to this file's latency.
        if (self->abandonedEnd_) {
            QFuture<void> earlier = *self->abandonedEnd_;
            self->abandonedEnd_.reset();
            try {
                QFuture<void> settled = withTimeout(earlier, self->options_.endStreamTimeoutMs);
                co_await settled;
            } catch (...) {
                // Late or failed: that file's outcome stands as it was.
            }
        }
        const qint64 started = self->now();
        std::shared_ptr<StreamingQualityProbe> probe = self->probes_ ? self->probes_() : nullptr;
        if (probe) probe->beginSession(file.name);
        QFuture<FileTranscriptionResult> streaming = self->streamFile(engine, file.audioPath, probe);
        const FileTranscriptionResult transcript = co_await streaming;
        // The span covers the whole of streamFile(): decoding, the end of the stream and the fixed
        // wait for late finals. The real-time factor is derived from it and includes them as well.
        const qint64 latency = self->now() - started;
        std::optional<StreamingQualitySnapshot> snapshot;
        // If the session was already closed during the stream, its stored snapshot is used, as
        // there is nothing left to end.
        if (probe) snapshot = probe->hasOpenSession() ? probe->endSession() : probe->lastSnapshot();

        const TranscriptMetrics m = TranscriptMetrics::compute(file.refText, transcript.text);
        const ErrorAnalysis analysis = ErrorAnalyzer::analyze(m);
        FileBenchmarkResult r;
        r.audio = file.name;
        r.wer = m.wer;
        r.rawWer = m.rawWer;
        r.rawEdits = m.rawEdits;
        r.rawRefWords = m.rawRefWords;
        r.cer = m.cer;
        // Divides by the longer of the two texts, unlike WER: 3 edits with 10 reference and 12
        // recognized words give 3 / 12 = 0.25.
        r.mer = runnerRatio(m.substitutions + m.deletions + m.insertions, std::max(m.refWords, m.hypWords));
        r.latencyMs = latency;
        // Processing time over audio time: 3000 ms for 10 s of audio gives 0.3. Audio rounded down
        // to 0 s gives 0 instead of a division by zero.
        r.rtf = transcript.durationSeconds == 0 ? 0.0 : (double(latency) / 1000.0) / transcript.durationSeconds;
        r.drops = m.deletions;
        r.hallucinations = int(analysis.categories.at(ErrorCategory::added).size());
        r.substitutions = m.substitutions;
        r.deletions = m.deletions;
        r.insertions = m.insertions;
        r.refWords = m.refWords;
        r.hypWords = m.hypWords;
        // Categories without errors are left out, so an absent category means 0. at() relies on
        // the analysis having an entry for each category, even an empty one.
        for (ErrorCategory c : enumValues<ErrorCategory>()) {
            const int n = int(analysis.categories.at(c).size());
            if (n > 0) r.errorCategories << std::pair{c, n};
        }
        r.hypothesis = transcript.text;
        r.domain = file.domain;
        r.snapshot = snapshot;
        // Without listed entities the accuracy stays absent, which keeps the file out of the
        // pooled entity figures rather than counting it as 0 %.
        if (!file.entities.isEmpty()) {
            r.entityAccuracy = EntityAccuracy::compute(file.refText, transcript.text, file.entities);
            runnerLine(QStringLiteral("[runner] ") + file.name + QStringLiteral(" wer=") + m.werPercent() + QStringLiteral(" raw=") +
                m.rawWerPercent() + QStringLiteral(" entity=") + r.entityAccuracy->accuracyPercent() + QStringLiteral(" (") +
                QString::number(r.entityAccuracy->recalled) + u'/' + QString::number(r.entityAccuracy->total) + u')');
        }
        co_return r;
    };
    return body(this, std::move(engine), file);
}

// Runs the whole dataset on one engine. The checks for an empty dataset and an unavailable
// configuration come before the engine is created, so these failures leave nothing to dispose of.
// If any file fails, the remaining ones are skipped and the run fails without a partial result.
QFuture<BenchmarkRunResult> BenchmarkRunner::run(const OrderedJson& overrides, const QString& runName, SttEngineType type,
                                                 const QList<DatasetEntry>& files) {
    auto body = [](BenchmarkRunner* self, OrderedJson overrides, QString runName, SttEngineType type,
                   QList<DatasetEntry> files) -> CoResult<BenchmarkRunResult> {
        const qint64 started = self->now();
        const QString typeName = enumName(type);
        QStringList keys;
        if (overrides.is_object())
            for (auto it = overrides.begin(); it != overrides.end(); ++it) keys << fromStd(it.key());
        runnerLine(QStringLiteral("[BenchmarkRunner] Запуск: engine=") + typeName + QStringLiteral(", dataset=") + runName +
            QStringLiteral(", files=") + QString::number(files.size()) + QStringLiteral(", override=") + keys.join(u','));
        if (files.isEmpty()) throw ArgumentError(QStringLiteral("Dataset пуст — нечего бенчмаркить"));
        const QVariantMap tuning = mergedOverrides(overrides, type);
        const std::optional<EngineConfig> config = self->options_.configSource(type, self->libraryFolder_, tuning);
        if (!config)
            throw StateError(QStringLiteral("Конфигурация для ") + typeName +
                             QStringLiteral(" недоступна. Проверьте модели в ~/.local/share/varnel/models/stt/"));
        runnerLine(QStringLiteral("[BenchmarkRunner] Инициализация ") + typeName + QStringLiteral("..."));
        QFuture<std::shared_ptr<SttEngine>> creating = self->engines_(type, *config);
        // Outside the try block, since a failed creation leaves no engine to dispose of.
        std::shared_ptr<SttEngine> engine = co_await creating;

        BenchmarkRunResult result;
        result.engine = typeName;
        std::exception_ptr failure;
        try {
            for (qsizetype k = 0; k < files.size(); ++k) {
                const DatasetEntry& file = files.at(k);
                runnerLine(QStringLiteral("[BenchmarkRunner] [") + QString::number(k + 1) + u'/' + QString::number(files.size()) +
                    QStringLiteral("] ") + file.name + QStringLiteral(" (") + enumId(file.category) + u')');
                QFuture<FileBenchmarkResult> measuring = self->runFile(engine, file);
                const FileBenchmarkResult r = co_await measuring;
                result.files << r;
                runnerLine(QStringLiteral("[BenchmarkRunner]   WER=") + runnerPercent(r.wer) + QStringLiteral("% CER=") + runnerPercent(r.cer) +
                    QStringLiteral("% RTF=") + formatFixed(r.rtf, 2) + QStringLiteral(" latency=") +
                    QString::number(r.latencyMs) + QStringLiteral("ms"));
            }
        } catch (...) {
            // co_await is not allowed inside a catch handler, so the exception is stored, the
            // engine is disposed of below, and only then is it rethrown.
            failure = std::current_exception();
        }
        runnerLine(QStringLiteral("[BenchmarkRunner] Освобождаю ") + engine->name() + QStringLiteral("..."));
        QFuture<void> disposing = engine->dispose();
        try {
            co_await disposing;
        } catch (...) {
            // A failure of a file takes precedence; an error from dispose() is reported only when
            // the files went well.
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
        const qint64 elapsed = self->now() - started;
        result.aggregate = aggregate(result.files);
        runnerLine(QStringLiteral("[BenchmarkRunner] Итого: WER=") + runnerPercent(result.aggregate.wer) + QStringLiteral("% score=") +
            formatFixed(result.aggregate.score, 3) + QStringLiteral(" verdict=") + result.aggregate.verdict +
            QStringLiteral(" за ") + QString::number(elapsed / 1000) + QStringLiteral("с"));
        co_return result;
    };
    return body(this, overrides, runName, type, files);
}

// The rates are fractions, not percentages, and the latency is in milliseconds. A WER of 0.15, for
// example, gives WARN.
QList<std::pair<QString, QString>> BenchmarkRunner::slaVerdicts(double wer, double cer, double rtf, double latencyMs,
                                                                double dropRate, double hallucinationRate) {
    return {
        {QStringLiteral("wer"), slaVerdict(wer, 0.12, 0.20)},
        {QStringLiteral("cer"), slaVerdict(cer, 0.05, 0.10)},
        {QStringLiteral("rtf"), slaVerdict(rtf, 0.3, 0.5)},
        {QStringLiteral("latency"), slaVerdict(latencyMs, 250, 500)},
        {QStringLiteral("drops"), slaVerdict(dropRate, 0.03, 0.05)},
        {QStringLiteral("hallucinations"), slaVerdict(hallucinationRate, 0.01, 0.03)},
    };
}

// WER and the drop and hallucination rates are pooled over all reference words, so long files
// weigh more: 1 error in 10 words and 30 in 100 give 31 / 110 = 0.28, not the mean 0.20. CER,
// real-time factor and latency are plain means per file.
BenchmarkAggregate BenchmarkRunner::aggregate(const QList<FileBenchmarkResult>& results) {
    // Also guards the means below, which divide by the number of results.
    if (results.isEmpty()) return BenchmarkAggregate();
    double s = 0, d = 0, i = 0, n = 0, rawEdits = 0, rawRef = 0, drops = 0, halluc = 0, latency = 0, cer = 0, rtf = 0;
    int entityTotal = 0, entityRecalled = 0;
    QStringList missed, found;
    for (const FileBenchmarkResult& r : results) {
        s += r.substitutions;
        d += r.deletions;
        i += r.insertions;
        n += r.refWords;
        rawEdits += r.rawEdits;
        rawRef += r.rawRefWords;
        drops += r.drops;
        halluc += r.hallucinations;
        latency += double(r.latencyMs);
        cer += r.cer;
        rtf += r.rtf;
        if (r.entityAccuracy) {
            entityTotal += r.entityAccuracy->total;
            entityRecalled += r.entityAccuracy->recalled;
            missed << r.entityAccuracy->missed;
            found << r.entityAccuracy->found;
        }
    }
    const double count = double(results.size());
    BenchmarkAggregate a;
    a.wer = runnerRatio(s + d + i, n);
    a.rawWer = runnerRatio(rawEdits, rawRef);
    // Tells a true raw WER of 0 from one that has no reference words behind it.
    a.hasRawWer = rawRef > 0;
    a.cer = cer / count;
    a.rtf = rtf / count;
    a.avgLatencyMs = latency / count;
    a.totalDrops = int(drops);
    a.totalHallucinations = int(halluc);
    a.dropRate = runnerRatio(drops, n);
    a.hallucinationRate = runnerRatio(halluc, n);
    a.sla = slaVerdicts(a.wer, a.cer, a.rtf, a.avgLatencyMs, a.dropRate, a.hallucinationRate);
    const auto any = [&a](const char* v) {
        return std::any_of(a.sla.begin(), a.sla.end(), [v](const auto& e) { return e.second == QLatin1String(v); });
    };
    // The worst single verdict decides: one FAIL outweighs any number of passes. The list in a.sla
    // must be filled before this.
    a.verdict = any("FAIL") ? QStringLiteral("FAIL") : any("WARN") ? QStringLiteral("WARN") : QStringLiteral("PASS");
    a.streamingQuality = aggregateSnapshot(results);
    if (entityTotal >= 1) {
        EntityAccuracy e;
        e.total = entityTotal;
        e.recalled = entityRecalled;
        // Pooled like WER: 1 of 2 and 9 of 10 entities give 10 / 12 = 0.83. The missed and found
        // lists are simply joined, so an entity can appear once per file.
        e.accuracy = double(entityRecalled) / entityTotal;
        e.missed = missed;
        e.found = found;
        a.entityAccuracy = e;
        runnerLine(QStringLiteral("[runner] aggregate entity_accuracy=") + e.accuracyPercent() + QStringLiteral(" (") +
            QString::number(e.recalled) + u'/' + QString::number(e.total) + u')');
    }
    // Comes last because it takes the figures computed above; absent entity or streaming figures
    // are handed over as absent, not as 0.
    a.score = SttOptimizer::score(OptimizerWeights(),
                                  a.entityAccuracy ? std::optional<double>(a.entityAccuracy->accuracy) : std::nullopt,
                                  a.streamingQuality, a.avgLatencyMs, a.dropRate, a.wer);
    return a;
}

// Merges the per-file snapshots into one. Only files with at least one final count, so a snapshot
// that saw nothing but partials is left out. With none remaining the result is absent, and the
// score is computed without streaming figures.
std::optional<StreamingQualitySnapshot> BenchmarkRunner::aggregateSnapshot(const QList<FileBenchmarkResult>& results) {
    QList<StreamingQualitySnapshot> covered;
    for (const FileBenchmarkResult& r : results)
        if (r.snapshot && r.snapshot->finalCount >= 1) covered << *r.snapshot;
    if (covered.isEmpty()) {
        runnerLine(QStringLiteral("[BenchmarkRunner] WARN: streaming snapshot coverage = 0 (probe не получил partials/finals ни в "
                           "одном файле). Score пойдёт по legacy формуле, baseline без streaming metrics."));
        return std::nullopt;
    }
    double duration = 0, partials = 0, finals = 0;
    for (const StreamingQualitySnapshot& s : covered) {
        duration += double(s.durationMs);
        partials += s.partialCount;
        finals += s.finalCount;
    }
    // The mean of a field weighted by another (the plain mean when the
    // weights add up to 0).
    const auto weighted = [&covered](auto field, auto weight, double total) {
        double sum = 0, plain = 0;
        for (const StreamingQualitySnapshot& s : covered) {
            sum += field(s) * weight(s);
            plain += field(s);
        }
        return total > 0 ? sum / total : plain / double(covered.size());
    };
    const auto byDuration = [&](auto field) {
        return weighted(field, [](const StreamingQualitySnapshot& s) { return double(s.durationMs); }, duration);
    };
    const auto byPartials = [&](auto field) {
        return weighted(field, [](const StreamingQualitySnapshot& s) { return double(s.partialCount); }, partials);
    };
    StreamingQualitySnapshot a;
    a.sessionId = QStringLiteral("benchmark-aggregate");
    a.startedAt = covered.first().startedAt;
    // The sum of the sessions' durations, not the time from the first start to the last end.
    a.durationMs = qint64(duration);
    a.wordDropRate = byDuration([](const StreamingQualitySnapshot& s) { return s.wordDropRate; });
    a.stabilityCorrPerMin = byDuration([](const StreamingQualitySnapshot& s) { return s.stabilityCorrPerMin; });
    a.duplicationRate = byDuration([](const StreamingQualitySnapshot& s) { return s.duplicationRate; });
    // A weighted mean of the files' percentiles, not a percentile of the pooled samples: 200 ms
    // with 10 partials and 400 ms with 30 give 350 ms.
    a.ttftP50Ms = byPartials([](const StreamingQualitySnapshot& s) { return s.ttftP50Ms; });
    a.ttftP95Ms = byPartials([](const StreamingQualitySnapshot& s) { return s.ttftP95Ms; });
    a.partialCount = int(partials);
    a.finalCount = int(finals);
    return a;
}

}  // namespace varnel
