// The calibration service on a scripted audio worker and a manual clock,
// with the built speech engine library's bindings: the cases of the
// computation, the capture's start and end, and the apply and save failures.
#include "benchmark/CalibrationService.h"

#include "audio/AudioEngineV3.h"
#include "audio/AudioTestSupport.h"  // tests/audio
#include "benchmark/LogMelExtractor.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "dictation/AudioSession.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "support/LogCapture.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Drives the service through its outcomes without a microphone: make() builds the worker, engine,
// session and service, feed() puts chunks straight on the engine's stream, and runOut() advances
// the clock through the recording. State changes come back through the update callback as Update
// records, which the tests read together with the captured log, the saved file and the bindings. A
// test calls make() before it uses the service, and drops the service and releases the session
// before it calls make() again. The last test needs none of this and calls the static load and
// reset functions directly.
struct Update {
    CalibrationState state;
    int elapsed;
    std::optional<QString> message;
};

// Noise-like samples, different per seed.
QList<float> samples(int n, unsigned seed) {
    QList<float> out(n);
    // Unsigned arithmetic wraps, and the odd multiplier gives different seeds different starting
    // values, so the sequence repeats exactly for the same seed.
    unsigned v = seed * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        v = v * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly and scale to 0..1, which becomes about -0.2..0.2. A
        // shifted value of 8388608 is half of the range and gives 0.
        out[i] = (float(v >> 8) / float(1u << 24) - 0.5f) * 0.4f;
    }
    return out;
}

// Owns one calibration set-up at a time. The members from worker to service stay null until make()
// runs, while the sandbox, log, bindings and clock exist for the whole test and are shared by
// repeated calls of make().
class CalibrationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests here assert that custom statistics are not active, so each one starts from the
        // defaults.
        bound->resetMelStatistics();
    }
    // The service goes first because it uses the session, and the release is awaited so the
    // capture is wound down before the members are destroyed. The session is null in a test that
    // never called make() or has dropped it itself. The reset keeps applied statistics from
    // outliving the test.
    void TearDown() override {
        service.reset();
        if (session) awaitFuture(session->release(), 20000);
        bound->resetMelStatistics();
    }
    // Each object takes the one built before it, so the order is fixed. Null bindings select the
    // bound ones; passing others lets a test have the apply step refused.
    void make(ScriptedWorker::Script script = {}, std::shared_ptr<SttEngineBindings> bindings = nullptr) {
        worker = std::make_unique<ScriptedWorker>(script);
        engine = std::make_shared<AudioEngineV3>(nullptr, std::nullopt, worker->entry());
        session = std::make_shared<AudioSession>(engine, nullptr);
        service = std::make_shared<CalibrationService>(engine, session, bindings ? bindings : bound, clock);
        // Keeps every update in order, including those without a message, so tests can check
        // positions as well as the last text.
        service->setOnUpdate([this](CalibrationState s, int e, const std::optional<QString>& m) { updates.push_back({s, e, m}); });
    }
    // The assertion leaves only this helper when it fails, not the calling test, which goes on
    // with its next line.
    void startRecording() {
        awaitFuture(service->capture(), 20000);
        ASSERT_EQ(service->state(), CalibrationState::recording);
    }
    // Bypasses the worker, so the service sees exactly the chunks a test hands over and the
    // expected counts can be worked out by hand. The frame count rounds down: 399 samples give 2.
    void feed(const QList<float>& s) {
        AudioChunk chunk;
        chunk.samples = s;
        chunk.frameCount = int(s.size() / 160);
        engine->chunks().add(chunk);
    }
    // The thirty ticks, then the end of the computation.
    void runOut() {
        // Single steps let each second produce its own update, which the tests index by second.
        for (int i = 0; i < 30; ++i) clock->advance(std::chrono::milliseconds(1000));
        ASSERT_TRUE(waitUntil([&] {
            // Leaving both states covers done and error alike; the caller asserts which of them it
            // was.
            return service->state() != CalibrationState::recording && service->state() != CalibrationState::computing;
        }, 20000));
    }
    std::optional<QString> lastMessage() const {
        // Searches from the newest update backwards and skips those without text, as a state
        // change or a tick may carry none.
        for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
            if (it->message) return it->message;
        }
        return std::nullopt;
    }
    QJsonObject savedFile() const {
        QFile f(CalibrationService::statsPath());
        // An unreadable file gives an empty object, so the value checks fail on defaults such as
        // version 0 instead of crashing.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    UserDirsSandbox sandbox;
    LogCapture log;
    // Must stay above bound, whose initializer uses it; members are built in the order of their
    // declaration.
    FfiLoader loader{std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir())};
    std::shared_ptr<SttEngineBindings> bound = std::make_shared<SttEngineBindings>(loader);
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    std::unique_ptr<ScriptedWorker> worker;
    std::shared_ptr<AudioEngineV3> engine;
    std::shared_ptr<AudioSession> session;
    std::shared_ptr<CalibrationService> service;
    std::vector<Update> updates;
};

}  // namespace

