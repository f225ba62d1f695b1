/*
 * Runs audio capture in a worker and passes its messages on to listeners. The calls that return a
 * QFuture wrap callback chains: a warm-up spawns the worker, waits for its handshake and then for
 * "inited"; a start sends "start" and waits for "started". A step under way is shared by later
 * callers through an AudioCompletion and ended by a time-out if no answer comes. Outside the
 * destructor, a worker is dropped only through teardown, which empties worker_ and ends the
 * pending steps before waiting for the old worker. The state has no lock, so use the engine from
 * its own thread.
 */
#include "audio/AudioEngineV3.h"

#include "audio/AudioMapCodec.h"
#include "audio/AudioTimeoutError.h"
#include "audio/AudioWorker.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "core/WorkerPort.h"
#include "runtime/LibraryFileName.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPromise>
#include <QTimer>
#include <chrono>

namespace varnel {

namespace {
// Steady time does not jump when the system clock is set; only differences between two readings
// mean anything.
qint64 steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An exception_ptr can be read only by rethrowing it. Null gives an empty string, and something
// thrown that is not a std::exception gives a fixed text.
QString textOf(const std::exception_ptr& e) {
    if (!e) return QString();
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorText(ex);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString deviceText(const std::optional<QString>& id) { return id ? *id : QStringLiteral("(default)"); }

QVariantMap command(const char* cmd) { return {{QStringLiteral("cmd"), QString::fromLatin1(cmd)}}; }

}  // namespace

AudioEngineV3::AudioEngineV3(std::shared_ptr<FileLogger> logger, std::optional<RuntimePathResolver> resolver,
                             WorkerEntry entry, QObject* parent)
    : QObject(parent),
      logger_(std::move(logger)),
      resolver_(std::move(resolver)),
      entry_(entry ? std::move(entry) : WorkerEntry(&audioWorkerMain)) {}

AudioEngineV3::~AudioEngineV3() {
    // Disconnected first, so that no message or exit of the worker reaches an engine that is being
    // destroyed.
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    if (worker_) {
        worker_->send(command("stop"));
        worker_->close();
        worker_.reset();  // joins within its bound, else detaches
    }
}

QFuture<void> AudioEngineV3::toFuture(const std::function<void(Done)>& op) {
    // Shared because std::function needs a copyable callable and a QPromise can only be moved. The
    // operation must call its callback once; if every copy is dropped uncalled, the promise's
    // destructor cancels the future instead of leaving it pending.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    op([promise](std::exception_ptr e) {
        if (e) promise->setException(e);
        promise->finish();
    });
    return future;
}

QFuture<void> AudioEngineV3::warmup(std::optional<AudioEngineConfig> config) {
    return toFuture([this, config](Done done) { warmupAsync(config, std::move(done)); });
}

QFuture<void> AudioEngineV3::start(std::optional<AudioEngineConfig> config) {
    return toFuture([this, config](Done done) { startAsync(config, std::move(done)); });
}

QFuture<void> AudioEngineV3::reinit(const AudioEngineConfig& config) {
    return toFuture([this, config](Done done) { reinitAsync(config, std::move(done)); });
}

QFuture<void> AudioEngineV3::dispose() {
    return toFuture([this](Done done) {
        AppLog::debugPrint(QStringLiteral("[AudioEngineV3] dispose()"));
        if (capturing_) {
            capturing_ = false;
            send(command("pause"));
        }
        // The streams close in the callback, not before: a warm-up that the teardown cuts short
        // still adds its error to errors_. The outcome is reported as success in either case.
        teardown([this, done](std::exception_ptr) {
            chunks_.close();
            vadEvents_.close();
            metrics_.close();
            errors_.close();
            rawPcm_.close();
            done(nullptr);
        });
    });
}

