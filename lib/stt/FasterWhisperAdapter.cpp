/*
 * Decodes speech in a Python child process: init() checks its conditions, spawns the server,
 * awaits its banner and sends an "init" request; pushAudio() then gathers samples, and
 * endSegment() writes them to a temporary WAV file, sends a "transcribe" request and publishes a
 * final result. Work goes on in callbacks of the child's signals and the channel's replies. child_
 * marks the current process: a path that stops it clears child_ first, so the exit handler leaves
 * that process to its stopper. Once a server is gone, initialized_ is false and audio is dropped
 * until init() succeeds again.
 */
#include "stt/FasterWhisperAdapter.h"

#include "stt/TuningValues.h"

#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"
#include "stt/ExperimentalGate.h"
#include "stt/FasterWhisperChannel.h"
#include "stt/FasterWhisperProcess.h"
#include "stt/FasterWhisperTempAudio.h"
#include "stt/SttEngineRegistry.h"
#include "stt/TuningValues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

constexpr int kSampleRate = 16000;
const QString kFasterWhisperLogTag = u"faster-whisper"_s;
const QString kScriptRelative = u"experimental/faster_whisper_server/server.py"_s;

// The error has to be rethrown because currentErrorText() works on the exception being handled.
QString exceptionText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentErrorText();
    }
}

QString fieldText(const Json& object, const char* key) { return FasterWhisperChannel::fieldText(object, key); }

// A numeric field as a whole number (0 when absent or not a number).
qint64 integerField(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    // Read as a double so that integers and fractions both pass; 12.9 becomes 12, and a value that
    // is not finite becomes 0.
    const double v = it->get<double>();
    return std::isfinite(v) ? qint64(std::trunc(v)) : 0;
}

}  // namespace

FasterWhisperAdapter::FasterWhisperAdapter(std::shared_ptr<ExperimentalGate> gate, std::shared_ptr<FileLogger> logger,
                                           Options options)
    : SttEngine(SttEngineType::experimentalFasterWhisper),
      gate_(std::move(gate)),
      logger_(std::move(logger)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : EngineClock::system()),
      channel_(clock_, [this](const QString& message) { log(message, Level::warn); }) {}

// The order matters: the waits hold callbacks that use this object, and deleting a process could
// otherwise still signal into it.
FasterWhisperAdapter::~FasterWhisperAdapter() {
    // Nothing may call back into a half-destroyed adapter: drop the waits
    // first, then kill and reap whatever child is left.
    channel_.dropWaits();
    exitWaits_.clear();
    // Every process is created with the adapter as its parent, so this also finds those no longer
    // in child_, such as one whose stop is still being waited for.
    const auto children = findChildren<FasterWhisperProcess*>(Qt::FindDirectChildrenOnly);
    for (FasterWhisperProcess* p : children) {
        disconnect(p, nullptr, this, nullptr);
        delete p;
    }
    child_ = nullptr;
}

QString FasterWhisperAdapter::name() const { return SttEngineRegistry::displayName(engineType()); }

// The level is not passed to the log file; it only decides whether the message goes to stderr as
// well, which also works without a logger.
void FasterWhisperAdapter::log(const QString& message, Level level) const {
    if (logger_) logger_->log(kFasterWhisperLogTag, message);
    if (level == Level::error) {
        std::fprintf(stderr, "[FasterWhisperAdapter] %s\n", message.toUtf8().constData());
        std::fflush(stderr);
    }
}

QString FasterWhisperAdapter::nextRequestId(const QString& prefix) {
    return channel_.nextRequestId(prefix);
}

QString FasterWhisperAdapter::serverScriptPath() const {
    const QString exe =
        options_.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : options_.executablePath;
    const QFileInfo info(exe);
    // Symbolic links are resolved first, so a link to the program elsewhere still leads to the
    // real installation. The canonical path is empty for a file that does not exist, hence the
    // absolute one as a substitute.
    const QString resolved = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    // One folder above the program's own: "/opt/app/bin/program" gives the base "/opt/app", and
    // the script is expected in "experimental" below it.
    const QString base = QDir::cleanPath(QFileInfo(resolved).absolutePath() + u"/.."_s);
    return base + u"/"_s + kScriptRelative;
}

