#pragma once

#include "audio/AudioEngineConfig.h"
#include "audio/AudioWorkerArgs.h"
#include "audio/ChunkEmitter.h"
#include "audio/SnrEstimator.h"
#include "audio/VadFramer.h"
#include "platform/NativeLoaderPort.h"

#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace varnel {

class FfiLoader;
class FileLogger;
class WorkerContext;

// The worker side of the audio engine. Loads libosprey itself, captures
// 16 kHz audio in 30 ms blocks, filters and measures them, and hands them to
// voice-activity framing (or, without a VAD model, straight to the main side
// as chunks). Runs on its own thread; talks to the main loop only through
// its WorkerContext.
class AudioWorker {
public:
    static constexpr int kBlockMs = 30;
    static constexpr int kReadCapacity = 16000;
    static constexpr int kEmptyTicksLimit = 50;
    // Failed reads in a row, after samples have flowed, that mean the device
    // is gone (a read fails at once then, so 10 are about 300 ms).
    static constexpr int kLostReadsLimit = 10;
    // The longest read while draining a backlog (the capture buffer's size).
    static constexpr int kMaxReadMs = 100;
    // At a pause the audio up to the stop moment may still be on its way
    // (late under load): the tail waits for it while new samples keep coming,
    // and gives up after this long without any, or after kTailLimitMs in all.
    static constexpr int kTailIdleMs = 500;
    static constexpr int kTailLimitMs = 2000;
    static constexpr int kSampleRate = 16000;
    static constexpr int kBlockSamples = kSampleRate * kBlockMs / 1000;

    AudioWorker(WorkerContext& ctx, AudioWorkerArgs args);
    ~AudioWorker();
    AudioWorker(const AudioWorker&) = delete;
    AudioWorker& operator=(const AudioWorker&) = delete;

    // Answers requests and reads blocks until "stop" or until the main side
    // closes the port (the stop flag), checked between 30 ms reads.
    void run();

    void dispatchCommand(const QVariantMap& request);
    void handleCommand(const QString& cmd, const QVariantMap& request);
    void tick();
    // What a tick does with a block of n samples it read (n > 0), with the
    // read's rms and peak: convert, filter, measure, send, frame for the VAD.
    void processBlock(const int16_t* block, int32_t n, double rms, double peak);
    void releaseAll();

    // The folder holding the native library families (ends with "/").
    static QString audioAssetsDir();

    // Called on the worker thread after each processed block with its sample
    // count and the backlog left in the device (-1 when the library cannot
    // tell). For measurements: a slow observer stalls the worker.
    using BlockObserver = std::function<void(int32_t samples, int32_t backlog)>;
    void setBlockObserver(BlockObserver observer) { blockObserver_ = std::move(observer); }

private:
    using InitFn = void* (*)(int32_t, int32_t, const char*);
    using ReadFn = int32_t (*)(void*, int32_t, int16_t*, int32_t, float*, float*);
    using HandleFn = void (*)(void*);
    using OpenFn = int32_t (*)(void*);
    using AvailableFn = int32_t (*)(void*);
    using UnsuppressedFn = int32_t (*)(void*, int16_t*, int32_t);
    using FilterInitFn = void* (*)(void*, float, float);
    using ProcessFn = void (*)(void*, float*, int32_t);
    using VadInitFn = int32_t (*)(void**, const char*);
    using VadFn = float (*)(void*, const float*, int32_t);

    void handleInit();
    void handleStart();
    void handlePause(const QVariantMap& request);
    void handleStop();
    void handleConfig(const QVariantMap& request);
    void handleVadThreshold(const QVariantMap& request);
    void handleDiagnosticMode(const QVariantMap& request);
    void initDsp();
    void initVad();
    void startReading();
    void stopReading();
    // Reads the tail of the segment: what the device holds, then what is
    // still due up to stopAt (the moment the pause was asked for).
    void readDeviceTail(std::chrono::steady_clock::time_point stopAt);
    // The samples the segment should hold by `at`: the clock since it began,
    // less the smallest shortfall seen (the device's start and fragments),
    // less 0.2 % for a device clock a little slower than ours and one block
    // (the fragments the sound server hands over).
    qint64 samplesDueBy(std::chrono::steady_clock::time_point at) const;
    // After a read: how far the samples read and buffered trailed the clock
    // at `at`, the moment the backlog was asked (not after the block's
    // processing, which a loaded machine stretches).
    void noteLag(std::chrono::steady_clock::time_point at);
    // Reading ends on a failure: the open segment goes out as a final chunk,
    // the emitter is dropped, and the client gets the error.
    void failReading(const QString& logLine, const QString& error);
    // The samples a read could take at once, or -1 when unknown.
    int32_t backlog();
    void frameForVad(std::span<const float> samples, std::span<const float> unsuppressed, double rms, double peak,
                     double db);
    // The high-pass filter, then the gain control, in place.
    void filter(void* hpf, void* agc, std::span<float> samples);
    // The copy of the block read last before noise suppression, filtered;
    // empty when there is none of n samples.
    QList<float> unsuppressedBlock(int32_t n);
    void resetVad();
    // Opens a library by path after the integrity check of this worker's own
    // loader (a refused file raises LibraryIntegrityException).
    NativeHandle openChecked(const QString& path, bool globalSymbols = false);
    template <typename Fn>
    Fn bind(NativeHandle library, const char* name);

