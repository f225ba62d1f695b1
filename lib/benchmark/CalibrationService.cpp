/*
 * Records microphone chunks, reduces them to a mean and a deviation per mel band, hands these to
 * the engine bindings and stores them as JSON for later runs. capture() subscribes to the audio
 * and starts the tick; the tick or stop() leads to stopAndCompute(), which unsubscribes, drains
 * the chunks and reports done or error. state_ and stopping_ tie these together: the listener, the
 * tick and stop() act only while the state is recording and no stop is under way. The coroutines
 * hold a shared pointer to the service, so it must be owned by one.
 */
#include "benchmark/CalibrationService.h"

#include "audio/AudioEngineV3.h"
#include "benchmark/LogMelExtractor.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/UncaughtErrors.h"
#include "core/startup/CoTask.h"
#include "dictation/AudioSession.h"
#include "runtime/SttEngineBindings.h"
#include "stt/EngineClock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace varnel {

namespace {

const QString kPrefix = QStringLiteral("[CalibrationService] ");
// One frame needs a full window, so fewer samples yield no features.
constexpr int kMinSamples = LogMelExtractor::kWindow;

void log(const QString& line) { AppLog::debugPrint(kPrefix + line); }

// Counts at 16000 samples a second: 480000 gives "30.0".
QString seconds(qint64 samples) { return QString::number(samples / 16000.0, 'f', 1); }

QJsonArray toArray(const QList<double>& values) {
    QJsonArray array;
    for (double v : values) array.append(v);
    return array;
}

// The numbers of a JSON array; raises on a value that is not a number.
QList<double> numbers(const QJsonArray& array, const char* key) {
    QList<double> out;
    out.reserve(array.size());
    for (const QJsonValue& v : array) {
        if (!v.isDouble()) throw VarnelError(QStringLiteral("\"%1\" содержит не число").arg(QLatin1String(key)));
        out << v.toDouble();
    }
    return out;
}

}  // namespace

CalibrationService::CalibrationService(std::shared_ptr<AudioEngineV3> engine, std::shared_ptr<AudioSession> session,
                                       std::shared_ptr<SttEngineBindings> bindings, std::shared_ptr<EngineClock> clock)
    : engine_(std::move(engine)),
      session_(std::move(session)),
      bindings_(std::move(bindings)),
      clock_(clock ? std::move(clock) : EngineClock::system()) {}

// Drops the subscription and the timer; a capture that is still running is not stopped here.
CalibrationService::~CalibrationService() { stopListening(); }

QString CalibrationService::statsPath() { return AppPaths::calibrationDir() + QStringLiteral("/mel_stats.json"); }

void CalibrationService::update(CalibrationState state, std::optional<QString> message) {
    // Stored before the callback runs, so a callback that asks state() sees the new value. A
    // message of none, as the tick sends, means that just the elapsed seconds moved on.
    state_ = state;
    if (onUpdate_) onUpdate_(state_, elapsed_, message);
}

void CalibrationService::fail(const QString& message, const QString& logLine) {
    // The error state is not recording, so capture() may be called again after a failure.
    update(CalibrationState::error, message);
    log(logLine);
}

void CalibrationService::stopListening() {
    // Clearing both handles makes a repeated call harmless: stopAndCompute runs this, and the
    // destructor runs it again.
    if (listener_) {
        engine_->chunks().cancel(*listener_);
        listener_.reset();
    }
    if (timer_) {
        timer_->cancel();
        timer_.reset();  // the system clock's timer may go from its own callback
    }
}

