/*
 * Runs audio capture as a loop that takes command maps from a WorkerContext and, between them,
 * reads 16-bit blocks from a native library. Each block is turned into floats, filtered and posted
 * as metrics and raw_pcm; it then goes through the voice-activity framer into a ChunkEmitter, or
 * straight out as a chunk when no detector is loaded. Commands are expected in the order init,
 * start, pause, with start and pause repeatable, and stop at the end. An emitter lives for one
 * start-to-pause segment, while the device handle, filters and detector live from init until
 * releaseAll. Reads, filters and command handlers take turns in the one loop, so the shared
 * members carry no locks.
 */
#include "audio/AudioWorker.h"

#include "audio/AudioMapCodec.h"
#include "audio/AudioMetricsV3.h"
#include "core/text/TextFormat.h"
#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "core/WorkerPort.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LibraryFileName.h"
#include "runtime/RuntimePathResolver.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <thread>

namespace varnel {

namespace {
const QString kLogTag = QStringLiteral("audio-isolate");

// Wall-clock time, for the stamps that leave the worker; the scheduling and lag arithmetic below
// use the steady clock, which a change of system time does not move.
qint64 nowEpochUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Only reads settings; the native libraries wait for init. The AGC and system-audio flags are
// taken once here, and a later config command does not change them.
AudioWorker::AudioWorker(WorkerContext& ctx, AudioWorkerArgs args) : ctx_(ctx), args_(std::move(args)) {
    config_ = AudioEngineConfig::fromMap(args_.config);
    applyAgc_ = AudioMapCodec::boolean(args_.config, QStringLiteral("applyAgc"), true);
    isSystemAudio_ = AudioMapCodec::boolean(args_.config, QStringLiteral("isSystemAudio"), false);
    if (args_.debugLogPath && !args_.debugLogPath->isEmpty()) {
        // Appended to (mode 0600), never truncated: an earlier run's lines stay.
        auto logger = FileLogger::openPath(*args_.debugLogPath);
        // A logger that could not open its file is dropped, which leaves debugLog_ null and turns
        // log() into a no-op.
        if (logger->hasSink()) debugLog_ = std::move(logger);
        log(QStringLiteral("Isolate started"));
    }
}

// Often a repeat, since run() and handleStop() release too; releaseAll() nulls what it frees, so
// the second pass finds nothing to do.
AudioWorker::~AudioWorker() { releaseAll(); }

// Callers append "libs-audio/" or "libs-stt/" directly, so the path has to end with a slash.
QString AudioWorker::audioAssetsDir() { return AppPaths::assetBaseDir(); }

void AudioWorker::log(const QString& message) {
    if (!debugLog_) return;
    debugLog_->log(kLogTag, message);
    debugLog_->flush();
}

void AudioWorker::send(const QVariantMap& message) { ctx_.post(message); }

void AudioWorker::sendStatus(const QString& status) {
    send({{QStringLiteral("type"), QStringLiteral("status")}, {QStringLiteral("status"), status}});
}

void AudioWorker::sendError(const QString& text) {
    send({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("error"), text}});
}

// The loader is made on first use and shared by all later opens. The integrity check stands before
// the open, so a library whose check throws is never loaded.
NativeHandle AudioWorker::openChecked(const QString& path, bool globalSymbols) {
    if (!loader_) {
        loader_ = std::make_unique<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver::forAppPaths(audioAssetsDir()));
        FfiLoader::wireIntegrityInWorker(*loader_, AppPaths::dataDir(), AppPaths::runtimeDir(), {}, kLogTag);
    }
    loader_->checkIntegrity(path);
    return loader_->port().open(path, globalSymbols);
}

// The cast cannot verify anything: Fn has to match the exported C signature. Callers count on the
// lookup throwing for an absent symbol, which is how optional functions are detected.
template <typename Fn>
Fn AudioWorker::bind(NativeHandle library, const char* name) {
    return reinterpret_cast<Fn>(loader_->lookup(library, name));
}

void AudioWorker::run() {
    using Clock = std::chrono::steady_clock;
    while (!stopped_) {
        // With no segment running only a request can bring work, so the wait is -1; a drain polls
        // with 0, and otherwise the wait ends at the next tick.
        int waitMs = -1;
        if (reading_ && draining_) {
            waitMs = 0;
        } else if (reading_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick_ - Clock::now()).count();
            waitMs = static_cast<int>(std::max<qint64>(0, left));
        }
        // Requests and the stop flag come first, also between the reads of a drain.
        if (auto request = ctx_.receive(waitMs)) {
            dispatchCommand(*request);
            // The handler may have started or ended a segment, so the wait is worked out afresh
            // before any read.
            continue;
        }
        if (ctx_.isClosed()) break;
        if (reading_ && (draining_ || Clock::now() >= nextTick_)) {
            tick();
            // While at least one block waits in the device, read again at once,
            // so that after a stall the latency comes back to one block.
            draining_ = reading_ && lastBacklog_ >= kBlockSamples;
            // Adding to the planned time keeps the rhythm from drifting: a tick due at 1000 ms but
            // run at 1003 puts the next at 1000 + kBlockMs. The max() stops a long delay from
            // leaving a row of overdue ticks.
            if (!draining_) nextTick_ = std::max(nextTick_ + std::chrono::milliseconds(kBlockMs), Clock::now());
        }
    }
    // A closed context leaves the loop without passing through handleStop(), so the device has to
    // be let go here as well.
    releaseAll();
}

