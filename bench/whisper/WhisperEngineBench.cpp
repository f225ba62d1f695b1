// The batch whisper engine end to end on libheron: time from the final chunk
// of an utterance to its final, for 2, 5 and 15 s of speech (jfk.wav, cut or
// repeated), base and tiny.en, 4 threads, with whisper's language detection
// ("auto") and with a fixed language ("en"); and the prompt builder over a
// dictionary of 1,000 terms; realtime whisper's short dictation (final chunk
// to final of a 5 s utterance, and one preview of a 10 s tail against its
// 640 ms budget) for base and tiny.en, f16 and q8_0.
//
//     whisper_engine_bench [RUNS]   (default 3 timed runs after a warm-up)
#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/DomainPromptBuilder.h"
#include "stt/EngineConfig.h"
#include "stt/RealtimeWhisper.h"
#include "stt/WhisperAdapter.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace varnel;

namespace {

// Three measurements run in turn: the batch engine, the realtime engine, and the prompt builder,
// which needs no model. The two engines share one set of bindings, and each engine is initialised,
// warmed up, timed and disposed of before the next is made. An utterance is cut into chunks
// beforehand, and all but the last are pushed off the clock, so the latency is the duration of the
// pushAudio call that carries the final chunk. The stream is then ended, also off the clock,
// before another one starts.
double now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns the element at size / 2, so an even count gives the upper of the middle two: 10, 12, 20,
// 30 gives 20. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Cuts or repeats the source to exactly s seconds at 16 kHz. From 176000 samples, 15 s takes all
// of them and then the first 64000 again. The source must not be empty, or n stays 0 and the loop
// doesn't end; main checks this first.
std::vector<float> seconds(const std::vector<float>& source, int s) {
    std::vector<float> out;
    const std::size_t want = std::size_t(s) * 16000;
    while (out.size() < want) {
        const std::size_t n = std::min(want - out.size(), source.size());
        out.insert(out.end(), source.begin(), source.begin() + std::ptrdiff_t(n));
    }
    return out;
}

// Milliseconds from pushing the final chunk to the final's arrival.
double finalLatency(WhisperAdapter& engine, const std::vector<float>& pcm) {
    engine.startStream();
    QList<AudioChunk> chunks;
    // Chunks of 480 samples are 30 ms. 80000 samples make 166 full chunks and a last one of 320.
    for (std::size_t i = 0; i < pcm.size(); i += 480) {
        AudioChunk c;
        const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
        c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
        // Multiplied in 64 bits before dividing, which keeps the fraction of a second: sample 480
        // gives 30000 microseconds.
        c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
        // True for the last chunk alone, whether it is full or short.
        c.isFinal = i + n >= pcm.size();
        chunks << c;
    }
    // Stops one short of the end, leaving the final chunk for the timed call. The list has to hold
    // at least one chunk, because last() below needs it.
    for (qsizetype i = 0; i + 1 < chunks.size(); ++i) engine.pushAudio(chunks[i]);
    const double t0 = now();
    engine.pushAudio(chunks.last());
    const double ms = now() - t0;
    // Waited for after the time is taken, so that the stream is closed before the caller starts
    // the next one on the same engine.
    awaitFuture(engine.endStream());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir runtime;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(runtime.path(), QStringLiteral(VARNEL_BENCH_ASSETS)));
    auto bindings = std::make_shared<WhisperBindings>(loader);
    const std::vector<float> jfk = heron::test::readWav16k(heron::test::jfkWavPath());
    // Also guards seconds(), which can't fill its buffer from an empty source.
    if (jfk.empty()) {
        std::fprintf(stderr, "jfk.wav missing\n");
        return 1;
    }
    std::printf("whisper engine: final chunk -> final, median of %d runs after a warm-up, 4 threads\n", runs);
    std::printf("%-18s %-6s %6s %10s\n", "model", "lang", "audio", "ms");
    for (const char* model : {"ggml-base.bin", "ggml-tiny.en.bin"}) {
        for (const char* language : {"auto", "en"}) {
            WhisperAdapter engine(bindings, nullptr, SttEngineType::whisper);
            EngineConfig c;
            c.modelPath = QStringLiteral(VARNEL_BENCH_ASSETS "models/") + QString::fromLatin1(model);
            c.language = QString::fromLatin1(language);
            c.tuning = {{QStringLiteral("n_threads"), 4},
                        {QStringLiteral("medium_threshold"), 480000},
                        {QStringLiteral("long_threshold"), 480000},
                        {QStringLiteral("max_aggregation_s"), 30}};
            awaitFuture(engine.init(c), 120000);
            // One engine serves all three lengths, and each length gets its own untimed pass
            // first.
            for (int s : {2, 5, 15}) {
                const auto pcm = seconds(jfk, s);
                finalLatency(engine, pcm);  // warm-up
                std::vector<double> times;
                for (int r = 0; r < runs; ++r) times.push_back(finalLatency(engine, pcm));
                std::printf("%-18s %-6s %5ds %10.0f\n", model, language, s, median(times));
                std::fflush(stdout);
            }
            // Waited for inside the loop, before the engine goes out of scope and the next one is
            // set up.
            awaitFuture(engine.dispose());
        }
    }