void AudioEngineV3::warmupAsync(std::optional<AudioEngineConfig> config, Done done) {
    // When already warm, the given config is ignored, even for another device. startAsync makes up
    // for this by comparing the device and noise suppression itself.
    if (warm_) {
        done(nullptr);
        return;
    }
    if (warming_) {  // a warm-up is already under way: share its outcome
        warming_->wait(std::move(done));
        return;
    }
    if (config) config_ = *config;
    AppLog::debugPrint(QStringLiteral("[AudioEngineV3] warmup(): старт"));
    // The device this worker is initialised with; config_ may change while
    // the warm-up runs (a start for another device joins it).
    const std::optional<QString> spawnedDeviceId = config_.deviceId;
    const bool spawnedDenoise = config_.denoiseEnabled;
    auto warming = warming_ = AudioCompletion::create();
    // The caller is registered before the spawn, because the spawn can fail at once and run the
    // whole failure path before spawnWorker returns.
    warming->wait(std::move(done));

    auto fail = [this, warming](std::exception_ptr e) {
        const QString text = textOf(e);
        AppLog::debugPrint(QStringLiteral("[AudioEngineV3] Warmup fail: ") + text + u'\n');
        warm_ = false;
        errors_.add(QStringLiteral("Warmup failed: ") + text);
        // The waiters hear of the failure only after the teardown, and until then warming_ stays
        // set, so calls in between join this failing warm-up. If a teardown caused the failure,
        // worker_ is already empty and this nested one completes at once.
        teardown([this, warming, e](std::exception_ptr) {
            if (warming_ == warming) warming_.reset();
            warming->fail(e);
        });
    };

    spawnWorker([this, warming, fail, spawnedDeviceId, spawnedDenoise](std::exception_ptr e) {
        if (e) {
            fail(e);
            return;
        }
        // Set before the command goes out, so that the "inited" status finds a completion to
        // resolve.
        auto init = pendingInit_ = AudioCompletion::create();
        send(command("init"));
        QTimer::singleShot(kInitTimeoutMs, Qt::PreciseTimer, this, [init] {
            if (init->isCompleted()) return;
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] warmup(): init timeout 5s — сброс"));
            init->fail(std::make_exception_ptr(AudioTimeoutError(QStringLiteral("Audio isolate init timeout (5s)"))));
        });
        // The waiter knows its completion by address only: holding it would
        // make the completion own itself, and an init still pending when the
        // engine goes away (with its time-out) would keep the whole warm-up,
        // and the caller's promise, alive for ever.
        init->wait([this, initId = init.get(), warming, fail, spawnedDeviceId, spawnedDenoise](std::exception_ptr e) {
            // Cleared only if it is still this init; a newer one may have taken its place.
            if (pendingInit_.get() == initId) pendingInit_.reset();
            if (e) {
                fail(e);
                return;
            }
            // These three are set before complete(), which runs the waiters on the spot: a start
            // waiting here reads them to decide whether the worker was opened on the right device
            // and noise suppression.
            warm_ = true;
            initDeviceId_ = spawnedDeviceId;
            initDenoise_ = spawnedDenoise;
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] Warmup завершён"));
            if (warming_ == warming) warming_.reset();
            warming->complete();
        });
    });
}

void AudioEngineV3::startAsync(std::optional<AudioEngineConfig> config, Done done) {
    if (capturing_) {
        done(nullptr);
        return;
    }
    if (starting_) {  // one "start" at a time; later callers share it
        starting_->wait(std::move(done));
        return;
    }
    auto starting = starting_ = AudioCompletion::create();
    starting->wait(std::move(done));
    const AudioEngineConfig cfg = config ? *config : config_;

    // Common end of every failed start: the worker is dropped, also when only the start command
    // failed, so the next start begins with a fresh warm-up. The callers are told after the
    // teardown.
    auto fail = [this, starting](std::exception_ptr e) {
        AppLog::debugPrint(QStringLiteral("[AudioEngineV3] start fail: ") + textOf(e));
        capturing_ = false;
        teardown([this, starting, e](std::exception_ptr) {
            warm_ = false;
            if (starting_ == starting) starting_.reset();
            starting->fail(e);
        });
    };
    // Takes the outcome of whichever path made the worker ready, a warm-up, a reinit or nothing at
    // all, and sends the start command only if there was no error.
    auto proceed = [this, starting, fail](std::exception_ptr e) {
        if (e) {
            fail(e);
            return;
        }
        sendStart([this, starting, fail](std::exception_ptr e) {
            if (e) {
                fail(e);
                return;
            }
            // Set only once the worker has confirmed, so a stopCapture during the start finds no
            // capture to pause.
            capturing_ = true;
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] start(): подтверждено status=started"));
            if (starting_ == starting) starting_.reset();
            starting->complete();
        });
    };

    // Warm on another device than asked for, or with the other noise
    // suppression (the capture context is opened with it): reinitialise first.
    auto sameInit = [this](const AudioEngineConfig& c) {
        return c.deviceId == initDeviceId_ && c.denoiseEnabled == initDenoise_;
    };
    // Serves as a direct call on a warm engine and as the waiter of a warm-up. In the second case
    // the warm-up may have been begun by another caller for another device, hence the comparison
    // after it has finished.
    auto reinitIfOtherDevice = [this, cfg, proceed, sameInit](std::exception_ptr e) {
        if (e || !warm_ || sameInit(cfg)) {
            proceed(e);
            return;
        }
        if (cfg.deviceId != initDeviceId_) {
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] start(): deviceId изменился (") + deviceText(initDeviceId_) +
                               QStringLiteral(" → ") + deviceText(cfg.deviceId) + QStringLiteral(") — reinit"));
        } else {
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] start(): denoise изменился (") + boolText(initDenoise_) +
                               QStringLiteral(" → ") + boolText(cfg.denoiseEnabled) + QStringLiteral(") — reinit"));
        }
        reinitAsync(cfg, proceed);
    };
    if (warm_) {
        // With the same device and noise suppression the worker is kept and only the stored config
        // changes: if it was warmed with softPauseMs 384 and 600 is asked for now, sendStart sees
        // the difference and sends the new config first. Otherwise the reinit stores the config.
        if (sameInit(cfg)) config_ = cfg;
        reinitIfOtherDevice(nullptr);
        return;
    }
    // Stored here as well, because warmupAsync returns before storing it when it joins a warm-up
    // already under way.
    config_ = cfg;
    // A warm-up under way for another device is joined, then replaced.
    warmupAsync(cfg, reinitIfOtherDevice);
}