// Keeps a throwing handler from ending the loop: the failure is logged and posted as an error, and
// the next request is served as usual. A request without "cmd" is dropped without an answer, and
// so is an unknown command name.
void AudioWorker::dispatchCommand(const QVariantMap& request) {
    const QVariant cmdValue = request.value(QStringLiteral("cmd"));
    if (!cmdValue.isValid()) return;
    const QString cmd = cmdValue.toString();
    try {
        handleCommand(cmd, request);
    } catch (const std::exception& e) {
        const QString text = errorText(e);
        log(QStringLiteral("cmd=") + cmd + QStringLiteral(" fatal: ") + text);
        sendError(QStringLiteral("Audio isolate cmd=") + cmd + QStringLiteral(" failure: ") + text);
    }
}

void AudioWorker::handleCommand(const QString& cmd, const QVariantMap& request) {
    if (cmd == QLatin1String("init")) {
        handleInit();
    } else if (cmd == QLatin1String("start")) {
        handleStart();
    } else if (cmd == QLatin1String("pause")) {
        handlePause(request);
    } else if (cmd == QLatin1String("stop")) {
        handleStop();
    } else if (cmd == QLatin1String("config")) {
        handleConfig(request);
    } else if (cmd == QLatin1String("set_vad_threshold")) {
        handleVadThreshold(request);
    } else if (cmd == QLatin1String("set_diagnostic_mode")) {
        handleDiagnosticMode(request);
    }
}

// A first init answers with either an error or the status "inited". Only the capture library and
// its handle are essential; failures in initDsp() and initVad() are logged and still end in
// "inited". After an error inited_ stays false, so init can be asked for again.
void AudioWorker::handleInit() {
    if (inited_) return;  // a second init gets no answer
    try {
        const QString assets = audioAssetsDir();
        const QString path = assets + QStringLiteral("libs-audio/") + libraryFileName(QStringLiteral("osprey"));
        log(QStringLiteral("loading: ") + path);
        osprey_ = openChecked(path);
        init_ = bind<InitFn>(osprey_, "wrapper_audio_init");
        read_ = bind<ReadFn>(osprey_, "wrapper_audio_read");
        stop_ = bind<HandleFn>(osprey_, "wrapper_audio_stop");
        free_ = bind<HandleFn>(osprey_, "wrapper_audio_free");
        // The three symbols go into locals first and reach the members together, so a library that
        // has only some of them leaves the members untouched. splitMode_ being true therefore
        // means all three pointers are set.
        try {
            auto arm = bind<InitFn>(osprey_, "wrapper_audio_arm");
            auto open = bind<OpenFn>(osprey_, "wrapper_audio_open");
            auto release = bind<HandleFn>(osprey_, "wrapper_audio_release_stream");
            arm_ = arm;
            open_ = open;
            releaseStream_ = release;
            splitMode_ = true;
            log(QStringLiteral("mic split доступен (arm/open/release_stream) — least-privilege ON"));
        } catch (const std::exception& e) {
            splitMode_ = false;
            log(QStringLiteral("mic split недоступен (старая .so) — legacy init/stop/free: ") + errorText(e));
        }

        // Without this function backlog() answers -1, which also switches off the drain in run()
        // and the tail read at pause.
        try {
            available_ = bind<AvailableFn>(osprey_, "wrapper_audio_read_available");
        } catch (const std::exception&) {
            available_ = nullptr;  // an older library: one block per tick
        }
        try {
            unsuppressed_ = bind<UnsuppressedFn>(osprey_, "wrapper_audio_last_unsuppressed");
        } catch (const std::exception&) {
            unsuppressed_ = nullptr;  // an older library: the denoised stream only
        }

        const bool hasId = config_.deviceId && !config_.deviceId->isEmpty();
        // Holds the UTF-8 bytes for as long as the native call below reads them. Without a chosen
        // device the call gets a null pointer, not an empty string.
        const QByteArray id = hasId ? config_.deviceId->toUtf8() : QByteArray();
        const int denoise = config_.denoiseEnabled ? 1 : 0;
        const QString fn = splitMode_ ? QStringLiteral("wrapper_audio_arm") : QStringLiteral("wrapper_audio_init");
        log(fn + QStringLiteral("(16000, denoise=") + QString::number(denoise) + QStringLiteral(", deviceId=") +
            (hasId ? *config_.deviceId : QStringLiteral("(null)")) + u')');
        handle_ = (splitMode_ ? arm_ : init_)(kSampleRate, denoise, hasId ? id.constData() : nullptr);
        if (!handle_) {
            sendError(fn + QStringLiteral(" вернул null — микрофон недоступен"));
            return;
        }
        readBuffer_.assign(kReadCapacity, 0);
        // A non-empty buffer doubles as the switch for the second stream: unsuppressedBlock() and
        // initDsp() test it, and clearing it turns that stream off.
        if (denoise && unsuppressed_) unsuppressedBuffer_.assign(kReadCapacity, 0);
        rms_ = 0.0f;
        peak_ = 0.0f;
        // Set only once the handle and the read buffer exist; releaseAll() stops and frees the
        // handle only when this flag is true.
        inited_ = true;
    } catch (const std::exception& e) {
        sendError(QStringLiteral("Ошибка инициализации аудио: ") + errorText(e));
        return;
    }

    initDsp();
    log(QStringLiteral("PortAudio inited (denoise=") + boolText(config_.denoiseEnabled) + u')');
    initVad();
    sendStatus(QStringLiteral("inited"));
}