// The computation's ends: one frame, too few samples, none at all.
TEST_F(CalibrationServiceTest, TheSamplesDecideTheOutcome) {
    struct Row {
        const char* what;
        QList<int> chunkSizes;
        CalibrationState state;
        QString message;
        QString logLine;
    };
    // 400 samples are the length of one frame, so the first row is the smallest success: (400 -
    // 400) / 160 + 1 = 1. Its chunks of 160 and 240 are each too short alone, so it passes only if
    // they are joined. At 16000 samples a second that is 0.025 s, shown as 0.0. The second row is
    // one sample short.
    const Row rows[] = {
        {"exactly 400 samples", {160, 240}, CalibrationState::done, "Готово: 1 фреймов (0.0s речи)",
         "[CalibrationService] Mel фреймов: 1, bins: 64"},
        {"399 samples", {399}, CalibrationState::error, "Недостаточно данных (нужно ≥400 семплов речи)",
         "[CalibrationService] ОШИБКА: T=1 (слишком мало данных)"},
        {"no chunk", {}, CalibrationState::error, "Нет аудио данных — говорите в микрофон",
         "[CalibrationService] ОШИБКА: нет PCM чанков"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        make();
        // Has to come before the recording starts, because the first update and the one at index
        // 30 are checked by position.
        updates.clear();
        startRecording();
        ASSERT_TRUE(log.hasLine("[CalibrationService] Старт калибровки (30s)"));
        ASSERT_TRUE(log.hasLine("[CalibrationService] Захват запущен для калибровки (session)"));
        // Keeps the fed samples in one piece, so the expected frame can be computed apart from the
        // service.
        QList<float> all;
        unsigned seed = 1;
        for (int n : row.chunkSizes) {
            const QList<float> s = samples(n, seed++);
            all << s;
            feed(s);
        }
        runOut();
        EXPECT_EQ(service->state(), row.state);
        EXPECT_EQ(lastMessage().value_or(QString()), row.message);
        EXPECT_TRUE(log.hasLine(row.logLine));
        EXPECT_TRUE(log.hasLine(QStringLiteral("[CalibrationService] 30/30 s chunks=%1").arg(row.chunkSizes.size())));
        EXPECT_TRUE(log.hasLine("[CalibrationService] Захват остановлен после калибровки (session)"));
        EXPECT_FALSE(engine->isCapturing());
        ASSERT_FALSE(updates.empty());
        // Index 0 is the update of the start and the ticks follow it, so index 30 belongs to the
        // thirtieth second.
        EXPECT_EQ(updates.front().message, QStringLiteral("Начните говорить..."));
        EXPECT_EQ(updates[30].elapsed, 30);
        if (row.state == CalibrationState::done) {
            // One frame: its values are the means, and every deviation is sqrt(1e-8).
            std::vector<float> x(all.cbegin(), all.cend());
            // With 400 samples the extractor returns the 64 values of a single frame, so the
            // vector can be indexed by mel bin directly.
            const std::vector<double> frame = LogMelExtractor().compute(x);
            const QJsonObject file = savedFile();
            EXPECT_EQ(file.value("version").toInt(), 1);
            EXPECT_EQ(file.value("n_mels").toInt(), 64);
            EXPECT_FALSE(file.value("timestamp").toString().isEmpty());
            const QJsonArray mean = file.value("mean").toArray(), stddev = file.value("std").toArray();
            ASSERT_EQ(mean.size(), 64);
            ASSERT_EQ(stddev.size(), 64);
            for (int m = 0; m < 64; ++m) {
                // The mean has been written as JSON text and read back, so this also checks that
                // saving keeps the full precision of a double.
                EXPECT_DOUBLE_EQ(mean[m].toDouble(), frame[m]) << m;
                // A single frame has no variance, so only the 1e-8 under the root is left:
                // sqrt(1e-8) = 1e-4. Without it the deviation would be 0, which the start-up read
                // refuses.
                EXPECT_NEAR(stddev[m].toDouble(), 1e-4, 1e-12) << m;
            }
            EXPECT_TRUE(bound->customMelStatsActive());
            EXPECT_EQ(QFileInfo(CalibrationService::statsPath()).permissions(),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            // Mode 0700: the folder needs the execute bit for its owner to reach the file inside,
            // and nobody else gets access.
            EXPECT_EQ(QFileInfo(AppPaths::calibrationDir()).permissions(),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                          QFile::ExeUser);
            EXPECT_TRUE(log.hasLine("[CalibrationService] mel stats применены (64 bins, T=1 frames)"));
            EXPECT_TRUE(log.hasLine("[CalibrationService] Сохранено: " + CalibrationService::statsPath()));
            EXPECT_TRUE(log.hasLine("[CalibrationService] Обработка: 2 чанков, 400 samples (0.0s)"));
        } else {
            // A failed computation must leave neither a file nor applied statistics behind.
            EXPECT_FALSE(QFileInfo::exists(CalibrationService::statsPath()));
            EXPECT_FALSE(bound->customMelStatsActive());
        }
        // Clears the file and the statistics of this row, as the next row asserts that neither
        // exists.
        CalibrationService::reset(*bound);
        service.reset();
        awaitFuture(session->release(), 20000);
        // Leaves a null pointer, so TearDown does not release the same session a second time.
        session.reset();
    }
}

TEST_F(CalibrationServiceTest, AMicrophoneThatCannotStartEndsInErrorAndChangesNothing) {
    ScriptedWorker::Script script;
    // The worker answers the start command with an error, so the capture future still completes
    // and the failure shows in the state and the message.
    script.startAnswer = QStringLiteral("error:no device");
    make(script);
    awaitFuture(service->capture(), 30000);
    EXPECT_EQ(service->state(), CalibrationState::error);
    EXPECT_EQ(lastMessage(), QStringLiteral("Микрофон недоступен"));
    EXPECT_TRUE(log.hasLine("[CalibrationService] requestCapture fail — калибровка прервана"));
    // One second more than a full recording: a timer left running after the failed start would
    // have fired by now.
    clock->advance(std::chrono::milliseconds(31000));
    EXPECT_EQ(clock->activeTimers(), 0) << "no tick runs";
    EXPECT_EQ(log.count("[FFI] mel stats применены"), 0);
    EXPECT_FALSE(QFileInfo::exists(CalibrationService::statsPath()));
    EXPECT_FALSE(bound->customMelStatsActive());
}

TEST_F(CalibrationServiceTest, StopWhileIdleAndASecondCaptureDoNothing) {
    make();
    // With nothing to stop, the call returns false and sends no update, not even a change of
    // state.
    EXPECT_FALSE(awaitFuture(service->stop()));
    EXPECT_TRUE(updates.empty());
    startRecording();
    // A capture during a recording completes without a second start line in the log or a second
    // start command to the worker.
    awaitFuture(service->capture());
    EXPECT_EQ(log.count("[CalibrationService] Старт калибровки"), 1);
    EXPECT_EQ(worker->commands().count("start"), 1);
    feed(samples(16000, 3));
    // A single advance of two seconds must count as two elapsed seconds.
    clock->advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(service->elapsedSeconds(), 2);
    // Stop ends it early.
    EXPECT_TRUE(awaitFuture(service->stop(), 20000));
    EXPECT_EQ(service->state(), CalibrationState::done);
    EXPECT_EQ(lastMessage(), QStringLiteral("Готово: 98 фреймов (1.0s речи)"));
    EXPECT_EQ(clock->activeTimers(), 0);
    // A finished calibration counts as not running, so a second stop is refused like one while
    // idle.
    EXPECT_FALSE(awaitFuture(service->stop()));
}

TEST_F(CalibrationServiceTest, AStopWhileTheCaptureStartsStopsThatCaptureToo) {
    make();
    // The future is kept, not awaited, so that the stop falls between the request and the running
    // capture.
    QFuture<void> capturing = service->capture();
    ASSERT_FALSE(engine->isCapturing()) << "the start is still under way";
    // Returns false because no sample had arrived; the calibration still ends, in the error for
    // missing audio.
    EXPECT_FALSE(awaitFuture(service->stop(), 20000));
    awaitFuture(capturing, 20000);
    EXPECT_EQ(service->state(), CalibrationState::error);
    EXPECT_EQ(lastMessage(), QStringLiteral("Нет аудио данных — говорите в микрофон"));
    // The capture may come up after the stop has been answered, so its end is polled for and not
    // asserted at once.
    EXPECT_TRUE(waitUntil([&] { return !engine->isCapturing(); }, 20000)) << "the capture it started is stopped";
    EXPECT_EQ(clock->activeTimers(), 0);
}

TEST_F(CalibrationServiceTest, ARunningCaptureIsLeftRunning) {
    make();
    // The capture is started through the session before the service asks for it, so it is not the
    // service's to end.
    awaitFuture(session->startCapture(), 20000);
    ASSERT_TRUE(engine->isCapturing());
    startRecording();
    EXPECT_FALSE(log.has("Захват запущен для калибровки"));
    feed(samples(4000, 4));
    runOut();
    EXPECT_EQ(service->state(), CalibrationState::done);
    EXPECT_TRUE(engine->isCapturing()) << "the calibration did not start it, so it does not stop it";
    EXPECT_FALSE(log.has("Захват остановлен после калибровки"));
    // The worker's own command list confirms it: the log and the engine state alone would not show
    // a pause followed by a restart.
    EXPECT_EQ(worker->commands().count("pause"), 0);
}

TEST_F(CalibrationServiceTest, ARefusedApplyAndAFailedSaveAreErrors) {
    // Unbound bindings refuse the statistics: nothing is saved.
    make({}, SttEngineBindings::unbound());
    startRecording();
    feed(samples(4000, 5));
    runOut();
    EXPECT_EQ(service->state(), CalibrationState::error);
    ASSERT_TRUE(lastMessage().has_value());
    EXPECT_TRUE(lastMessage()->startsWith("Ошибка применения mel stats: SttEngineBindings недоступен")) << lastMessage()->toStdString();
    EXPECT_TRUE(log.has("[CalibrationService] ОШИБКА: Ошибка применения mel stats: "));
    // Shows the order inside the service: the statistics are applied first and saved only if that
    // succeeded.
    EXPECT_FALSE(QFileInfo::exists(CalibrationService::statsPath()));
    // The first set-up is taken down in the same order as in TearDown, because make() replaces all
    // of its objects below.
    service.reset();
    awaitFuture(session->release(), 20000);

    // A file where the folder belongs: applied for this run, not saved.
    QDir().mkpath(AppPaths::dataDir());
    // A plain file now holds the folder's path, so neither the folder nor the statistics file in
    // it can be created.
    QFile blocker(AppPaths::calibrationDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Drops the messages of the first half, so lastMessage() cannot return its apply error.
    updates.clear();
    make();
    startRecording();
    feed(samples(4000, 6));
    runOut();
    EXPECT_EQ(service->state(), CalibrationState::error);
    ASSERT_TRUE(lastMessage().has_value());
    EXPECT_TRUE(lastMessage()->startsWith("Не удалось сохранить калибровку: ")) << lastMessage()->toStdString();
    EXPECT_TRUE(log.has("[CalibrationService] ОШИБКА: Не удалось сохранить калибровку: "));
    // A failed save does not take back the apply that came before it; the TearDown reset does that
    // for the test.
    EXPECT_TRUE(bound->customMelStatsActive()) << "the applied statistics stay for this run";
    EXPECT_FALSE(log.has("[CalibrationService] Сохранено: "));
}

// The start-up read of the file: the cases a damaged file brings.
TEST_F(CalibrationServiceTest, SavedStatisticsAreAppliedOnlyWhenSound) {
    const QString path = CalibrationService::statsPath();
    // Creates the folder on first use and truncates, so a shorter text leaves no tail of the
    // previous row. A failed open leaves only the lambda.
    const auto write = [&](const QByteArray& bytes) {
        QDir().mkpath(AppPaths::calibrationDir());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // Builds a file in the saved format with a chosen number of means, -5.0, -4.9 and so on. Just
    // the deviation at index 7 is variable, so a single bad value among 64 has to be enough for
    // refusal.
    const auto stats = [](int means, double deviation) {
        QJsonArray mean, stddev;
        for (int i = 0; i < means; ++i) mean.append(-5.0 + i * 0.1);
        for (int i = 0; i < 64; ++i) stddev.append(i == 7 ? deviation : 2.0);
        return QJsonDocument(QJsonObject{{"version", 1}, {"n_mels", 64}, {"mean", mean}, {"std", stddev},
                                          {"timestamp", "2026-12-27T10:00:00.000"}})
            .toJson();
    };
    // A missing file is the normal state before the first calibration: the result is false and the
    // log names the path.
    EXPECT_FALSE(CalibrationService::applySavedMelStats(*bound));
    EXPECT_TRUE(log.hasLine("[CalibrationService] Файл калибровки не найден: " + path));

    struct Row {
        const char* what;
        QByteArray bytes;
        QString line;
    };
    // The size is checked for the mean and deviation lists separately, so 63 against 64 is
    // reported with both numbers. The last row relies on -5.0 being written as -5: the replacement
    // turns the first mean into a text and leaves valid JSON of the right size.
    const Row rows[] = {
        {"63 means", stats(63, 2.0), "[CalibrationService] Некорректный размер stats: mean=63, std=64"},
        {"a deviation of 0", stats(64, 0.0), "[CalibrationService] Ошибка загрузки mel stats: "},
        {"malformed JSON", "{\"mean\": [1, 2", "[CalibrationService] Ошибка загрузки mel stats: "},
        {"a text among the means", stats(64, 2.0).replace("-5,", "\"x\","), "[CalibrationService] Ошибка загрузки mel stats: "},
    };
    for (const Row& row : rows) {
        write(row.bytes);
        // Three rows share one log prefix, so the count before the call is what shows that this
        // row wrote its own line.
        const int before = log.count(row.line);
        EXPECT_FALSE(CalibrationService::applySavedMelStats(*bound)) << row.what;
        EXPECT_EQ(log.count(row.line), before + 1) << row.what;
        // The refusal must come before the library is called; otherwise a damaged file could
        // replace the statistics in use.
        EXPECT_EQ(log.count("[FFI] mel stats применены"), 0) << row.what;
        EXPECT_FALSE(bound->customMelStatsActive()) << row.what;
    }

    // The same builder with sound values, so the refusals above come from the damage and not from
    // the format.
    write(stats(64, 2.0));
    EXPECT_TRUE(CalibrationService::applySavedMelStats(*bound));
    EXPECT_TRUE(log.hasLine("[CalibrationService] Mel stats загружены и применены из " + path +
                            " (timestamp: 2026-12-27T10:00:00.000)"));
    EXPECT_TRUE(bound->customMelStatsActive());

    CalibrationService::reset(*bound);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(bound->customMelStatsActive());
    EXPECT_TRUE(log.hasLine("[CalibrationService] Файл калибровки удалён"));
    EXPECT_TRUE(log.hasLine("[CalibrationService] mel stats сброшены к дефолтным"));
    EXPECT_TRUE(log.hasLine("[FFI] mel stats сброшены к дефолтным значениям"));
    // Without the library a reset cannot be carried out and throws, while asking for the active
    // state simply answers false.
    EXPECT_THROW(SttEngineBindings::unbound()->resetMelStatistics(), StateError);
    EXPECT_FALSE(SttEngineBindings::unbound()->customMelStatsActive());
}
