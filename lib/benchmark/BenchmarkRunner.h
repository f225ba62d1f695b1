#pragma once

#include "benchmark/BenchmarkRunResult.h"
#include "benchmark/DatasetEntry.h"
#include "benchmark/OptimizerWeights.h"
#include "core/Json.h"
#include "core/enums/Enums.h"
#include "meetings/FileTranscriptionResult.h"
#include "stt/EngineConfig.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class FfmpegRunner;
class SttEngine;
class StreamingQualityProbe;

// Measures one engine configuration on dataset entries: builds the engine
// with the merged tuning overrides, streams every file through it in 2 s
// chunks (unpaced) under a fresh probe, scores each hypothesis and pools
// the files into rates, SLA verdicts, a streaming aggregate and the
// optimiser score. Files run one after another on the main loop; progress
// goes to the debug print, one line per step. Keeps no state between runs.
class BenchmarkRunner {
public:
    // Creates and initialises an engine of the type (in the program one in a
    // worker of its own); the runner disposes it.
    using EngineSource = std::function<QFuture<std::shared_ptr<SttEngine>>(SttEngineType, const EngineConfig&)>;
    using ProbeFactory = std::function<std::shared_ptr<StreamingQualityProbe>()>;
    // The configuration of a type with the merged tuning map, or none when
    // its models are missing (default: EngineConfig::forType).
    using ConfigSource =
        std::function<std::optional<EngineConfig>(SttEngineType, const QString& libraryFolder, const QVariantMap& tuning)>;
    // Monotonic milliseconds.
    using Clock = std::function<qint64()>;

    struct Options {
        int endStreamTimeoutMs = 30000;
        int lateFinalsMs = 100;
        Clock clock;  // none: a steady clock
        // The whisper model id EngineConfig::forType looks the bundled model
        // up by (the engine switch's choice).
        std::optional<QString> whisperModelId;
        ConfigSource configSource;
        // Sees each file's PCM after it was zeroed (tests).
        std::function<void(const QByteArray& pcm)> onPcmWiped;
    };

    static constexpr qsizetype kChunkBytes = 64000;  // 32000 samples, 2 s

    // Engines in workers of their own (IsolateSttEngine): no decode blocks
    // the main loop.
    static EngineSource isolatedEngines(QString libraryFolder, std::optional<QString> whisperModelId);

    BenchmarkRunner(EngineSource engines, QString libraryFolder, ProbeFactory probes,
                    std::shared_ptr<FfmpegRunner> ffmpeg, Options options);
    BenchmarkRunner(EngineSource engines, QString libraryFolder, ProbeFactory probes,
                    std::shared_ptr<FfmpegRunner> ffmpeg);

    // Overrides: the map form of a TunedConfig, components in their order.
    // Fails with ArgumentError for no files (before any engine), StateError
    // without a configuration, or the failure of an engine or a file.
    QFuture<BenchmarkRunResult> run(const OrderedJson& overrides, const QString& runName, SttEngineType type,
                                    const QList<DatasetEntry>& files);
    QFuture<FileBenchmarkResult> runFile(std::shared_ptr<SttEngine> engine, const DatasetEntry& file);
    QFuture<FileTranscriptionResult> streamFile(std::shared_ptr<SttEngine> engine, const QString& audioPath,
                                                std::shared_ptr<StreamingQualityProbe> probe);

    static BenchmarkAggregate aggregate(const QList<FileBenchmarkResult>& results);
    static QList<std::pair<QString, QString>> slaVerdicts(double wer, double cer, double rtf, double latencyMs,
                                                          double dropRate, double hallucinationRate);
    static std::optional<StreamingQualitySnapshot> aggregateSnapshot(const QList<FileBenchmarkResult>& results);
    // The parameters of the components the type uses, later ones winning.
    static QVariantMap mergedOverrides(const OrderedJson& overrides, SttEngineType type);

    const QString& libraryFolder() const { return libraryFolder_; }
    OptimizerWeights weights;

private:
    struct Stream;
    qint64 now() const;

    EngineSource engines_;
    // An endStream abandoned at the limit: the next file waits for it (at
    // most the limit again), so its late finals are not taken for the next
    // file's words.
    std::optional<QFuture<void>> abandonedEnd_;
    QString libraryFolder_;
    ProbeFactory probes_;
    std::shared_ptr<FfmpegRunner> ffmpeg_;
    Options options_;
};

}  // namespace varnel