// Needs handle_, so it runs after the device init. All six functions are bound before any filter
// is made, and filter() does nothing unless dspActive_ ends up true.
void AudioWorker::initDsp() {
    try {
        hpfInit_ = bind<FilterInitFn>(osprey_, "wrapper_audio_hpf_init");
        hpfProcess_ = bind<ProcessFn>(osprey_, "wrapper_audio_hpf_process");
        hpfFree_ = bind<HandleFn>(osprey_, "wrapper_audio_hpf_free");
        agcInit_ = bind<FilterInitFn>(osprey_, "wrapper_audio_agc_init");
        agcProcess_ = bind<ProcessFn>(osprey_, "wrapper_audio_agc_process");
        agcFree_ = bind<HandleFn>(osprey_, "wrapper_audio_agc_free");
        hpf_ = hpfInit_(handle_, 100.0f, 0.707f);
        if (applyAgc_) agc_ = agcInit_(handle_, -18.0f, 400.0f);
        // AGC counts only when it was asked for: with applyAgc_ false a null agc_ is fine, but
        // with it true a failed AGC turns off the high-pass as well.
        dspActive_ = hpf_ != nullptr && (!applyAgc_ || agc_ != nullptr);
        if (dspActive_ && !unsuppressedBuffer_.empty()) {
            // The twin stream gets filters of its own, because a filter carries state from one
            // block to the next and a shared one would mix the two signals.
            unsuppressedHpf_ = hpfInit_(handle_, 100.0f, 0.707f);
            if (applyAgc_) unsuppressedAgc_ = agcInit_(handle_, -18.0f, 400.0f);
            if (!unsuppressedHpf_ || (applyAgc_ && !unsuppressedAgc_)) {
                // Unfiltered it would not match its denoised twin: none at all.
                log(QStringLiteral("DSP init: второй hpf/agc вернул null — только шумоподавленный поток"));
                unsuppressedBuffer_.clear();
            }
        }
        if (dspActive_) {
            log(QStringLiteral("DSP pipeline activated: HPF 100Hz") +
                (applyAgc_ ? QStringLiteral(" + AGC -18dB") : QStringLiteral(" (AGC off: system channel)")));
        } else {
            log(QStringLiteral("DSP init: hpf/agc init вернул null — DSP отключён"));
        }
    } catch (const std::exception& e) {
        // The two free functions are deliberately not cleared, so releaseAll() can still free a
        // filter that was made before the throw.
        hpfInit_ = nullptr;
        hpfProcess_ = nullptr;
        agcInit_ = nullptr;
        agcProcess_ = nullptr;
        dspActive_ = false;
        log(QStringLiteral("DSP init failed (optional): ") + errorText(e));
    }
}