void AudioEngineV3::sendStart(Done done) {
    // A worker warmed up before this start holds the configuration of then
    // (the segmentation policy of the engine known at the time): it cuts this
    // capture by the one asked for now.
    if (!(config_ == workerConfig_)) applyConfig(config_);
    AppLog::debugPrint(QStringLiteral("[AudioEngineV3] start(): отправка cmd=start"));
    // Replaces an earlier completion; as with the init, it must exist before the command is sent.
    auto pending = pendingStart_ = AudioCompletion::create();
    send(command("start"));
    // Needs no check for an earlier answer: failing a completion that is already done has no
    // effect. The timer also keeps the completion alive until it fires.
    QTimer::singleShot(kStartTimeoutMs, Qt::PreciseTimer, this, [pending] {
        pending->fail(std::make_exception_ptr(
            AudioTimeoutError(QStringLiteral("Audio start timeout (6s) — capture stream не открылся"))));
    });
    // By address only, as the init's waiter (warmupAsync).
    pending->wait([this, pendingId = pending.get(), done](std::exception_ptr e) {
        if (pendingStart_.get() == pendingId) pendingStart_.reset();
        done(e);
    });
}

void AudioEngineV3::reinitAsync(const AudioEngineConfig& config, Done done) {
    AppLog::debugPrint(QStringLiteral("[AudioEngineV3] reinit(): teardown + warmup"));
    if (capturing_) {
        capturing_ = false;
        send(command("pause"));
    }
    // The new warm-up has to wait for the teardown's callback, so that the old worker has ended,
    // or been given up, before another one is spawned.
    teardown([this, config, done](std::exception_ptr) {
        warm_ = false;
        warmupAsync(config, done);
    });
}

// The returned future does not carry an error: the waiters drop it and report success, whether the
// worker confirmed the pause, went away or was given up on.
QFuture<void> AudioEngineV3::stopCapture() {
    if (!capturing_) {
        // A pause already under way is still the one to wait for.
        if (pendingPause_ && !pendingPause_->isCompleted()) {
            return toFuture([pause = pendingPause_](Done done) { pause->wait([done](std::exception_ptr) { done(nullptr); }); });
        }
        return toFuture([](Done done) { done(nullptr); });
    }
    // Cleared before the worker answers, so that a second stop takes the branch above and joins
    // this pause instead of sending another.
    capturing_ = false;
    auto pause = pendingPause_ = AudioCompletion::create();
    // The stop moment: the worker reads the audio up to it, also when it
    // arrives late.
    QVariantMap request = command("pause");
    // Microseconds of the steady clock, comparable only with readings of that same clock.
    request.insert(QStringLiteral("atUs"), static_cast<qlonglong>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count()));
    send(request);
    PauseWatch watch;
    watch.pause = pause;
    // Both the total wait and the time without a sign of life are counted from the moment of
    // sending.
    watch.sentAtMs = watch.lastSignMs = steadyNowMs();
    watch.cpuNs = worker_ ? worker_->cpuTimeNs() : std::nullopt;
    watch.messages = workerMessages_;
    watchPause(std::move(watch));
    return toFuture([pause](Done done) { pause->wait([done](std::exception_ptr) { done(nullptr); }); });
}

