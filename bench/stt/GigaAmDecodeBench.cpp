// The GigaAM adapter's whole-segment decode on an RNNT set of realistic size
// (width 768, six layers, prediction width 320, 256 tokens; written into
// build/bench/stt/models on first run by the decoder tests' generator):
// segments of 2 s and 10 s through pushAudio with a final chunk, and the
// native allocations of the adapter's float buffer over 100 decodes.
//
//   build/bench/stt/stt_gigaam_bench [repetitions, default 20]

#include "audio/AudioChunk.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "stt/EngineConfig.h"
#include "stt/GigaAmRnntAdapter.h"
#include "stt/NativeFloatBuffer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace varnel;

namespace {

QList<float> tone(int n) {
    QList<float> out(n);
    for (int i = 0; i < n; ++i) out[i] = 0.3f * std::sin(2.0 * M_PI * 440.0 * i / 16000.0);
    return out;
}

void decodeSegment(GigaAmRnntAdapter& a, const QList<float>& samples) {
    AudioChunk c;
    c.samples = samples;
    c.isFinal = true;
    a.pushAudio(c);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    AppLog::setDebugPrintFunction([](const QString&) {});
    const QString models = QStringLiteral(VARNEL_BENCH_MODEL_DIR);
    if (!QFile::exists(models + "/bench_rnnt_encoder.onnx")) {
        if (QProcess::execute("/usr/bin/python3", {QStringLiteral(VARNEL_KESTREL_MODELS_SCRIPT), "--bench", models}) != 0) {
            std::fprintf(stderr, "model generator failed\n");
            return 1;
        }
    }
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(AppPaths::assetBaseDir()));
    auto bindings = std::make_shared<SttEngineBindings>(loader);
    EngineConfig config;
    config.modelPath = models + "/bench_rnnt";
    config.vocabPath = models + "/bench_vocab.json";
    // Thresholds out of reach: every segment is decoded once, at its final chunk.
    config.tuning = {{"short_threshold", 1e9}, {"medium_threshold", 1e9}, {"long_threshold", 1e9}};
    GigaAmRnntAdapter adapter(bindings);
    awaitFuture(adapter.init(config));
    adapter.startStream();

    for (int seconds : {2, 10}) {
        const QList<float> samples = tone(16000 * seconds);
        decodeSegment(adapter, samples);  // warm-up
        std::vector<double> ms;
        for (int i = 0; i < reps; ++i) {
            QElapsedTimer t;
            t.start();
            decodeSegment(adapter, samples);
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("gigaam decode %2d s: p50 %.1f ms, p90 %.1f ms, RTF %.3f (%d runs)\n", seconds, ms[ms.size() / 2],
                    ms[ms.size() * 9 / 10], ms[ms.size() / 2] / (1000.0 * seconds), reps);
    }

    // Buffers grow by doubling and are reused: after the first 10 s segment
    // the next hundred decodes allocate nothing.
    const long long before = NativeFloatBuffer::allocationCount();
    const QList<float> samples = tone(16000 * 2);
    for (int i = 0; i < 100; ++i) decodeSegment(adapter, samples);
    std::printf("native float-buffer allocations over 100 decodes: %lld\n",
                static_cast<long long>(NativeFloatBuffer::allocationCount() - before));
    awaitFuture(adapter.dispose());
    return 0;
}