    std::printf("\nrealtime whisper, short dictation, previews off, 4 threads, language en\n");
    std::printf("%-22s %14s %16s\n", "model", "5 s final ms", "10 s preview ms");
    for (const char* model : {"ggml-base.bin", "ggml-base-q8_0.bin", "ggml-tiny.en.bin", "ggml-tiny.en-q8_0.bin"}) {
        RealtimeWhisper engine(bindings);
        EngineConfig c;
        c.modelPath = QStringLiteral(VARNEL_BENCH_ASSETS "models/") + QString::fromLatin1(model);
        c.language = QStringLiteral("en");
        // Previews are switched off so that none runs during the stream; the preview figure comes
        // from a direct decodeText call instead.
        c.tuning = {{QStringLiteral("n_threads"), 4}, {QStringLiteral("short_preview_enabled"), false}};
        // A model that can't be initialised costs only its own row here, and the loop goes on with
        // the next file.
        try {
            awaitFuture(engine.init(c), 120000);
        } catch (const std::exception& e) {
            std::printf("%-22s not available: %s\n", model, e.what());
            continue;
        }
        const auto five = seconds(jfk, 5);
        const auto ten = seconds(jfk, 10);
        std::vector<double> finals, previews;
        for (int r = 0; r <= runs; ++r) {
            engine.startStream();
            QList<AudioChunk> chunks;
            for (std::size_t i = 0; i < five.size(); i += 480) {
                AudioChunk ch;
                const std::size_t n = std::min<std::size_t>(480, five.size() - i);
                ch.samples = QList<float>(five.begin() + std::ptrdiff_t(i), five.begin() + std::ptrdiff_t(i + n));
                // The chunks are built by hand, so they are marked here as not silent.
                ch.metrics.isSilent = false;
                ch.isFinal = i + n >= five.size();
                chunks << ch;
            }
            for (qsizetype i = 0; i + 1 < chunks.size(); ++i) engine.pushAudio(chunks[i]);
            const double t0 = now();
            engine.pushAudio(chunks.last());
            const double finalMs = now() - t0;
            awaitFuture(engine.endStream());
            // The preview is timed after the stream has ended, so the two decodes don't overlap.
            // Its text is dropped, since only the duration is wanted.
            const double t1 = now();
            engine.decodeText(ten);
            const double previewMs = now() - t1;
            if (r > 0) {  // the first round warms up
                finals.push_back(finalMs);
                previews.push_back(previewMs);
            }
        }
        std::printf("%-22s %14.0f %16.0f\n", model, median(finals), median(previews));
        std::fflush(stdout);
        awaitFuture(engine.dispose());
    }

    QList<TermReplacement> terms;
    for (int i = 0; i < 1000; ++i) {
        TermReplacement t;
        t.replacement = QStringLiteral("Термин%1").arg(i);
        // The second argument grows with i, so no two terms are given the same creation time.
        t.createdAt = LocalDateTime(QDate(2026, 1, 1), qint64(i) * 1'000'000);
        terms << t;
    }
    QString history;
    // The index runs from 990 down to 971 and starts over every 20 words, so the history names 20
    // terms of the dictionary ten times each, mixed with words that are not in it.
    for (int i = 0; i < 200; ++i) history += QStringLiteral("слово%1 Термин%2 ").arg(i).arg(990 - i % 20);
    DomainPromptBuilder builder;
    std::vector<double> times;
    // No round is set aside as a warm-up; the median of the 20 times is the eleventh smallest.
    for (int r = 0; r < 20; ++r) {
        const double t0 = now();
        const QString prompt = builder.build(history, terms);
        times.push_back(now() - t0);
        // An empty prompt would mean that the history and terms produced nothing, so the program
        // exits with an error instead of printing a time for it.
        if (prompt.isEmpty()) return 1;
    }
    // The cast matches %lld, because the type behind size() differs between platforms.
    std::printf("prompt builder, 1000 terms, %lld history chars: median %.2f ms (20 runs)\n",
                (long long)history.size(), median(times));
    return 0;
}