// Looks at the worker once per timer and arms the next look itself, handing the updated watch on
// by value. The wait ends when the pause completes, when the worker has shown no sign of work for
// long enough, or at the overall limit.
void AudioEngineV3::watchPause(PauseWatch watch) {
    QTimer::singleShot(kPausePollMs, Qt::PreciseTimer, this, [this, watch]() mutable {
        if (watch.pause->isCompleted()) return;
        const qint64 now = steadyNowMs();
        const std::optional<qint64> cpu = worker_ ? worker_->cpuTimeNs() : std::nullopt;
        // A sign of work is a new message or more processor time than at the last look, such as
        // 5.2 ms after 5.0 ms. A first reading after none also counts; where no processor time can
        // be read, messages alone decide.
        const bool working = workerMessages_ != watch.messages || (cpu && (!watch.cpuNs || *cpu > *watch.cpuNs));
        if (working) {
            watch.lastSignMs = now;
            watch.quietPolls = 0;
        } else {
            ++watch.quietPolls;
        }
        // Stored at each look, so the next one compares with this look and not with the start of
        // the wait.
        watch.cpuNs = cpu;
        watch.messages = workerMessages_;
        const qint64 waited = now - watch.sentAtMs;
        const auto giveUp = [&watch](const QString& why) {
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] stopCapture(): status=paused не пришёл ") + why +
                               QStringLiteral(" — продолжаем"));
            // Completed, not failed, so the caller goes on. A "paused" that arrives afterwards
            // finds a finished completion and changes nothing for those who waited.
            watch.pause->complete();
        };
        // Holds even for a worker that is still working, so the wait is bounded in every case.
        if (waited >= kPauseLimitMs) {
            giveUp(QStringLiteral("за %1s").arg(kPauseLimitMs / 1000));
            return;
        }
        // Both conditions are needed. If the main loop itself was held up, a single late look can
        // find the whole time-out gone by; requiring several quiet looks in a row keeps that from
        // being taken for a stalled worker.
        if (now - watch.lastSignMs >= kPauseTimeoutMs && watch.quietPolls >= kPauseQuietPolls) {
            giveUp(QStringLiteral("за %1 ms: воркер без признаков работы %2 ms").arg(waited).arg(now - watch.lastSignMs));
            return;
        }
        // The flag travels in the watch, so this is said once per pause and not at every look.
        if (waited >= kPauseTimeoutMs && !watch.saidLate) {
            watch.saidLate = true;
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] stopCapture(): status=paused ещё не пришёл за %1 ms — "
                                              "воркер работает, ждём")
                                   .arg(waited));
        }
        watchPause(std::move(watch));
    });
}

void AudioEngineV3::completePause() {
    if (!pendingPause_) return;
    // Taken out of the member before completing: a waiter may begin a new pause, and clearing the
    // member afterwards would lose it.
    auto pause = std::move(pendingPause_);
    pendingPause_.reset();
    pause->complete();
}

void AudioEngineV3::applyConfig(const AudioEngineConfig& config) {
    config_ = config;
    // Remembers what the worker was last told, which sendStart compares with config_. The device
    // and noise suppression recorded at init stay as they are, so a later start still notices a
    // change in them and reinitialises.
    workerConfig_ = config;
    send({{QStringLiteral("cmd"), QStringLiteral("config")}, {QStringLiteral("config"), config.toMap()}});
}

void AudioEngineV3::setVadThreshold(double value) {
    // Goes to the present worker only; config_ is unchanged, so a worker spawned later begins with
    // the threshold stored there.
    send({{QStringLiteral("cmd"), QStringLiteral("set_vad_threshold")}, {QStringLiteral("value"), value}});
}

void AudioEngineV3::setDiagnosticMode(bool enabled, int windowMs) {
    send({{QStringLiteral("cmd"), QStringLiteral("set_diagnostic_mode")},
          {QStringLiteral("enabled"), enabled},
          {QStringLiteral("windowMs"), windowMs}});
}