// Every way out except the successful one leaves vadEnabled_ false, and processBlock() then sends
// each block as a chunk of its own.
void AudioWorker::initVad() {
    if (!args_.vadModelPath || args_.vadModelPath->isEmpty()) {
        log(QStringLiteral("VAD model not found — running without VAD"));
        return;
    }
    const QString assets = audioAssetsDir();
    try {
        const QString ortName = libraryFileName(QStringLiteral("onnxruntime"));
        // The configured path is tried before the bundled one. An existing file that fails to open
        // moves the search on to the next; found records only that a file existed, not that it was
        // loaded.
        QStringList candidates;
        if (args_.onnxRuntimePath && !args_.onnxRuntimePath->isEmpty()) candidates << *args_.onnxRuntimePath;
        candidates << assets + QStringLiteral("libs-stt/") + ortName;
        bool found = false;
        for (const QString& candidate : candidates) {
            if (!QFileInfo::exists(candidate)) continue;
            found = true;
            try {
                // Opened with global symbols and before kestrel, so that libraries loaded
                // afterwards can resolve their references against it.
                openChecked(candidate, true);
                log(ortName + QStringLiteral(" preloaded: ") + candidate);
                break;
            } catch (const std::exception& e) {
                log(ortName + QStringLiteral(" preload failed at ") + candidate + QStringLiteral(": ") + errorText(e));
            }
        }
        if (!found) {
            log(ortName +
                QStringLiteral(" not found locally — VAD останется без preload (без bare-name fallback, см. gotcha)"));
        }

        QString sttPath = assets + QStringLiteral("libs-stt/") + libraryFileName(QStringLiteral("kestrel"));
        // The configured library wins only if the file exists; otherwise the bundled path stays.
        if (args_.sttLibraryPath && QFileInfo::exists(*args_.sttLibraryPath)) sttPath = *args_.sttLibraryPath;
        NativeHandle kestrel = openChecked(sttPath);
        vadInit_ = bind<VadInitFn>(kestrel, "wrapper_stt_vad_init");
        vad_ = bind<VadFn>(kestrel, "wrapper_stt_vad");
        vadReset_ = bind<HandleFn>(kestrel, "wrapper_stt_reset");
        vadFree_ = bind<HandleFn>(kestrel, "wrapper_stt_free");

        void* handle = nullptr;
        const QByteArray model = QFile::encodeName(*args_.vadModelPath);
        const int32_t rc = vadInit_(&handle, model.constData());
        // Both a zero code and a non-null handle are required. vadEnabled_ is set last, after the
        // framer knows the detector, and is what later allows the handle to be reset and freed.
        if (rc == 0 && handle) {
            vadHandle_ = handle;
            framer_.setDetector(vad_, vadHandle_);
            framer_.reset();
            vadEnabled_ = true;
            log(QStringLiteral("VAD loaded: ") + *args_.vadModelPath);
        } else {
            log(QStringLiteral("VAD init failed: rc=") + QString::number(rc));
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("VAD init error (fallback to no-VAD): ") + errorText(e));
    }
}

// A start during a running segment is ignored without an answer. In split mode the microphone is
// opened here and released at pause, so it is held only while a segment needs it.
void AudioWorker::handleStart() {
    if (reading_) return;
    if (!inited_) {
        sendError(QStringLiteral("start без init — вызовите init сначала"));
        return;
    }
    if (splitMode_) {
        const int32_t rc = open_(handle_);
        if (rc != 0) {
            sendError(QStringLiteral("wrapper_audio_open вернул ") + QString::number(rc) +
                      QStringLiteral(" — не удалось открыть микрофон"));
            return;
        }
        log(QStringLiteral("open: capture-поток открыт (микрофон захвачен)"));
    }
    log(QStringLiteral("start reading (vad=") + boolText(vadEnabled_) + u')');
    emptyTicks_ = 0;
    failedReads_ = 0;
    samplesFlowed_ = false;
    // System audio is reported as started at once, so a silent source never counts as a failed
    // start in tick(). A microphone is confirmed by processBlock() when its first samples arrive.
    if (isSystemAudio_) {
        startedSent_ = true;
        sendStatus(QStringLiteral("started"));
    } else {
        startedSent_ = false;
    }
    startReading();
}

void AudioWorker::startReading() {
    if (reading_ || !handle_) return;
    reading_ = true;
    // Set once and kept across pauses, so chunk times run on from the first start: after a start
    // at 0 s, a pause at 10 s and a new start at 60 s, a chunk made at 61 s carries 61 s.
    if (!captureStart_) captureStart_ = std::chrono::system_clock::now();
    segmentStart_ = std::chrono::steady_clock::now();
    // totalSamples_ is never reset, so the count at the start of the segment is kept to tell this
    // segment's samples apart.
    segmentStartSamples_ = totalSamples_;
    // Lag is measured from segmentStart_, so a value from the previous segment would be
    // meaningless here.
    minLag_.reset();
    emitter_ = std::make_unique<ChunkEmitter>(
        config_,
        [this](const AudioChunk& chunk) {
            QVariantMap m = chunk.toMap();
            m.insert(QStringLiteral("type"), QStringLiteral("chunk"));
            send(m);
        },
        [this](const VadEvent& event) {
            QVariantMap m = event.toMap();
            m.insert(QStringLiteral("type"), QStringLiteral("vad_event"));
            send(m);
        });
    emitter_->start();
    nextTick_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBlockMs);
}