QFuture<void> CalibrationService::capture() {
    if (state_ == CalibrationState::recording) return readyFuture();
    return [](std::shared_ptr<CalibrationService> self) -> CoTask {
        self->chunks_.clear();
        self->elapsed_ = 0;
        self->startedCapture_ = false;
        self->stopping_ = false;
        // The state turns to recording before the first co_await, so a second capture() that
        // arrives while the microphone is starting returns at once.
        self->update(CalibrationState::recording, QStringLiteral("Начните говорить..."));
        log(QStringLiteral("Старт калибровки (%1s)").arg(kCaptureSeconds));
        // If the engine is already capturing for someone else, startedCapture_ stays false and
        // stopAndCompute leaves that capture running.
        if (!self->engine_->isCapturing()) {
            // Set before the await, so that a stop arriving during the start-up knows the capture
            // belongs to this calibration.
            self->startedCapture_ = true;
            bool started = false;
            try {
                QFuture<bool> starting = self->session_->startCapture();
                started = co_await starting;
            } catch (const std::exception& e) {
                log(QStringLiteral("requestCapture: ") + errorText(e));
                // An exception from the session is handled like a plain refusal: both end in the
                // error state below.
                started = false;
            }
            if (!started) {
                self->startedCapture_ = false;
                self->fail(QStringLiteral("Микрофон недоступен"),
                           QStringLiteral("requestCapture fail — калибровка прервана"));
                co_return;
            }
            log(QStringLiteral("Захват запущен для калибровки (session)"));
            if (self->state_ != CalibrationState::recording || self->stopping_) {
                // Stopped while the capture was starting: the capture this
                // calibration started goes too.
                if (!self->stopping_ && self->engine_->isCapturing()) {
                    // With stopping_ set, stopAndCompute is itself waiting for stopCapture, so
                    // this branch is left to the case where that call has already finished.
                    self->startedCapture_ = false;
                    QFuture<void> stopped = self->session_->stopCapture();
                    co_await stopped;
                    log(QStringLiteral("Захват остановлен после калибровки (session)"));
                }
                co_return;
            }
        }
        // The callbacks hold a weak pointer. A strong one in the timer callback would let the
        // service, which owns the timer, keep itself alive, and the destructor would not run.
        const std::weak_ptr<CalibrationService> weak = self;
        self->listener_ = self->engine_->chunks().listen([weak](const AudioChunk& chunk) {
            auto s = weak.lock();
            // Chunks that arrive once a stop has begun are dropped, so the recording ends where
            // the stop was asked for.
            if (s && s->state_ == CalibrationState::recording && !s->stopping_) s->chunks_.push_back(chunk.samples);
        });
        self->timer_ = self->clock_->start(std::chrono::milliseconds(1000), [weak] {
            if (auto s = weak.lock()) s->tick();
        }, true);
    }(shared_from_this());
}

void CalibrationService::tick() {
    // Catches a tick that comes after the recording has ended, which would otherwise count on and
    // report recording again.
    if (state_ != CalibrationState::recording || stopping_) {
        if (timer_) timer_->cancel();
        return;
    }
    // Counts ticks, not audio: a microphone that delivers nothing still reaches the limit, and
    // stopAndCompute then reports the missing chunks.
    ++elapsed_;
    update(CalibrationState::recording, std::nullopt);
    log(QStringLiteral("%1/%2 s chunks=%3").arg(elapsed_).arg(kCaptureSeconds).arg(chunks_.size()));
    if (elapsed_ >= kCaptureSeconds) {
        if (timer_) timer_->cancel();
        // Nobody awaits a tick, so the returned bool is dropped; the outcome shows through
        // onUpdate_.
        UncaughtErrors::detach(stopAndCompute());
    }
}

QFuture<bool> CalibrationService::stop() {
    if (state_ != CalibrationState::recording || stopping_) return readyFuture(false);
    // The timer goes first, so that the last tick cannot start a second stop beside this one.
    if (timer_) timer_->cancel();
    return stopAndCompute();
}