int AudioEngineV3::listenRawPcm(std::function<void(const QList<float>&)> onData, std::function<void()> onDone,
                                QObject* context) {
    // Listeners get the samples alone; the capture time of each block is dropped here.
    return rawPcm_.listen([onData = std::move(onData)](const TimestampedPcm& p) { onData(p.samples); },
                          std::move(onDone), context);
}

void AudioEngineV3::send(const QVariantMap& message) {
    if (worker_) worker_->send(message);  // a dead worker's port loses it silently
}

std::optional<QString> AudioEngineV3::vadModelPath() {
    // Looked up anew for each spawned worker, so a model file added later is found by the next
    // warm-up.
    const QString path = AppPaths::dataDir() + QStringLiteral("/models/stt/silero-vad-v5.onnx");
    if (QFileInfo::exists(path)) return path;
    return std::nullopt;
}

std::optional<QString> AudioEngineV3::resolve(const QString& fileName, const QString& folder) const {
    if (resolver_) return resolver_->resolve(fileName, folder).path;
    return RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()).resolve(fileName, folder).path;
}

AudioWorkerArgs AudioEngineV3::buildArgs() const {
    AudioWorkerArgs args;
    args.config = config_.toMap();
    // The worker gets a log file of its own, and only if the logger is writing somewhere; the
    // directory is made before the path is handed over.
    if (logger_ && logger_->hasSink()) {
        AppPaths::ensureDir(AppPaths::logsDir());
        args.debugLogPath = AppPaths::logsDir() + QStringLiteral("/debug_") +
                            FileLogger::fileStamp(QDateTime::currentDateTime()) + QStringLiteral("_isolate.log");
    }
    args.vadModelPath = vadModelPath();
    args.sttLibraryPath = resolve(libraryFileName(QStringLiteral("kestrel")), QStringLiteral("libs-stt"));
    args.onnxRuntimePath = resolve(libraryFileName(QStringLiteral("onnxruntime")), QStringLiteral("libs-stt"));
    return args;
}

void AudioEngineV3::spawnWorker(Done done) {
    // A worker that is already there counts as ready, without a new handshake.
    if (worker_) {
        done(nullptr);
        return;
    }
    auto handshake = handshake_ = AudioCompletion::create();
    handshake->wait(std::move(done));
    std::shared_ptr<WorkerPort> port;
    try {
        // The worker's function holds its own copies of the entry and the arguments and does not
        // touch the engine, whose members belong to the other thread.
        WorkerEntry entry = entry_;
        AudioWorkerArgs args = buildArgs();
        // Matches the config just put into the arguments, so the first start sends a config
        // command only if config_ has changed since.
        workerConfig_ = config_;
        port = WorkerPort::spawn(QStringLiteral("AudioEngineV3"), [entry, args](WorkerContext& ctx) {
            // An exception must not leave the thread's function, which would end the process. It
            // is posted as a message and handled by onWorkerError.
            try {
                entry(ctx, args);
            } catch (const std::exception& e) {
                ctx.post({{QStringLiteral("type"), QStringLiteral("workerError")},
                          {QStringLiteral("error"), errorText(e)}});
            } catch (...) {
                ctx.post({{QStringLiteral("type"), QStringLiteral("workerError")},
                          {QStringLiteral("error"), QStringLiteral("unknown isolate error")}});
            }
        });
    } catch (...) {
        // Also catches a failure while building the arguments; worker_ has not been set yet, so
        // there is nothing to tear down here.
        handshake->fail(std::current_exception());
        return;
    }
    WorkerPort* raw = port.get();
    worker_ = port;
    // The raw pointer serves only to recognise the sender: a signal from a worker that has since
    // been replaced is ignored. Holding the shared pointer here would let the connection keep its
    // own sender alive.
    connections_ << connect(raw, &WorkerPort::message, this, [this, raw](const QVariantMap& m) {
        if (worker_.get() == raw) onWorkerMessage(m);
    });
    connections_ << connect(raw, &WorkerPort::finished, this, [this, raw] {
        if (worker_.get() == raw) onWorkerExit();
    });
    QTimer::singleShot(kHandshakeTimeoutMs, Qt::PreciseTimer, this, [this, handshake] {
        if (handshake->isCompleted()) return;
        AppLog::debugPrint(QStringLiteral("[AudioEngineV3] Handshake timeout 5s — kill isolate"));
        if (handshake_ == handshake) handshake_.reset();  // fails below with the time-out, after the teardown
        teardown([handshake](std::exception_ptr) {
            handshake->fail(
                std::make_exception_ptr(AudioTimeoutError(QStringLiteral("Audio isolate handshake timeout (5s)"))));
        });
    });
}