    void send(const QVariantMap& message);
    void sendStatus(const QString& status);
    void sendError(const QString& text);
    void log(const QString& message);

    WorkerContext& ctx_;
    AudioWorkerArgs args_;
    AudioEngineConfig config_;
    bool applyAgc_ = true;
    bool isSystemAudio_ = false;
    std::shared_ptr<FileLogger> debugLog_;

    std::unique_ptr<FfiLoader> loader_;

    // libosprey
    NativeHandle osprey_ = nullptr;
    InitFn init_ = nullptr;
    ReadFn read_ = nullptr;
    HandleFn stop_ = nullptr;
    HandleFn free_ = nullptr;
    InitFn arm_ = nullptr;
    OpenFn open_ = nullptr;
    HandleFn releaseStream_ = nullptr;
    AvailableFn available_ = nullptr;
    // The last read's samples before noise suppression (optional).
    UnsuppressedFn unsuppressed_ = nullptr;
    FilterInitFn hpfInit_ = nullptr;
    ProcessFn hpfProcess_ = nullptr;
    HandleFn hpfFree_ = nullptr;
    FilterInitFn agcInit_ = nullptr;
    ProcessFn agcProcess_ = nullptr;
    HandleFn agcFree_ = nullptr;
    bool splitMode_ = false;
    void* handle_ = nullptr;
    void* hpf_ = nullptr;
    void* agc_ = nullptr;
    // The filters of the copy before noise suppression: a high-pass and a
    // gain control of its own, so that it is shaped as the denoised stream
    // is (only with noise suppression and the library's copy).
    void* unsuppressedHpf_ = nullptr;
    void* unsuppressedAgc_ = nullptr;

    // libkestrel
    VadInitFn vadInit_ = nullptr;
    VadFn vad_ = nullptr;
    HandleFn vadReset_ = nullptr;
    HandleFn vadFree_ = nullptr;
    void* vadHandle_ = nullptr;

    bool inited_ = false;
    bool reading_ = false;
    bool startedSent_ = false;
    bool dspActive_ = false;
    bool vadEnabled_ = false;
    bool stopped_ = false;
    qint64 totalSamples_ = 0;
    int emptyTicks_ = 0;
    int failedReads_ = 0;
    bool samplesFlowed_ = false;
    // A backlog of at least one block is waiting: the next read comes at once.
    bool draining_ = false;
    int32_t lastBacklog_ = -1;
    BlockObserver blockObserver_;
    qint64 metricsTicks_ = 0;
    std::optional<std::chrono::system_clock::time_point> captureStart_;
    // The open segment: when reading began, the sample count then, and the
    // smallest lag of samples behind the clock seen in it.
    std::chrono::steady_clock::time_point segmentStart_;
    qint64 segmentStartSamples_ = 0;
    std::optional<qint64> minLag_;
    std::chrono::steady_clock::time_point nextTick_;

    std::vector<int16_t> readBuffer_;
    std::vector<int16_t> unsuppressedBuffer_;
    float rms_ = 0.0f;
    float peak_ = 0.0f;
    std::vector<float> filterBuffer_;

    VadFramer framer_;
    SnrEstimator snr_;
    std::unique_ptr<ChunkEmitter> emitter_;
};

// The worker's entry: the handshake ({"type":"requestPort"}), then the
// request loop. AudioEngineV3 posts an uncaught error as
// {"type":"workerError","error": text} before the worker ends.
void audioWorkerMain(WorkerContext& ctx, AudioWorkerArgs args);

}  // namespace varnel