// Builds a WAV file in memory: a 44-byte header, then the samples as 32-bit floats, one channel at
// 16 kHz. One second is 16000 samples, so 64000 data bytes and 64044 in all.
QByteArray FasterWhisperAdapter::floatWavBytes(std::span<const float> samples) {
    const quint32 dataSize = quint32(samples.size() * 4);
    QByteArray out(44, '\0');
    char* h = out.data();
    auto u32 = [h](int at, quint32 v) { qToLittleEndian(v, h + at); };
    auto u16 = [h](int at, quint16 v) { qToLittleEndian(v, h + at); };
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the data plus the remaining 36
    // header bytes: 64036 for one second.
    u32(4, dataSize + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    // The length of the format block that follows, up to the "data" mark at byte 36.
    u32(16, 16);
    u16(20, 3);  // IEEE float
    u16(22, 1);
    u32(24, kSampleRate);
    // Bytes in a second, 64000: each sample is one 4-byte frame, which is also the block size two
    // lines below.
    u32(28, kSampleRate * 4);
    u16(32, 4);
    u16(34, 32);
    std::memcpy(h + 36, "data", 4);
    u32(40, dataSize);
    out.append(reinterpret_cast<const char*>(samples.data()), qsizetype(dataSize));
    return out;
}

double FasterWhisperAdapter::confidenceOf(const Json& reply) {
    if (!reply.is_object()) return 0;
    auto it = reply.find("segments");
    if (it == reply.end() || !it->is_array() || it->empty()) return 0;
    double sum = 0;
    int n = 0;
    for (const Json& s : *it) {
        if (!s.is_object()) continue;
        auto lp = s.find("avg_logprob");
        // A segment without a usable number is left out of the mean, so it does not pull it down.
        if (lp == s.end() || !lp->is_number()) continue;
        sum += lp->get<double>();
        ++n;
    }
    if (n == 0) return 0;
    const double mean = std::clamp(sum / n, -1.0, 0.0);
    return std::clamp(mean + 1.0, 0.0, 1.0);
}

int FasterWhisperAdapter::transcribeLimitMs(std::ptrdiff_t samples, const Limits& limits) {
    const double seconds = double(samples) / kSampleRate;
    // Three times the length of the audio, then held within the configured bounds: 160000 samples
    // are 10 s and ask for 30000 ms. The bounds keep very short audio from getting almost no time
    // and long audio from waiting without end.
    const qint64 limit = std::llround(3.0 * seconds * 1000.0);
    return int(std::clamp<qint64>(limit, limits.transcribeMinMs, limits.transcribeMaxMs));
}

// Closes a failed segment with a result that has no text but the right time span, so listeners
// still hear about it. After the results are closed nothing is sent.
void FasterWhisperAdapter::emitEmptyFinal(const QString& reason, Micros start, double seconds) {
    if (resultsAreClosed()) return;
    FinalResult r;
    r.confidence = 0;
    r.start = start;
    r.end = start + std::chrono::milliseconds(std::llround(seconds * 1000.0));
    r.decodeType = SttDecodeType::whisper;
    publishFinal(r);
    log(u"emitted empty FinalResult ("_s + reason + u")"_s, Level::warn);
}

std::optional<qint64> FasterWhisperAdapter::serverPid() const {
    if (!child_) return std::nullopt;
    try {
        // The process throws when it has no pid to give; that is reported as none.
        return child_->pid();
    } catch (const StateError&) {
        return std::nullopt;
    }
}

// ---- the child and its output ----

void FasterWhisperAdapter::attach(FasterWhisperProcess* p) {
    connect(p, &FasterWhisperProcess::stdoutLine, this, [this](const QString& line) { channel_.onStdoutLine(line); });
    connect(p, &FasterWhisperProcess::stderrLine, this, &FasterWhisperAdapter::onStderrLine);
    connect(p, &FasterWhisperProcess::stdoutError, this,
            [this](const QString& e) { log(u"stdout stream error: "_s + e, Level::error); });
    connect(p, &FasterWhisperProcess::stderrError, this,
            [this](const QString& e) { log(u"stderr stream error: "_s + e, Level::warn); });
    connect(p, &FasterWhisperProcess::stdoutEof, this, [this] { log(u"stdout EOF"_s, Level::debug); });
    // The process goes along with the exit code, so the handler can tell the current child from
    // one that is being stopped.
    connect(p, &FasterWhisperProcess::exited, this, [this, p](int code) { onChildExited(p, code); });
}

// Cuts only the output signals; the connections for start and exit stay until forgetChild() drops
// them.
void FasterWhisperAdapter::detach(FasterWhisperProcess* p) {
    disconnect(p, &FasterWhisperProcess::stdoutLine, this, nullptr);
    disconnect(p, &FasterWhisperProcess::stderrLine, this, nullptr);
    disconnect(p, &FasterWhisperProcess::stdoutError, this, nullptr);
    disconnect(p, &FasterWhisperProcess::stderrError, this, nullptr);
    disconnect(p, &FasterWhisperProcess::stdoutEof, this, nullptr);
}

void FasterWhisperAdapter::forgetChild(FasterWhisperProcess* p) {
    detach(p);
    disconnect(p, nullptr, this, nullptr);
    if (child_ == p) child_ = nullptr;
    // This can run inside one of the process's own signals, so the object is deleted later, from
    // the event loop.
    p->deleteLater();
}

void FasterWhisperAdapter::onStderrLine(const QString& line) {
    QString l = line;
    while (l.endsWith(u'\r')) l.chop(1);
    if (l.trimmed().isEmpty()) return;
    log(u"[py-stderr] "_s + l, Level::debug);
}

void FasterWhisperAdapter::onChildExited(FasterWhisperProcess* p, int code) {
    if (p != child_) return;  // a child being stopped: its stopper waits for this itself
    const QString what = u"server exited (code="_s + QString::number(code) + u")"_s;
    log(what, Level::error);
    // The child is forgotten before any wait is failed: the callbacks below may run initFailed(),
    // which must find no child and so has nothing to kill.
    forgetChild(p);
    initialized_ = false;
    if (channel_.awaitsBanner()) {
        // An exit before the banner ends the init that waits for it, at once and not after the
        // banner's time limit.
        channel_.completeBanner(nullptr, std::make_exception_ptr(StateError(
                                    u"Python server завершился до banner (code="_s + QString::number(code) +
                                    u"). Проверьте, что faster-whisper установлен (см. "
                                    u"experimental/faster_whisper_server/README.md)."_s)));
    }
    // Fails whatever requests are open with the exit message, so a running transcription ends with
    // an empty final and a running init with an error.
    channel_.failAllPending(what);
}

void FasterWhisperAdapter::request(const QString& method, const Json& params, int limitMs, ReplyHandler done) {
    // Thrown directly and not passed to the handler, so callers have to catch it around the call.
    if (!child_) throw StateError(u"subprocess не запущен"_s);
    channel_.sendTo(child_, method, params, limitMs, std::move(done));
}

// Calls done once, on the exit or when the limit runs out, whichever comes first. A timeout
// arrives as code -1; callers ask hasExited() to tell the two apart, not the code. For a process
// that has already exited, done runs before this returns.
void FasterWhisperAdapter::waitExit(FasterWhisperProcess* p, int limitMs, std::function<void(int)> done) {
    if (p->hasExited()) {
        done(p->exitCodeValue());
        return;
    }
    const int key = nextExitWait_++;
    ExitWait& w = exitWaits_[key];
    w.done = std::move(done);
    w.connection = connect(p, &FasterWhisperProcess::exited, this, [this, key](int code) { finishExitWait(key, code); });
    w.timer = clock_->start(std::chrono::milliseconds(limitMs), [this, key] { finishExitWait(key, -1); });
}

void FasterWhisperAdapter::finishExitWait(int key, int code) {
    auto it = exitWaits_.find(key);
    // The other of the two events got here first and took the entry.
    if (it == exitWaits_.end()) return;
    // The entry leaves the map before done runs, because done may start another wait, as the step
    // from terminate to kill does. The timer inside may be the one firing now; an engine timer
    // allows being destroyed from its callback.
    ExitWait w = std::move(it->second);
    exitWaits_.erase(it);
    disconnect(w.connection);
    std::function<void(int)> done = std::move(w.done);
    done(code);
}

// Stops the child in two steps, terminate and then kill, each with the same time limit, and calls
// then at the end. Without a child, then runs immediately.
void FasterWhisperAdapter::killSubprocess(const QString& reason, std::function<void()> then) {
    if (!child_) {
        then();
        return;
    }
    log(u"kill subprocess ("_s + reason + u")"_s, Level::warn);
    FasterWhisperProcess* p = child_;
    // Cleared before the signal is sent, so onChildExited() does not treat the exit as a crash and
    // new requests are refused.
    child_ = nullptr;
    auto forget = [this, p, then](int) {
        forgetChild(p);
        initialized_ = false;
        then();
    };
    p->terminate();
    waitExit(p, options_.limits.killExitMs, [this, p, forget](int code) {
        if (p->hasExited()) {
            forget(code);
            return;
        }
        p->kill();
        // After the kill the child is forgotten even if its exit was not seen in time, so the
        // caller is not held up forever.
        waitExit(p, options_.limits.killExitMs, forget);
    });
}

// ---- engine operations ----

QFuture<void> FasterWhisperAdapter::init(const EngineConfig& config) {
    // A ready adapter keeps its server and model; the new configuration is not looked at.
    if (initialized_) {
        log(u"init called twice — ignoring"_s, Level::warn);
        return readyFuture();
    }
    try {
        // Checked before anything is changed, so the refused call does not disturb the one in
        // progress. This and the errors below reach the caller as a failed future, since the whole
        // body is inside the try.
        if (initInProgress_) {
            throw StateError(
                u"FasterWhisperAdapter init уже выполняется (concurrent call). Дождитесь завершения первого init() "
                u"перед повторным вызовом."_s);
        }
        if (disposed_) throw StateError(u"FasterWhisperAdapter: init после dispose()"_s);
        // A missing gate refuses just like a closed one.
        if (!gate_ || !gate_->allows(engineType())) {
            throw StateError(u"FasterWhisperAdapter отключён: EXPERIMENTAL_RUNTIMES=false. Пересоберите с "
                             u"-DVARNEL_EXPERIMENTAL_RUNTIMES=ON."_s);
        }
        const QString folder = config.modelPath;
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            throw StateError(u"CT2 model directory не найден: "_s + folder +
                             u". Модели CTranslate2 (tiny.en и base) ставит scripts/setup: фрагмент scripts/setup.d/whisper-models.sh "
                             u"кладёт их в .deps/whisper-models/ct2-tiny.en и ct2-base."_s);
        }
        // The variable names the interpreter to use, for example one inside a virtual environment;
        // without it "python3" is looked up.
        QString python = qEnvironmentVariable("FASTER_WHISPER_PYTHON");
        if (python.isEmpty()) python = u"python3"_s;
        const QString script = serverScriptPath();
        if (!QFileInfo(script).isFile()) {
            throw StateError(u"Python server скрипт не найден: "_s + script +
                             u". Проверьте, что experimental/faster_whisper_server/server.py присутствует в сборке."_s);
        }
        log(u"init python="_s + python + u" server="_s + script + u" model="_s + folder +
            u" device=cuda compute=int8"_s);
        // Set only once all conditions hold, so a refused init leaves the adapter free for another
        // attempt.
        initInProgress_ = true;
        // Cleared first, so the language of an earlier init does not linger when this
        // configuration has none.
        language_.reset();
        if (config.language && !config.language->trimmed().isEmpty()) language_ = config.language->trimmed();
        // Beam search of five by default; 1 is the greedy decode.
        if (auto v = tuning::integer(config.tuning, u"beam_size"_s); v && *v >= 1) beamSize_ = *v;
        channel_.forgetBanner();
        initPromise_ = std::make_shared<QPromise<void>>();
        initPromise_->start();
        // Taken before the process starts, because the paths that complete the init move the
        // promise out of the member.
        QFuture<void> future = initPromise_->future();

        auto* p = new FasterWhisperProcess(this);
        child_ = p;
        attach(p);
        connect(p, &FasterWhisperProcess::failedToStart, this, [this, p, python](const QString& error) {
            // The process may have been let go in the meantime, by dispose() for example; its late
            // signal must not fail or advance anything.
            if (child_ != p) return;
            forgetChild(p);
            initFailed(std::make_exception_ptr(StateError(
                u"Не удалось запустить Python ("_s + python + u"): "_s + error +
                u". Убедитесь, что Python и venv с faster-whisper установлены. См. "
                u"experimental/faster_whisper_server/README.md."_s)));
        });
        connect(p, &FasterWhisperProcess::started, this, [this, p, folder] {
            if (child_ != p) return;
            log(u"spawned pid="_s + QString::number(p->pid()));
            channel_.awaitBanner(options_.limits.bannerMs, [this, folder](const Json* banner, std::exception_ptr error) {
                if (error) {
                    // Only a timeout is handled here, with a message of its own. Other errors,
                    // such as the child's exit, go to initFailed() as they are.
                    bool timedOut = false;
                    try {
                        std::rethrow_exception(error);
                    } catch (const RequestTimeout&) {
                        timedOut = true;
                    } catch (...) {
                    }
                    if (!timedOut) {
                        initFailed(error);
                        return;
                    }
                    // The silent child is still running, so it is stopped first and the init fails
                    // only afterwards.
                    killSubprocess(u"banner timeout"_s, [this] {
                        initFailed(std::make_exception_ptr(StateError(
                            u"Python server не отправил banner за 30с. Проверьте, что faster-whisper установлен "
                            u"(см. experimental/faster_whisper_server/README.md)."_s)));
                    });
                    return;
                }
                log(u"banner: pid="_s + fieldText(*banner, "pid") + u" version="_s +
                    fieldText(*banner, "protocol_version"));
                Json params = {{"protocol_version", "1"},
                               {"model_path", folder.toStdString()},
                               {"device", "cuda"},
                               {"compute_type", "int8"}};
                // Without a language the field is left out of the request altogether.
                if (language_) params["language"] = language_->toStdString();
                try {
                    request(u"init"_s, params, options_.limits.initRequestMs,
                            [this](const Json* result, std::exception_ptr error) {
                                if (error) {
                                    initFailed(error);
                                    return;
                                }
                                loadMs_ = int(integerField(*result, "load_ms"));
                                log(u"init ok: load_ms="_s + QString::number(loadMs_) + u" vram="_s +
                                    fieldText(*result, "vram_used_mb") + u"MB device="_s +
                                    fieldText(*result, "device"));
                                if (loadMs_ > 20000) {
                                    log(u"slow CT2 init ("_s + QString::number(loadMs_) +
                                            u"ms > 20000ms) — check CUDA / model size / disk I/O"_s,
                                        Level::warn);
                                }
                                // Both flags change before the promise finishes, so code that
                                // continues on the future finds the adapter ready.
                                initialized_ = true;
                                initInProgress_ = false;
                                // The promise is moved out of the member first, so a later failure
                                // finds none and cannot complete it a second time.
                                if (auto promise = std::move(initPromise_)) promise->finish();
                            });
                } catch (...) {
                    // request() can throw inside this callback, where no caller would catch it;
                    // the error becomes the init's result.
                    initFailed(std::current_exception());
                }
            });
        });
        // Started last, after all signals are connected, so neither an immediate failure nor the
        // first output is lost.
        p->start(python, {script, u"--log-level=info"_s});
        return future;
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }
}