// Drops the worker and calls back when it has ended or its time is up. The members are emptied and
// the signals cut before any completion fails, because the waiters run at once and may call
// teardown again; that inner call then finds no worker.
void AudioEngineV3::teardown(Done done) {
    if (worker_) worker_->send(command("stop"));
    std::shared_ptr<WorkerPort> old = std::move(worker_);
    worker_.reset();
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    warm_ = false;
    if (pendingInit_ && !pendingInit_->isCompleted()) {
        pendingInit_->fail(std::make_exception_ptr(StateError(QStringLiteral("Audio isolate torn down before init"))));
    }
    // Nothing of the old worker may answer for a new one: its pending
    // handshake and start end here too.
    if (handshake_ && !handshake_->isCompleted()) {
        // Held in a local and cleared first, because the handshake's waiter does not clear the
        // member itself, as those of the init and the start do.
        auto h = handshake_;
        handshake_.reset();
        h->fail(std::make_exception_ptr(StateError(QStringLiteral("Audio isolate torn down before handshake"))));
    }
    if (pendingStart_ && !pendingStart_->isCompleted()) {
        pendingStart_->fail(std::make_exception_ptr(StateError(QStringLiteral("Audio isolate torn down before start"))));
    }
    completePause();  // nothing more comes from the old worker
    // Without a worker the callback runs before teardown returns; callers must be ready for both
    // orders.
    if (!old) {
        done(nullptr);
        return;
    }
    old->close();  // the worker's stop flag: it ends after the requests already queued
    const auto closedAt = std::chrono::steady_clock::now();
    // The timer's function owns the old port from here on, so a new worker can take its place in
    // worker_ meanwhile.
    QTimer::singleShot(kKillDelayMs, Qt::PreciseTimer, this, [this, old, done, closedAt] { reap(old, closedAt, done); });
}

void AudioEngineV3::reap(std::shared_ptr<WorkerPort> worker, std::chrono::steady_clock::time_point closedAt, Done done) {
    // The bound is wall time: on a loaded machine the poll timers fire late,
    // so counting their ticks would wait far longer than the bound. It is
    // kept to the full bound, not to whole milliseconds that may each be cut
    // short.
    const auto waited = std::chrono::steady_clock::now() - closedAt;
    // Looked at before the bound, so a worker that ended just in time is joined and not reported
    // as stuck.
    if (worker->isFinished()) {
        worker->join(kJoinBoundMs);
        done(nullptr);
        return;
    }
    if (waited >= std::chrono::milliseconds(kJoinBoundMs)) {
        AppLog::log(QStringLiteral("[AudioEngineV3] ERROR: audio worker did not stop within %1 ms — detached, its "
                                   "native handles stay with it")
                        .arg(kJoinBoundMs),
                    QString(), QString(), QString(), kLogError);
        // No further waiting: the worker is left behind and the caller goes on without an error,
        // so a stuck worker cannot block a reinit or dispose.
        worker->join(0);
        done(nullptr);
        return;
    }
    constexpr int kPollMs = 20;
    QTimer::singleShot(kPollMs, this, [this, worker, closedAt, done] { reap(worker, closedAt, done); });
}

void AudioEngineV3::onWorkerMessage(const QVariantMap& message) {
    // Counts every message, whatever its type, because watchPause takes any of them as a sign of
    // work.
    ++workerMessages_;
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("requestPort")) {
        // The worker's first sign that it takes requests; it lets spawnWorker's caller go on to
        // the init.
        if (handshake_ && !handshake_->isCompleted()) handshake_->complete();
        return;
    }
    if (type == QLatin1String("workerError")) {
        onWorkerError(message.value(QStringLiteral("error")).toString());
        return;
    }
    try {
        handleMessage(message);
    } catch (const std::exception& e) {
        // Uncaught in the listener: reported, and later messages still count.
        AppLog::log(QStringLiteral("[AudioEngineV3] uncaught error in message listener (type=") + type + u')',
                    QString(), errorText(e), QString(), kLogError);
    }
}