CalibrationService::Statistics CalibrationService::statistics(const std::vector<double>& features, std::size_t frames) {
    Statistics s;
    const int bands = LogMelExtractor::kMels;
    s.mean.reserve(bands);
    s.stddev.reserve(bands);
    for (int m = 0; m < bands; ++m) {
        // Features are laid out band by band: the value of band m in frame j sits at m * frames +
        // j. frames must be above zero and match the layout, or the rows are read from the wrong
        // places.
        const double* row = features.data() + static_cast<std::size_t>(m) * frames;
        double sum = 0.0;
        for (std::size_t j = 0; j < frames; ++j) sum += row[j];
        const double mean = sum / double(frames);
        double squares = 0.0;
        for (std::size_t j = 0; j < frames; ++j) squares += (row[j] - mean) * (row[j] - mean);
        s.mean << mean;
        // Values 1 and 3 give mean 2 and variance (1 + 1) / 2 = 1. A constant band gives
        // sqrt(1e-8) = 0.0001 instead of 0, so dividing by the deviation stays possible.
        s.stddev << std::sqrt(squares / double(frames) + 1e-8);
    }
    return s;
}

QFuture<bool> CalibrationService::stopAndCompute() {
    // Checks stopping_ but not the state: called with nothing recorded, it runs on and ends in the
    // error for missing chunks.
    if (stopping_) return readyFuture(false);
    return [](std::shared_ptr<CalibrationService> self) -> CoResult<bool> {
        self->stopping_ = true;
        // Comes before the await below, so neither a chunk nor a tick can slip in while the
        // capture is shutting down.
        self->stopListening();
        if (self->startedCapture_ && self->engine_->isCapturing()) {
            QFuture<void> stopped = self->session_->stopCapture();
            co_await stopped;
            log(QStringLiteral("Захват остановлен после калибровки (session)"));
        }
        self->startedCapture_ = false;
        self->stopping_ = false;
        if (self->chunks_.empty()) {
            self->fail(QStringLiteral("Нет аудио данных — говорите в микрофон"), QStringLiteral("ОШИБКА: нет PCM чанков"));
            co_return false;
        }
        // No co_await follows, so the feature computation and the file write run in one go without
        // giving the loop a turn.
        self->update(CalibrationState::computing, QStringLiteral("Вычисление mel stats..."));
        std::size_t total = 0;
        for (const auto& c : self->chunks_) total += static_cast<std::size_t>(c.size());
        log(QStringLiteral("Обработка: %1 чанков, %2 samples (%3s)")
                .arg(self->chunks_.size())
                .arg(total)
                .arg(seconds(qint64(total))));
        std::vector<float> samples;
        samples.reserve(total);
        for (const auto& c : self->chunks_) samples.insert(samples.end(), c.cbegin(), c.cend());
        // The samples now exist as one flat vector, so the chunk copies are released before the
        // computation; 30 s are 480000 floats, 1.92 MB. The empty list also makes a later stop
        // without a new recording fail cleanly.
        self->chunks_.clear();
        self->chunks_.shrink_to_fit();

        const LogMelExtractor extractor;
        const std::vector<double> features = extractor.compute(samples);
        // The Part's T: (total − 400) / 160 rounded towards zero, + 1.
        const qint64 frames = (qint64(total) - kMinSamples) / LogMelExtractor::kHop + 1;
        // Tests the features and not the frame count, which can mislead: 300 samples give (300 -
        // 400) / 160 = 0, plus 1 = 1 frame. For 480000 samples it is 2997 + 1 = 2998.
        if (features.empty()) {
            self->fail(QStringLiteral("Недостаточно данных (нужно ≥400 семплов речи)"),
                       QStringLiteral("ОШИБКА: T=%1 (слишком мало данных)").arg(frames));
            co_return false;
        }
        log(QStringLiteral("Mel фреймов: %1, bins: %2").arg(frames).arg(LogMelExtractor::kMels));
        // The frame count serves as the row length inside statistics, so it has to equal the
        // number of frames the extractor produced.
        const Statistics stats = statistics(features, std::size_t(frames));
        log(QStringLiteral("Stats: mean[0]=%1 std[0]=%2").arg(stats.mean[0], 0, 'f', 3).arg(stats.stddev[0], 0, 'f', 3));

        try {
            // Applied before saving: statistics the bindings refuse do not reach the file, and so
            // are not loaded at the next start.
            self->bindings_->setMelStatistics(stats.mean, stats.stddev);
        } catch (const std::exception& e) {
            const QString message = QStringLiteral("Ошибка применения mel stats: ") + errorText(e);
            self->fail(message, QStringLiteral("ОШИБКА: ") + message);
            co_return false;
        }
        log(QStringLiteral("mel stats применены (64 bins, T=%1 frames)").arg(frames));

        // applySavedMelStats reads back "mean", "std" and "timestamp"; renaming one of these keys
        // means changing both places. It checks the array lengths rather than "n_mels".
        QJsonObject file;
        file.insert(QStringLiteral("version"), 1);
        file.insert(QStringLiteral("n_mels"), LogMelExtractor::kMels);
        file.insert(QStringLiteral("mean"), toArray(stats.mean));
        file.insert(QStringLiteral("std"), toArray(stats.stddev));
        file.insert(QStringLiteral("timestamp"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        const QString path = statsPath();
        QString error;
        // The octal modes give access to the owner alone: 0700 for the folder, 0600 for the file.
        if (!AppPaths::ensureDir(AppPaths::calibrationDir(), 0700)) {
            error = QStringLiteral("не удалось создать папку ") + AppPaths::calibrationDir();
        } else {
            AtomicFile::write(path, QJsonDocument(file).toJson(QJsonDocument::Indented), 0600, &error);
        }
        // Both failure paths meet here: a non-empty error text is the sign that nothing was saved.
        if (!error.isEmpty()) {
            // The statistics stay in force for this run.
            const QString message = QStringLiteral("Не удалось сохранить калибровку: ") + error;
            self->fail(message, QStringLiteral("ОШИБКА: ") + message);
            co_return false;
        }
        log(QStringLiteral("Сохранено: ") + path);
        self->update(CalibrationState::done,
                     QStringLiteral("Готово: %1 фреймов (%2s речи)").arg(frames).arg(seconds(qint64(total))));
        co_return true;
    }(shared_from_this());
}

void CalibrationService::reset(const SttEngineBindings& bindings) {
    const QString path = statsPath();
    // Without a file there is nothing to delete, but the bindings are reset all the same.
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
        log(QStringLiteral("Файл калибровки удалён"));
    }
    bindings.resetMelStatistics();
    log(QStringLiteral("mel stats сброшены к дефолтным"));
}

bool CalibrationService::applySavedMelStats(const SttEngineBindings& bindings) {
    const QString path = statsPath();
    if (!QFileInfo::exists(path)) {
        log(QStringLiteral("Файл калибровки не найден: ") + path);
        return false;
    }
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw VarnelError(file.errorString());
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError) throw VarnelError(parseError.errorString());
        if (!doc.isObject()) throw VarnelError(QStringLiteral("не JSON-объект"));
        const QJsonObject object = doc.object();
        // A missing key or a value of another type gives an empty array, which the length check
        // below turns away.
        const QJsonArray mean = object.value(QStringLiteral("mean")).toArray();
        const QJsonArray stddev = object.value(QStringLiteral("std")).toArray();
        if (mean.size() != LogMelExtractor::kMels || stddev.size() != LogMelExtractor::kMels) {
            log(QStringLiteral("Некорректный размер stats: mean=%1, std=%2").arg(mean.size()).arg(stddev.size()));
            return false;
        }
        // Both lists are converted before the call is made, so a bad number in either throws while
        // the bindings still hold their old statistics.
        bindings.setMelStatistics(numbers(mean, "mean"), numbers(stddev, "std"));
        log(QStringLiteral("Mel stats загружены и применены из %1 (timestamp: %2)")
                .arg(path, object.value(QStringLiteral("timestamp")).toVariant().toString()));
        return true;
    } catch (const std::exception& e) {
        // Failures to open, parse or apply end here as a log line and false, so the caller can go
        // on with the statistics in force.
        log(QStringLiteral("Ошибка загрузки mel stats: ") + errorText(e));
        return false;
    }
}

}  // namespace varnel