// Ends a started init with the error, after stopping the child if there is one. Until the child is
// gone initInProgress_ stays true, so a new init() is refused and two servers do not overlap.
void FasterWhisperAdapter::initFailed(std::exception_ptr error) {
    auto finish = [this, error] {
        initInProgress_ = false;
        if (auto promise = std::move(initPromise_)) {
            promise->setException(error);
            promise->finish();
        }
    };
    if (child_) {
        killSubprocess(u"init failed: "_s + exceptionText(error), finish);
    } else {
        finish();
    }
}

void FasterWhisperAdapter::startStream() {
    if (disposed_) return;
    buffer_.clear();
    segmentStart_.reset();
    // Times of a new stream begin at zero again, so the end of the last stream's final segment is
    // forgotten.
    lastEnd_ = Micros{0};
    log(u"startStream (buffer reset)"_s, Level::debug);
}

void FasterWhisperAdapter::pushAudio(const AudioChunk& chunk) {
    if (disposed_ || !initialized_) return;
    buffer_.append(chunk.withoutSuppression());
    // The first chunk gives the segment its start time; later ones only add samples.
    if (!segmentStart_) segmentStart_ = chunk.timestamp;
}

// The future finishes without an exception even when the decode fails; the failure shows as an
// empty final result. When the adapter is not ready or there is no audio, it is finished already
// and no result is published.
QFuture<void> FasterWhisperAdapter::endSegment() {
    if (!initialized_ || disposed_ || !child_) {
        log(u"endSegment while not ready — skipping"_s, Level::warn);
        return readyFuture();
    }
    if (buffer_.isEmpty()) {
        log(u"endSegment with empty buffer — skipping"_s, Level::debug);
        return readyFuture();
    }
    const std::span<const float> view = buffer_.view();
    // Copied, because the view points into the buffer that is cleared next. Audio pushed while the
    // server works then belongs to the following segment.
    std::vector<float> samples(view.begin(), view.end());
    buffer_.clear();
    // Without a time from a chunk the segment is taken to begin where the last decoded one ended.
    const Micros start = segmentStart_.value_or(lastEnd_);
    segmentStart_.reset();
    const double seconds = double(samples.size()) / kSampleRate;
    const int limit = transcribeLimitMs(std::ptrdiff_t(samples.size()), options_.limits);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();

    // The shared way out for errors other than a timeout: the child is left running, so the next
    // segment can be tried.
    auto failed = [this, promise, start, seconds](const QString& message) {
        log(u"transcribe FAILED: "_s + message, Level::error);
        emitEmptyFinal(u"transcribe failed: "_s + message, start, seconds);
        promise->finish();
    };

    std::shared_ptr<FasterWhisperTempAudio> audio;
    try {
        audio = FasterWhisperTempAudio::write(floatWavBytes(samples));
    } catch (...) {
        failed(currentErrorText());
        return future;
    }
    log(u"transcribe begin: samples="_s + QString::number(samples.size()) + u" audio="_s + formatFixed(seconds, 2) +
            u"s tmp="_s + audio->path() + u" timeout="_s + QString::number(limit / 1000) + u"s"_s,
        Level::debug);

    Json params = {{"audio_path", audio->path().toStdString()},
                   {"temperature", 0.0},
                   {"beam_size", beamSize_},
                   {"best_of", beamSize_ > 1 ? 5 : 1},
                   {"vad_filter", false},
                   {"word_timestamps", false}};
    if (language_) params["language"] = language_->toStdString();
    const Micros sent = clock_->now();
    try {
        // The reply handler holds the temporary audio, so it outlives this call and lasts until
        // the server has answered or the request has failed.
        request(u"transcribe"_s, params, limit,
                [this, promise, start, seconds, sent, failed, audio](const Json* result,
                                                                     std::exception_ptr error) mutable {
                    audio.reset();  // the server is done with the file
                    if (error) {
                        try {
                            std::rethrow_exception(error);
                        } catch (const RequestTimeout&) {
                            log(u"transcribe TIMEOUT audio="_s + formatFixed(seconds, 2) + u"s"_s, Level::error);
                            // The empty final goes out before the child is stopped, so listeners
                            // do not wait for the kill, while the future finishes only after it.
                            // The model goes with the child, so a new init() is needed before the
                            // next segment.
                            emitEmptyFinal(u"transcribe timeout"_s, start, seconds);
                            killSubprocess(u"transcribe timeout"_s, [promise] { promise->finish(); });
                            return;
                        } catch (...) {
                            failed(currentErrorText());
                            return;
                        }
                    }
                    QString text;
                    // A reply without a text field counts as empty text and is still published.
                    if (auto t = result->find("text"); t != result->end() && t->is_string()) {
                        text = QString::fromStdString(t->get<std::string>()).trimmed();
                    }
                    // The server's own time for the decode; the round trip measured below also
                    // contains the transfer and the waiting, and is only logged.
                    const qint64 latency = integerField(*result, "latency_ms");
                    const qint64 rtt = (clock_->now() - sent).count() / 1000;
                    log(u"transcribe done: latency_infer="_s + QString::number(latency) + u"ms rtt="_s +
                            QString::number(rtt) + u"ms chars="_s + QString::number(text.size()),
                        Level::debug);
                    FinalResult r;
                    r.text = text;
                    r.confidence = confidenceOf(*result);
                    r.start = start;
                    // The end follows from the number of samples, not from the clock: 24000
                    // samples are 1.5 s, so a segment that starts at 2 s ends at 3.5 s.
                    r.end = start + std::chrono::milliseconds(std::llround(seconds * 1000.0));
                    r.processingTime = std::chrono::milliseconds(latency);
                    r.decodeType = SttDecodeType::whisper;
                    publishFinal(r);
                    lastEnd_ = r.end;
                    promise->finish();
                });
    } catch (...) {
        audio.reset();
        failed(currentErrorText());
    }
    return future;
}