// Handing over the framer's pending samples may post last messages through the emitter. It has to
// run before resetVad(), which resets that same framer; failReading() and handlePause() keep this
// order.
void AudioWorker::stopReading() {
    reading_ = false;
    draining_ = false;
    if (emitter_) {
        // The samples short of a whole voice-activity frame end the segment too.
        emitter_->finalize(framer_.pending(), framer_.pendingUnsuppressed());
        emitter_.reset();
    }
}

// What the device still holds when the pause arrives was spoken before the
// key came up, and so may be what is still on its way: on a loaded desktop
// the sound server hands the last words over late. Both are read and framed
// before the open segment closes, so the last word reaches the recogniser.
// Samples that stop coming (a device gone, a server stalled) end the wait.
void AudioWorker::readDeviceTail(std::chrono::steady_clock::time_point stopAt) {
    if (!reading_ || !handle_ || !available_) return;
    using Clock = std::chrono::steady_clock;
    // On the same scale as totalSamples_. Without a lag measurement it equals the segment's
    // starting count, so only what the device already holds is read.
    const qint64 due = segmentStartSamples_ + samplesDueBy(stopAt);
    const auto began = Clock::now();
    auto lastSamples = began;
    bool waited = false;
    // A snapshot of what was waiting when the pause began; reads count it down, so samples
    // arriving later do not prolong this part of the wait.
    qint64 held = std::max<int32_t>(0, backlog());
    while (!ctx_.isClosed()) {
        const int32_t waiting = backlog();
        if (waiting < 0) break;
        if (held <= 0 && totalSamples_ >= due) break;
        // Never asks for more than the device reports, so the read need not wait. At 16000 Hz, 800
        // waiting samples give 50 ms, while 15 round down to 0 and go to the sleeping branch.
        const int readMs = static_cast<int>(std::min<qint64>(waiting * 1000LL / kSampleRate, kMaxReadMs));
        const auto now = Clock::now();
        // Bounds the whole tail, even while samples keep coming, since no command is served during
        // it.
        if (now - began >= std::chrono::milliseconds(kTailLimitMs)) break;
        if (readMs >= 1) {
            const int32_t n = read_(handle_, readMs, readBuffer_.data(), kReadCapacity, &rms_, &peak_);
            if (n <= 0) break;
            processBlock(readBuffer_.data(), n, rms_, peak_);
            held -= n;
            lastSamples = Clock::now();
            continue;
        }
        held = 0;  // what is left of it is short of a millisecond
        // Measured from the last successful read, or from the beginning if there was none.
        if (now - lastSamples >= std::chrono::milliseconds(kTailIdleMs)) break;
        waited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (waited || totalSamples_ < due) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        log(QStringLiteral("pause: tail waited ") + QString::number(ms) + QStringLiteral(" ms for late samples, ") +
            QString::number(std::max<qint64>(0, due - totalSamples_)) + QStringLiteral(" short"));
    }
}

// Estimates how many samples of this segment should have been read by the given moment, erring low
// so that a pause does not wait for samples that will never come. After 10 s with a lag of 800:
// 160000 - 800 - 320 - kBlockSamples. For a very short segment the result can be negative, which
// counts as already reached.
qint64 AudioWorker::samplesDueBy(std::chrono::steady_clock::time_point at) const {
    if (!minLag_) return 0;  // no read has told the backlog: only what the device holds
    const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(at - segmentStart_).count();
    const qint64 elapsed = us * kSampleRate / 1000000;
    return elapsed - *minLag_ - elapsed / 500 - kBlockSamples;
}

// Lag is the time elapsed, in samples, less what was read and what still waits. After 2 s (32000
// samples) with 30400 read and 800 waiting it is 800. The smallest value is kept, because a
// passing delay in delivery only raises it. An unknown backlog gives no measurement.
void AudioWorker::noteLag(std::chrono::steady_clock::time_point at) {
    if (lastBacklog_ < 0) return;
    const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(at - segmentStart_).count();
    const qint64 lag = us * kSampleRate / 1000000 - (totalSamples_ - segmentStartSamples_ + lastBacklog_);
    if (!minLag_ || lag < *minLag_) minLag_ = lag;
}

// The error goes out last, after any final chunk of the segment. The device handle is kept;
// letting go of it is left to pause or stop.
void AudioWorker::failReading(const QString& logLine, const QString& error) {
    log(logLine);
    stopReading();
    resetVad();
    sendError(error);
}

// Samples waiting in the device, or -1 when the library cannot tell; callers treat a negative
// value as unknown, not as empty.
int32_t AudioWorker::backlog() { return available_ && handle_ ? available_(handle_) : -1; }

