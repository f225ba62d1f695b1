/*
 * Runs engines strictly one after another in two nested coroutines: compare loops over the
 * requested types and awaits compareOne, which configures, creates, runs, scores and disposes a
 * single engine. An error in compareOne comes out as an exception, which compare logs, so it costs
 * only that engine's entry. Progress travels the other way through wrapped callbacks that drop the
 * transcription phase and add the engine type. Both coroutines hold a plain pointer to the
 * service, so it must outlive the futures they return.
 */
#include "benchmark/EngineComparisonService.h"

#include "benchmark/ErrorAnalyzer.h"
#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/startup/CoTask.h"
#include "meetings/FileTranscriptionService.h"
#include "stt/SttEngine.h"

#include <QElapsedTimer>

namespace varnel {

namespace {

void comparisonLog(const QString& line) { AppLog::debugPrint(QStringLiteral("[EngineComparison] ") + line); }

// Takes a fraction: 0.125 is logged as "12.5%".
QString comparisonPercent(double rate) { return QString::number(rate * 100.0, 'f', 1) + QLatin1Char('%'); }

}  // namespace

EngineComparisonService::EngineComparisonService(ConfigSource configs, EngineSource engines,
                                                 std::shared_ptr<FileTranscriptionService> files)
    : configs_(std::move(configs)), engines_(std::move(engines)), files_(std::move(files)) {}

// The limit counts UTF-16 units. A text of exactly 80 is returned unchanged, and one of 81 becomes
// its first 80 plus the dots.
QString EngineComparisonService::shortened(const QString& text) {
    return text.size() > 80 ? text.left(80) + QStringLiteral("...") : text;
}

QFuture<EngineComparisonResult> EngineComparisonService::compare(const QString& filePath,
                                                                 const QList<SttEngineType>& types, Progress progress,
                                                                 const QString& reference) {
    // Everything is passed as a parameter and nothing is captured: the coroutine frame keeps its
    // own copies of parameters, whereas captures live in the lambda object, which is gone once
    // this statement ends. The by-value parameter types matter for the same reason, as the
    // caller's references may not last.
    return [](EngineComparisonService* self, QString filePath, QList<SttEngineType> types, Progress progress,
              QString reference) -> CoResult<EngineComparisonResult> {
        comparisonLog(QString::fromUtf8("Начало сравнения: ") + QString::number(types.size()) + QString::fromUtf8(" движков, файл: ") +
            AudioFileSource{filePath}.fileName());
        EngineComparisonResult result;
        for (SttEngineType type : types) {
            const QString name = enumName(type);
            comparisonLog(QString::fromUtf8("=== ") + name + QString::fromUtf8(" ==="));
            if (progress) progress(type, 0.0);
            try {
                // Adds the engine type to a bare fraction. The callback is captured by copy
                // because later iterations still need the original.
                OneProgress forward = [progress, type](double fraction) {
                    if (progress) progress(type, fraction);
                };
                const EngineComparisonEntry entry =
                    co_await self->compareOne(filePath, type, std::move(forward), reference);
                result.entries.append(entry);
                comparisonLog(name + QString::fromUtf8(": WER=") + comparisonPercent(entry.metrics.wer) + QString::fromUtf8(" за ") +
                    QString::number(entry.elapsedMs) + QString::fromUtf8("мс"));
            } catch (...) {
                comparisonLog(name + QString::fromUtf8(" ОШИБКА: ") + describeException(std::current_exception()));
            }
            // Placed after the handler so that a failed engine also reaches 1.0.
            if (progress) progress(type, 1.0);
        }
        if (const auto best = result.best()) {
            comparisonLog(QString::fromUtf8("Итого: ") + QString::number(result.entries.size()) + QLatin1Char('/') +
                QString::number(types.size()) + QString::fromUtf8(" движков, лучший: ") + best->engineName +
                QString::fromUtf8(" (WER=") + comparisonPercent(best->metrics.wer) + QLatin1Char(')'));
        } else {
            comparisonLog(QString::fromUtf8("Ни один движок не смог транскрибировать файл"));
        }
        co_return result;
    }(this, filePath, types, std::move(progress), reference);
}

QFuture<EngineComparisonEntry> EngineComparisonService::compareOne(const QString& filePath, SttEngineType type,
                                                                   OneProgress progress, const QString& reference) {
    return [](EngineComparisonService* self, QString filePath, SttEngineType type, OneProgress progress,
              QString reference) -> CoResult<EngineComparisonEntry> {
        const QString typeName = enumName(type);
        // An empty configuration function is treated like a type that has no configuration.
        const std::optional<EngineConfig> config = self->configs_ ? self->configs_(type) : std::nullopt;
        // Thrown before an engine exists, so there is nothing to dispose on this path.
        if (!config) throw StateError(QString::fromUtf8("Конфигурация для ") + typeName + QString::fromUtf8(" недоступна"));
        comparisonLog(QString::fromUtf8("Создаю движок ") + typeName + QString::fromUtf8("..."));
        QElapsedTimer stopwatch;
        stopwatch.start();
        // The configuration is a local of the coroutine, so the reference handed over stays valid
        // across the await. A failure here leaves directly, as there is no engine to release yet.
        const std::shared_ptr<SttEngine> engine = co_await self->engines_(type, *config);
        const QString engineName = engine->name();
        // An await is not allowed inside a catch handler, so the error is stored here and disposal
        // runs after the try block, on success and failure alike.
        std::exception_ptr failure;
        EngineComparisonEntry entry;
        try {
            comparisonLog(QString::fromUtf8("Транскрибирую файл через ") + engineName + QString::fromUtf8("..."));
            FileTranscriptionService::Request request;
            request.source = AudioFileSource{filePath};
            FileTranscriptionService::Progress forward = [progress](FileTranscriptionPhase, double value) {
                if (progress) progress(value);
            };
            const FileTranscriptionResult file =
                co_await self->files_->transcribeFile(*engine, std::move(forward), std::move(request));
            // Read before scoring and disposal, so neither adds to the engine's time.
            entry.elapsedMs = stopwatch.elapsed();
            comparisonLog(engineName + QString::fromUtf8(": \"") + shortened(file.text) + QLatin1Char('"'));
            entry.engineType = type;
            entry.engineName = engineName;
            entry.hypothesis = file.text;
            entry.metrics = TranscriptMetrics::compute(reference, file.text);
            // Works on the alignment held in the metrics, so it has to follow their computation.
            entry.analysis = ErrorAnalyzer::analyze(entry.metrics);
        } catch (...) {
            failure = std::current_exception();
        }
        comparisonLog(QString::fromUtf8("Освобождаю ") + engineName + QString::fromUtf8("..."));
        try {
            co_await engine->dispose();
        } catch (...) {
            // The first error wins: a disposal error is reported only if the transcription itself
            // succeeded.
            if (!failure) failure = std::current_exception();
        }
        // Rethrown only after the disposal has been awaited, so compare does not move on to the
        // next engine while this one is still being released.
        if (failure) std::rethrow_exception(failure);
        co_return entry;
    }(this, filePath, type, std::move(progress), reference);
}

}  // namespace varnel