// Audio left after the last segment is decoded as one more segment, and the future is that
// segment's.
QFuture<void> FasterWhisperAdapter::endStream() {
    if (!buffer_.isEmpty()) {
        log(u"endStream flushing residual buffer"_s, Level::debug);
        return endSegment();
    }
    return readyFuture();
}

// Drops only audio that was not sent yet. A request already on its way goes on, and its result is
// still published.
QFuture<void> FasterWhisperAdapter::cancelStream() {
    buffer_.clear();
    segmentStart_.reset();
    log(u"cancelStream: buffer cleared"_s, Level::debug);
    return readyFuture();
}

QFuture<void> FasterWhisperAdapter::dispose() {
    // Repeated calls share one shutdown and one future.
    if (disposeFuture_) return *disposeFuture_;
    disposePromise_ = std::make_shared<QPromise<void>>();
    disposePromise_->start();
    disposeFuture_ = disposePromise_->future();
    // Set before the child is touched, so no new audio, segment or init gets in while the shutdown
    // runs.
    disposed_ = true;
    initialized_ = false;
    FasterWhisperProcess* p = child_;
    // The child is now in this shutdown's hands alone; onChildExited() ignores it, and done
    // forgets it at the end.
    child_ = nullptr;
    if (!p) {
        finishDispose();
        return *disposeFuture_;
    }
    const Limits limits = options_.limits;
    auto done = [this, p](int) {
        forgetChild(p);
        finishDispose();
    };
    // The steps after the shutdown request, each harsher than the last: close the input,
    // terminate, kill. Each waits for the exit under a limit of its own, and an exit at any point
    // leads to done.
    auto afterShutdown = [this, p, limits, done] {
        try {
            // Closing can fail when the child is already gone; the wait that follows finds that
            // out, so the error is dropped.
            p->closeInput();
        } catch (...) {
        }
        waitExit(p, limits.exitAfterCloseMs, [this, p, limits, done](int code) {
            if (p->hasExited()) {
                done(code);
                return;
            }
            log(u"SIGTERM (graceful shutdown timeout)"_s, Level::warn);
            p->terminate();
            waitExit(p, limits.exitAfterTermMs, [this, p, limits, done](int code) {
                if (p->hasExited()) {
                    done(code);
                    return;
                }
                log(u"SIGKILL (SIGTERM unheeded)"_s, Level::warn);
                p->kill();
                // The last step passes done directly: the dispose finishes whether or not the exit
                // was seen.
                waitExit(p, limits.killExitMs, done);
            });
        });
    };
    try {
        // The content of the reply does not matter: an answer, an error and a timeout all lead on
        // to the next step.
        const QString id = channel_.sendTo(p, u"shutdown"_s, Json::object(), limits.shutdownReplyMs,
                                  [afterShutdown](const Json*, std::exception_ptr) { afterShutdown(); });
        // A server that exits without answering answers no more.
        connect(p, &FasterWhisperProcess::exited, this, [this, id](int code) {
            channel_.fail(id, u"server exited (code="_s + QString::number(code) + u")"_s);
        });
    } catch (...) {
        // The request could not be sent, for example to a child that has died, so the stop goes on
        // without it.
        afterShutdown();
    }
    return *disposeFuture_;
}

void FasterWhisperAdapter::finishDispose() {
    // Comes before the results are closed, so an open transcription can still publish its empty
    // final and finish its future.
    channel_.failAllPending(u"adapter disposed"_s);
    // An init that is still waiting for the banner would otherwise be left without an answer.
    if (channel_.awaitsBanner()) channel_.completeBanner(nullptr, std::make_exception_ptr(StateError(u"adapter disposed"_s)));
    closeResults();
    log(u"disposed"_s);
    // Finished last, so whoever waits for the dispose finds the child dealt with and the results
    // closed.
    if (auto promise = std::move(disposePromise_)) promise->finish();
}

}  // namespace varnel