void AudioWorker::handlePause(const QVariantMap& request) {
    // The moment the pause was asked for, on the steady clock; a worker
    // behind under load gets the request late, and what came after it was
    // said after the key came up.
    auto stopAt = std::chrono::steady_clock::now();
    const QVariant at = request.value(QStringLiteral("atUs"));
    if (AudioMapCodec::isNumber(at)) {
        // The value is read as microseconds on the steady clock, so the sender has to take it from
        // that clock and not from wall time.
        const std::chrono::steady_clock::time_point asked{std::chrono::microseconds(at.toLongLong())};
        // Accepted only if it lies within this segment and in the past; otherwise the present
        // moment stands. If asked at 5.00 s and handled at 5.04 s, samples are awaited only up to
        // 5.00 s, though all that the device already holds is still read.
        if (asked >= segmentStart_ && asked < stopAt) stopAt = asked;
    }
    // A failure here is only logged, so the segment is still closed, the microphone released and
    // "paused" sent.
    try {
        readDeviceTail(stopAt);
    } catch (const std::exception& e) {
        log(QStringLiteral("pause: tail read failed: ") + errorText(e));
    }
    log(QStringLiteral("pause (samples=") + QString::number(totalSamples_) + u')');
    stopReading();
    resetVad();
    // handle_ survives the release, so the next start needs only open_ and no new init.
    if (splitMode_ && handle_) {
        releaseStream_(handle_);
        log(QStringLiteral("release_stream: микрофон отпущен (ctx armed)"));
    }
    // Comes after the tail and the closing chunk, so whoever waits for it has received the whole
    // segment. It is sent even when nothing was being read.
    sendStatus(QStringLiteral("paused"));
}

// No status answers a stop; stopped_ makes run() leave its loop.
void AudioWorker::handleStop() {
    log(QStringLiteral("stop"));
    releaseAll();
    debugLog_.reset();
    stopped_ = true;
}

// A running emitter takes the new values at once, and the next start builds its emitter from them.
// Device and denoising are read only by handleInit(), so changing them here does not touch an open
// handle.
void AudioWorker::handleConfig(const QVariantMap& request) {
    config_ = AudioEngineConfig::fromMap(AudioMapCodec::requiredMap(request, QStringLiteral("config")));
    if (emitter_) {
        emitter_->setConfig(config_);
        log(QStringLiteral("cfg-swap: vad=") + QString::number(config_.vadThreshold) + QStringLiteral(" soft=") +
            QString::number(config_.softPauseMs) + QStringLiteral("ms hard=") + QString::number(config_.hardPauseMs) +
            QStringLiteral("ms greedy=") + QString::number(config_.greedyThresholdMs) + QStringLiteral("ms"));
    }
}

// Applies to the running emitter only: without one the request is dropped, and the emitter of the
// next segment starts from config_ again.
void AudioWorker::handleVadThreshold(const QVariantMap& request) {
    const QVariant v = request.value(QStringLiteral("value"));
    if (!AudioMapCodec::isNumber(v) || !emitter_) return;
    const double value = v.toDouble();
    emitter_->setThresholdOverride(value);
    log(QStringLiteral("VAD threshold → ") + formatFixed(value, 3) + QStringLiteral(" (AdaptiveVad)"));
}

// Like the threshold, this lasts no longer than the current emitter. The window falls back to 5000
// ms when the request names none.
void AudioWorker::handleDiagnosticMode(const QVariantMap& request) {
    const bool enabled = AudioMapCodec::boolean(request, QStringLiteral("enabled"), false);
    const int windowMs = AudioMapCodec::integer(request, QStringLiteral("windowMs"), 5000);
    if (!emitter_) return;
    emitter_->setFixedWindow(enabled, windowMs);
    log(QStringLiteral("Diagnostic mode: ") + (enabled ? QStringLiteral("ON") : QStringLiteral("OFF")) +
        QStringLiteral(", window=") + QString::number(windowMs) + QStringLiteral("ms"));
}

