// Times CalibrationService::stopAndCompute on 480,000 samples of LibriVox
// speech (pocketsphinx-testdata, repeated to 30 s) over a minimal audio
// worker, and libkestrel's 64-band feature pass of the same samples as the
// anchor. Prints medians and 95th percentiles.
#include "BenchStats.h"
#include "audio/AudioEngineV3.h"
#include "audio/WavReader.h"
#include "benchmark/CalibrationService.h"
#include "benchmark/LogMelExtractor.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/WorkerPort.h"
#include "dictation/AudioSession.h"
#include "kestrel.h"
#include "mel.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace varnel;
using varnel::bench::percentile;

namespace {

// An audio worker that answers init, start and pause at once.
void quietWorker(WorkerContext& ctx, AudioWorkerArgs) {
    // The port request is posted unasked; afterwards the worker only reacts to commands. It posts
    // no audio, since main adds the chunks to the engine's stream itself. The loop ends when
    // receive() yields nothing or on stop, which gets no status in return.
    ctx.post({{"type", "requestPort"}});
    while (auto m = ctx.receive()) {
        const QString cmd = m->value("cmd").toString();
        if (cmd == "init") ctx.post({{"type", "status"}, {"status", "inited"}});
        if (cmd == "start") ctx.post({{"type", "status"}, {"status", "started"}});
        if (cmd == "pause") ctx.post({{"type", "status"}, {"status", "paused"}});
        if (cmd == "stop") return;
    }
}

// Pools the usable recordings in name order, so the same files give the same sequence on each run,
// then cycles through the pool until n samples are filled. With a pool of 200,000 samples,
// x[450000] is pool[50000]. An empty result means that no usable recording was found, and main
// then exits with 1.
std::vector<float> librivox(std::size_t n) {
    const QString folder = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");
    std::vector<float> pool;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name)) {
        QFile f(folder + u'/' + name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const auto wav = WavReader::readPcm16(f.readAll());
        // Nothing is resampled or mixed down here: a file at another rate or with more channels is
        // skipped, because 480,000 samples are 30 s only at 16,000 a second.
        if (!wav || wav->sampleRate != 16000 || wav->channels != 1) continue;
        // Two bytes make one sample, and the bound i + 1 leaves out an odd last byte. Dividing by
        // 32768 maps -32768 to -1.0 and 32767 to just below 1.0.
        for (qsizetype i = 0; i + 1 < wav->data.size(); i += 2) {
            pool.push_back(qFromLittleEndian<qint16>(wav->data.constData() + i) / 32768.0f);
        }
    }
    // Must precede the loop below, where an empty pool would mean a modulo by zero.
    if (pool.empty()) return {};
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = pool[i % pool.size()];
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // Set before the services exist, so that paths looked up through these variables lie in the
    // temporary directory, which is removed when main returns.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    AppLog::setDebugPrintFunction([](const QString&) {});  // the service's lines are not timed output
    std::printf("cores: %u\n", std::thread::hardware_concurrency());

    constexpr std::size_t kSamples = 480000;
    const std::vector<float> speech = librivox(kSamples);
    if (speech.empty()) {
        std::fprintf(stderr, "pocketsphinx-testdata is missing\n");
        return 1;
    }
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    std::shared_ptr<SttEngineBindings> bindings;
    try {
        bindings = std::make_shared<SttEngineBindings>(loader);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "libkestrel does not bind (%s): the apply step is left out\n", e.what());
        bindings = SttEngineBindings::unbound();
    }
    auto engine = std::make_shared<AudioEngineV3>(nullptr, std::nullopt, &quietWorker);
    auto session = std::make_shared<AudioSession>(engine, nullptr);
    awaitFuture(session->startCapture(), 20000);  // already capturing: the calibration leaves it running
    auto service = std::make_shared<CalibrationService>(engine, session, bindings);

    // 30 s as the worker sends it: chunks of 0.3 s.
    std::vector<AudioChunk> chunks;
    // 480,000 / 4,800 gives 100 chunks; std::min would shorten the last one if kSamples were no
    // multiple of 4,800.
    for (std::size_t at = 0; at < kSamples; at += 4800) {
        AudioChunk c;
        c.samples = QList<float>(speech.begin() + at, speech.begin() + std::min(kSamples, at + 4800));
        // One frame per 160 samples, so a full chunk counts 30.
        c.frameCount = int(c.samples.size() / 160);
        chunks.push_back(std::move(c));
    }
    const int runs = 15;
    std::vector<double> service_ms;
    bool done = true;
    for (int i = 0; i < runs + 2; ++i) {
        awaitFuture(service->capture(), 20000);
        // The capture is open and fed before the clock starts, so the figure covers stop() alone,
        // including the wait for its future.
        for (const AudioChunk& c : chunks) engine->chunks().add(c);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = awaitFuture(service->stop(), 60000);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Without bound bindings a false result is expected and does not count. With them, one
        // failed pass keeps done false to the end and makes the exit code 1, though its time is
        // still recorded.
        done = done && (ok || !bindings->isBound());
        if (i >= 2) service_ms.push_back(ms);  // two warm-up runs
    }
    std::printf("stopAndCompute, 480000 samples (%zu frames, %s): p50 %.1f ms  p95 %.1f ms\n",
                LogMelExtractor::frameCount(kSamples), bindings->isBound() ? "applied and saved" : "not applied",
                percentile(service_ms, 0.5), percentile(service_ms, 0.95));

    const LogMelExtractor extractor;
    const auto features = varnel::bench::timesMs(runs, [&] { (void)extractor.compute(speech); });
    std::printf("  of which LogMelExtractor::compute: p50 %.1f ms  p95 %.1f ms\n", percentile(features, 0.5),
                percentile(features, 0.95));

    // The filterbank and the FFT plan are built once, outside the timed lambda, so the anchor
    // shows the feature pass without its set-up.
    const std::vector<float> fb = kestrel::createMelFilterbank();
    kiss_fftr_cfg fft = kiss_fftr_alloc(kestrel::kNfft, 0, nullptr, nullptr);
    int frames = 0;
    const auto anchor = varnel::bench::timesMs(runs, [&] {
        (void)kestrel::computeMelSpectrogram(speech.data(), int(speech.size()), fb.data(), fft, &frames);
    });
    // Given no buffer, kiss_fftr_alloc took the plan from the heap, and the caller has to free it.
    std::free(fft);
    std::printf("anchor: libkestrel feature pass of the same samples (%d frames, float): p50 %.1f ms  p95 %.1f ms\n",
                frames, percentile(anchor, 0.5), percentile(anchor, 0.95));
    service.reset();
    awaitFuture(session->release(), 20000);
    return done ? 0 : 1;
}