void AudioEngineV3::handleMessage(const QVariantMap& message) {
    const QString type = message.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("chunk")) {
        const AudioMetricsV3 m = AudioMetricsV3::fromMap(AudioMapCodec::requiredMap(message, QStringLiteral("metrics")));
        // The map does not say where the sound came from, so the chunk is marked with the source
        // in config_ at the moment the message arrives.
        AudioChunk chunk = AudioChunk::fromMap(message, config_.captureSource);
        chunk.metrics = m;
        if (isSttDebugEnabled()) {
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] chunk source=") + enumId(chunk.source) + QStringLiteral(" final=") +
                  (chunk.isFinal ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" frames=") +
                  QString::number(chunk.frameCount));
        }
        chunks_.add(chunk);
        metrics_.add(chunk.metrics);
    } else if (type == QLatin1String("vad_event")) {
        vadEvents_.add(VadEvent::fromMap(message));
    } else if (type == QLatin1String("metrics")) {
        metrics_.add(AudioMetricsV3::fromMap(message));
    } else if (type == QLatin1String("status")) {
        const QString status = message.value(QStringLiteral("status")).toString();
        AppLog::debugPrint(QStringLiteral("[AudioEngineV3] status=") + status);
        if (status == QLatin1String("inited")) {
            // A status with nothing waiting for it, such as a late answer after a time-out, is
            // only logged.
            if (pendingInit_) pendingInit_->complete();
        } else if (status == QLatin1String("started")) {
            if (pendingStart_) pendingStart_->complete();
        } else if (status == QLatin1String("paused")) {
            completePause();
        }
    } else if (type == QLatin1String("error")) {
        const QVariant v = message.value(QStringLiteral("error"));
        const QString text = v.isValid() && !v.isNull() ? v.toString() : QStringLiteral("unknown");
        AppLog::debugPrint(QStringLiteral("[AudioEngineV3] Ошибка в Isolate: ") + text);
        errors_.add(QStringLiteral("Audio isolate error: ") + text);
        // An error during the init or the start fails that step, and its failure path tears the
        // worker down. During a running capture the error is only passed to the listeners and the
        // capture goes on.
        if (pendingInit_) pendingInit_->fail(std::make_exception_ptr(StateError(text)));
        if (pendingStart_) pendingStart_->fail(std::make_exception_ptr(StateError(text)));
    } else if (type == QLatin1String("raw_pcm")) {
        TimestampedPcm pcm = TimestampedPcm::fromMap(message);
        // Logged for the first block only, as this flag is not reset by a new capture or a new
        // worker.
        if (!firstRawLogged_) {
            firstRawLogged_ = true;
            AppLog::debugPrint(QStringLiteral("[AudioEngineV3] timestampedRawPcm: первый чанк timestampUs=") +
                  QString::number(pcm.captureTimeUs));
        }
        rawPcm_.add(pcm);
    }
}

void AudioEngineV3::onWorkerError(const QString& errorText) {
    const QString text = errorText.isEmpty() ? QStringLiteral("unknown isolate error") : errorText;
    AppLog::debugPrint(QStringLiteral("[AudioEngineV3] onError: ") + text);
    errors_.add(QStringLiteral("Audio isolate error: ") + text);
    warm_ = false;
    capturing_ = false;
    if (pendingInit_) pendingInit_->fail(std::make_exception_ptr(StateError(text)));
    // Releases a caller waiting in stopCapture at once instead of leaving it to the polling.
    completePause();
}

// Reached only for an exit nobody asked for: teardown cuts the signals before it stops a worker,
// so a requested end is not reported as unexpected.
void AudioEngineV3::onWorkerExit() {
    AppLog::debugPrint(QStringLiteral("[AudioEngineV3] onExit: isolate exited"));
    errors_.add(QStringLiteral("Audio isolate exited unexpectedly"));
    warm_ = false;
    capturing_ = false;
    // Failed before the teardown below, which would otherwise give the less exact reason that the
    // worker was torn down.
    if (pendingInit_) pendingInit_->fail(std::make_exception_ptr(StateError(QStringLiteral("Audio isolate exited before init"))));
    // Nobody listens on the dead worker's port: drop it, so that the next
    // warm-up spawns a fresh worker at once.
    teardown([](std::exception_ptr) {});
}

}  // namespace varnel