void AudioWorker::tick() {
    if (!reading_ || !handle_) return;
    try {
        // One block on the timer; a backlog is taken in larger reads (up to
        // the capture buffer), which never wait.
        int readMs = kBlockMs;
        if (draining_ && lastBacklog_ > 0) {
            // Turns the backlog into a read length: 3200 samples at 16000 Hz are 200 ms, then held
            // between one block and the largest read.
            readMs = std::clamp(static_cast<int>(lastBacklog_ * 1000LL / kSampleRate), kBlockMs, kMaxReadMs);
        }
        const int32_t n = read_(handle_, readMs, readBuffer_.data(), kReadCapacity, &rms_, &peak_);
        // Asked right after the read, so it tells what is left; -1 after a failed read also ends a
        // drain in run().
        lastBacklog_ = n > 0 ? backlog() : -1;
        // Taken next to the backlog query and before processing, so that the time spent on filters
        // and detection is not counted as lag.
        const auto askedAt = std::chrono::steady_clock::now();
        if (n <= 0) {
            const QString lost = QStringLiteral(
                "Микрофон не отвечает — данные не поступают. Проверьте подключение устройства и разрешения.");
            // Until the start is confirmed, empty and failing reads both count. Afterwards only
            // negative results do, and only once samples have flowed, so a silent source may
            // return 0 for any length of time.
            if (!startedSent_) {
                emptyTicks_ += 1;
                if (emptyTicks_ >= kEmptyTicksLimit) {
                    failReading(QStringLiteral("start failed: no samples for ") + QString::number(emptyTicks_) +
                                    QStringLiteral(" ticks — capture stream не работает"),
                                lost);
                }
            } else if (n < 0 && samplesFlowed_) {
                // After samples have flowed, reads that keep failing mean the
                // device went away (unplugged, its server stream ended).
                failedReads_ += 1;
                if (failedReads_ >= kLostReadsLimit) {
                    failReading(QStringLiteral("device lost: ") + QString::number(failedReads_) +
                                    QStringLiteral(" failed reads after samples — capture stream потерян"),
                                lost);
                }
            }
            return;
        }
        // The loss limit is about failures in a row, so one good read starts the count again.
        failedReads_ = 0;
        processBlock(readBuffer_.data(), n, rms_, peak_);
        // Has to follow processBlock(), which adds this block to totalSamples_; the lag would
        // otherwise come out one block too large.
        noteLag(askedAt);
    } catch (const std::exception& e) {
        const QString text = errorText(e);
        failReading(QStringLiteral("Timer.periodic fatal: ") + text, QStringLiteral("Audio read/DSP failure: ") + text);
    }
}

// Serves both tick() and the tail read at pause. rms and peak come from the native read, before
// the filters applied here, while the snr and clipping figures are taken from the filtered
// samples.
void AudioWorker::processBlock(const int16_t* block, int32_t n, double rms, double peak) {
    if (!startedSent_) {
        startedSent_ = true;
        log(QStringLiteral("start confirmed: first samples=") + QString::number(n));
        sendStatus(QStringLiteral("started"));
    }
    QList<float> samples(n);
    // Maps the 16-bit range to -1.0 up to just under 1.0: -32768 becomes -1.0 and 16384 becomes
    // 0.5.
    for (int32_t i = 0; i < n; ++i) samples[i] = static_cast<float>(block[i] / 32768.0);
    filter(hpf_, agc_, samples);
    // Fetched before the next read, because the library hands out the twin of its latest block
    // only.
    const QList<float> unsuppressed = unsuppressedBlock(n);
    totalSamples_ += n;
    samplesFlowed_ = true;

    const double db = AudioMetricsV3::dbFromRms(rms);
    snr_.update(samples);
    metricsTicks_ += 1;
    const bool isSilent = rms < 0.01;
    if (metricsTicks_ % 8 == 0) {
        log(QStringLiteral("[FIX:mic-noise] rms=") + formatFixed(rms, 5) + QStringLiteral(" peak=") +
            formatFixed(peak, 5) + QStringLiteral(" snr=") + formatFixed(snr_.snr(), 1) +
            QStringLiteral("dB isSilent=") + boolText(isSilent) + QStringLiteral(" clip=") +
            formatFixed(snr_.clippingRatio(), 3));
    }
    AudioMetricsV3 metrics;
    metrics.rms = rms;
    metrics.peak = peak;
    metrics.db = db;
    metrics.snr = snr_.snr();
    metrics.clippingRatio = snr_.clippingRatio();
    metrics.isSilent = isSilent;
    metrics.speechRate = 0.0;
    QVariantMap metricsMessage = metrics.toMap();
    metricsMessage.insert(QStringLiteral("type"), QStringLiteral("metrics"));
    send(metricsMessage);
    // Despite its type name this carries the filtered samples. The stamp is taken when the message
    // is built, so it marks the handling of the block and not its first sample.
    send({{QStringLiteral("type"), QStringLiteral("raw_pcm")},
          {QStringLiteral("pcmData"), AudioMapCodec::floats(samples)},
          {QStringLiteral("timestampUs"), nowEpochUs()}});

    if (vadEnabled_) {
        frameForVad(samples, unsuppressed, rms, peak, db);
    } else {
        const auto sinceStart = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now() - captureStart_.value_or(std::chrono::system_clock::now()));
        AudioChunk chunk;
        chunk.samples = samples;
        chunk.unsuppressed = unsuppressed;
        // Counts whole groups of 160 samples, 10 ms each at 16000 Hz: 1600 samples give 10, and a
        // remainder is not counted.
        chunk.frameCount = n / 160;
        chunk.timestamp = sinceStart;
        // No detector has judged this block, so the confidence is a fixed middle value.
        chunk.vadConfidence = 0.5;
        chunk.metrics = metrics;
        chunk.isFinal = false;
        chunk.hasGap = false;
        QVariantMap m = chunk.toMap();
        m.insert(QStringLiteral("type"), QStringLiteral("chunk"));
        send(m);
    }
    // During the tail read at pause the second argument is still the backlog of the last tick, as
    // only tick() updates it.
    if (blockObserver_) blockObserver_(n, lastBacklog_);
}

// Works in place by way of filterBuffer_. The buffer only grows, so the native calls are given n,
// not its size. A null agc skips that step alone; a null hpf leaves the samples untouched.
void AudioWorker::filter(void* hpf, void* agc, std::span<float> samples) {
    if (!dspActive_ || !hpfProcess_ || !agcProcess_ || !hpf || samples.empty()) return;
    const std::size_t n = samples.size();
    if (n > filterBuffer_.size()) filterBuffer_.resize(n);
    std::copy(samples.begin(), samples.end(), filterBuffer_.begin());
    hpfProcess_(hpf, filterBuffer_.data(), static_cast<int32_t>(n));
    if (agc) agcProcess_(agc, filterBuffer_.data(), static_cast<int32_t>(n));
    std::copy_n(filterBuffer_.begin(), n, samples.begin());
}

// Gives the twin of the block just read, or an empty list when there is none. It runs the second
// filter pair, whose state moves on with each call, so it belongs exactly once to each read.
QList<float> AudioWorker::unsuppressedBlock(int32_t n) {
    if (!unsuppressed_ || !handle_ || unsuppressedBuffer_.empty() || n < 1) return {};
    const int32_t m = unsuppressed_(handle_, unsuppressedBuffer_.data(), static_cast<int32_t>(unsuppressedBuffer_.size()));
    // A twin of another length could not be matched sample by sample with the denoised block, so
    // it is discarded.
    if (m != n) return {};
    QList<float> out(n);
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(unsuppressedBuffer_[std::size_t(i)] / 32768.0);
    filter(unsuppressedHpf_, unsuppressedAgc_, out);
    return out;
}

// Without an emitter the block is dropped before framing. The metrics passed along are measured
// over the whole pushed block, not over single frames.
void AudioWorker::frameForVad(std::span<const float> samples, std::span<const float> unsuppressed, double rms,
                              double peak, double db) {
    if (!emitter_) return;
    const FrameMetrics metrics{rms, peak, db, snr_.clippingRatio(), snr_.snr()};
    framer_.push(
        samples, metrics,
        [this](std::span<const float> frame, double p, const FrameMetrics& m, std::span<const float> whole) {
            if (emitter_) emitter_->onFrame(frame, p, m, whole, framer_.lastRaw());
        },
        unsuppressed);
}

// Clears the framer and the detector's own native state, so that the next segment does not start
// under the influence of the last one.
void AudioWorker::resetVad() {
    framer_.reset();
    if (vadEnabled_ && vadHandle_ && vadReset_) vadReset_(vadHandle_);
}

// The segment is closed first, while the detector and buffers still exist. Handles are nulled and
// flags cleared as they are released, which is what allows repeated calls and a later init.
void AudioWorker::releaseAll() {
    stopReading();
    if (handle_ && inited_) {
        // Stop comes before free, each in a try block of its own, so a throw from the first cannot
        // skip the second.
        try {
            stop_(handle_);
        } catch (...) {
        }
        try {
            free_(handle_);
        } catch (...) {
        }
    }
    handle_ = nullptr;
    if (vadEnabled_ && vadHandle_ && vadFree_) vadFree_(vadHandle_);
    vadHandle_ = nullptr;
    // The framer still holds the handle freed above; it must forget it before any further samples
    // are pushed.
    framer_.setDetector(nullptr, nullptr);
    readBuffer_.clear();
    readBuffer_.shrink_to_fit();
    filterBuffer_.clear();
    filterBuffer_.shrink_to_fit();
    if (hpf_ && hpfFree_) hpfFree_(hpf_);
    if (agc_ && agcFree_) agcFree_(agc_);
    if (unsuppressedHpf_ && hpfFree_) hpfFree_(unsuppressedHpf_);
    if (unsuppressedAgc_ && agcFree_) agcFree_(unsuppressedAgc_);
    hpf_ = nullptr;
    agc_ = nullptr;
    unsuppressedHpf_ = nullptr;
    unsuppressedAgc_ = nullptr;
    unsuppressedBuffer_.clear();
    unsuppressedBuffer_.shrink_to_fit();
    dspActive_ = false;
    inited_ = false;
    vadEnabled_ = false;
}

// The announcement is posted before the worker is built, so it precedes every other message of
// this worker.
void audioWorkerMain(WorkerContext& ctx, AudioWorkerArgs args) {
    ctx.post({{QStringLiteral("type"), QStringLiteral("requestPort")}});
    AudioWorker worker(ctx, std::move(args));
    worker.run();
}

}  // namespace varnel
