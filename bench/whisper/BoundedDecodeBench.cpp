// Bounded decodes directly through libheron (the application's loader and
// bindings), on two sets of clips:
//  - the hard-input clips (Russian espeak-ng, English under noise, babble
//    and chords, noise alone): for each, the decode as it was (whisper's
//    fallback, no budget) beside one bounded pass without a budget, with its
//    tokens, tokens a second, compression ratio and log-probability, so the
//    clips that make the model loop show up;
//  - genuine speech (the English dictation sentences of the parity corpus in
//    its three espeak-ng voices and speeds, and the Russian sentences): the
//    tokens a second of audio the model decodes, whose highest value with a
//    margin is the token budget.
//
//     bounded_decode_bench [model-file] [threads] [--no-before]   (default ggml-base.bin, 4)
//     bounded_decode_bench model threads --probe LANG WAV...   (one greedy pass of each, no budget)
//     bounded_decode_bench model threads --engine   (the hard clips through the live engine in its worker,
//         fed in real time: end of stream → final, bounded as the program runs it and unbounded as before)
#include "BenchStats.h"
#include "HardInputClips.h"
#include "HeronTestAudio.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/WhisperPass.h"

#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "stt/EngineConfig.h"
#include "stt/IsolateSttEngine.h"
#include "stt/RealtimeWhisper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

using namespace varnel;

namespace {

struct Decoded {
    QString text;
    HeronPassFigures figures;
    double ms = 0;
    int rc = 0;
};

std::vector<float> padded(const std::vector<float>& pcm) {
    std::vector<float> out(3200, 0.0f);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

QString segments(const WhisperBindings& b, void* ctx) {
    QStringList kept;
    for (int i = 0; i < b.nSegments(ctx); ++i) {
        const QString t = QString::fromUtf8(b.getSegmentText(ctx, i)).trimmed();
        if (!t.isEmpty()) kept << t;
    }
    return kept.join(u' ');
}

Decoded bounded(const WhisperBindings& b, void* ctx, std::vector<float>& pcm, const char* lang, int threads, int budget,
                float temperature = 0.0f) {
    Decoded d;
    const auto t0 = std::chrono::steady_clock::now();
    const int windowMs = std::max(int(pcm.size() / 16) + 1000, 10000);
    d.rc = b.transcribeBounded(ctx, pcm.data(), int32_t(pcm.size()), lang, threads, temperature, 0, 1, nullptr, windowMs,
                               budget, 0, nullptr, &d.figures);
    d.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (d.rc == 0) d.text = segments(b, ctx);
    return d;
}

Decoded fallbackDecode(const WhisperBindings& b, void* ctx, std::vector<float>& pcm, const char* lang, int threads) {
    Decoded d;
    const auto t0 = std::chrono::steady_clock::now();
    const int windowMs = std::max(int(pcm.size() / 16) + 1000, 10000);
    d.rc = b.transcribeWindowed(ctx, pcm.data(), int32_t(pcm.size()), lang, threads, 0.0f, 0, 1, nullptr, windowMs, 1,
                                nullptr);
    d.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (d.rc == 0) d.text = segments(b, ctx);
    return d;
}

QStringList englishSentences() {
    QFile f(QStringLiteral(VARNEL_BENCH_E2E_DIR "/wer_sentences.txt"));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        if (!line.trimmed().isEmpty() && !line.startsWith(u'#')) out << line.trimmed();
    }
    return out;
}

// The live engine in its worker, the clip fed in 30 ms chunks at its own
// pace, the stream ended 300 ms after it: end of stream → final (ms) and
// the final's text.
std::pair<double, QString> throughEngine(const std::vector<float>& pcm, const QString& language,
                                         const QVariantMap& tuning) {
    SttIsolate::EngineCreator create = [](const SttWorkerArgs& args,
                                          FfiLoader& loader) -> QFuture<std::shared_ptr<SttEngine>> {
        auto engine = std::make_shared<RealtimeWhisper>(std::make_shared<WhisperBindings>(loader));
        return engine->init(args.config).then([engine] { return std::shared_ptr<SttEngine>(engine); });
    };
    IsolateSttEngine proxy(SttEngineType::realtimeWhisper, QStringLiteral(VARNEL_BENCH_ASSETS), std::nullopt, create);
    QList<FinalResult> finals;
    QObject::connect(&proxy, &SttEngine::finalResults, [&](const FinalResult& f) { finals << f; });
    EngineConfig config;
    config.modelPath = QStringLiteral(VARNEL_BENCH_ASSETS) + "models/ggml-base.bin";
    config.tuning = tuning;
    awaitFuture(proxy.init(EngineConfig::withInterfaceLanguage(config, language)), 600000);
    proxy.startStream();
    QElapsedTimer pace;
    pace.start();
    for (std::size_t i = 0; i < pcm.size(); i += 480) {
        AudioChunk c;
        const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
        c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
        c.frameCount = int(n / 160);
        c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
        c.metrics.isSilent = false;
        c.vadConfidence = 0.9;
        proxy.pushAudio(c);
        const qint64 due = qint64(i + n) * 1000 / 16000;
        if (due > pace.elapsed()) QTest::qWait(int(due - pace.elapsed()));
    }
    QTest::qWait(300);
    QElapsedTimer t;
    t.start();
    proxy.cutPreview();
    awaitFuture(proxy.endStream(), 600000);
    static_cast<void>(QTest::qWaitFor([&] { return !finals.isEmpty(); }, 600000));
    const double ms = double(t.elapsed());
    awaitFuture(proxy.dispose(), 60000);
    return {ms, finals.isEmpty() ? QString() : finals[0].text};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString model = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ggml-base.bin");
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    const bool before = !(argc > 3 && std::string(argv[3]) == "--no-before");
    QTemporaryDir dir;
    QTemporaryDir runtime;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(runtime.path(), QStringLiteral(VARNEL_BENCH_ASSETS)));
    WhisperBindings b(loader);
    if (!b.transcribeBounded) {
        std::fprintf(stderr, "bounded_decode_bench: libheron has no wrapper_transcribe_bounded\n");
        return 1;
    }
    void* ctx = b.init((QStringLiteral(VARNEL_BENCH_ASSETS) + "models/" + model).toUtf8().constData());
    if (!ctx) return 1;
    std::printf("bounded_decode_bench: %s, %d threads\n\n", qPrintable(model), threads);
    if (argc > 3 && std::string(argv[3]) == "--engine") {
        std::string err;
        const auto hard = heron::test::hardInputClips(dir.path().toStdString(), &err);
        const QVariantMap bounded = {{QStringLiteral("n_threads"), threads}};
        const QVariantMap unbounded = {{QStringLiteral("n_threads"), threads},
                                       {QStringLiteral("token_budget_per_second"), 0.0},
                                       {QStringLiteral("fallback_budget_factor"), 1000.0},
                                       {QStringLiteral("final_deadline_base_ms"), 0},
                                       {QStringLiteral("final_deadline_per_second_ms"), 0}};
        std::vector<double> before, after;
        std::printf("%-22s %9s %9s | %s\n", "clip", "before ms", "after ms", "after text");
        for (const auto& c : hard) {
            const auto pcm = heron::test::readWav16k(c.wav);
            const auto old = throughEngine(pcm, QString::fromStdString(c.language), unbounded);
            const auto now = throughEngine(pcm, QString::fromStdString(c.language), bounded);
            before.push_back(old.first);
            after.push_back(now.first);
            std::printf("%-22s %9.0f %9.0f | %s\n", c.name.c_str(), old.first, now.first, qPrintable(now.second.left(70)));
            std::fflush(stdout);
        }
        std::printf("\nend of stream → final over %zu clips: before p50 %.0f p95 %.0f max %.0f; after p50 %.0f p95 %.0f "
                    "max %.0f\n",
                    hard.size(), bench::percentile(before, 0.5), bench::percentile(before, 0.95),
                    *std::max_element(before.begin(), before.end()), bench::percentile(after, 0.5),
                    bench::percentile(after, 0.95), *std::max_element(after.begin(), after.end()));
        b.free(ctx);
        return 0;
    }
    if (argc > 5 && std::string(argv[3]) == "--probe") {
        for (int i = 5; i < argc; ++i) {
            auto pcm = padded(heron::test::readWav16k(argv[i]));
            const Decoded d = bounded(b, ctx, pcm, argv[4], threads, 0);
            std::printf("%s: rc=%d %.1fs tokens=%d cr=%.2f lp=%.2f %.0fms | %s\n", argv[i], d.rc,
                        double(pcm.size()) / 16000.0, d.figures.tokens, textCompressionRatio(d.text),
                        d.figures.avgLogprob, d.ms, qPrintable(d.text.left(160)));
            std::fflush(stdout);
        }
        b.free(ctx);
        return 0;
    }

    std::string error;
    const auto clips = heron::test::hardInputClips(dir.path().toStdString(), &error);
    if (clips.empty()) {
        std::fprintf(stderr, "bounded_decode_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("%-22s %6s | %8s %6s | %8s %6s %7s %5s %6s | %s\n", "hard clip", "audio", "before", "tok", "pass",
                "tok", "tok/s", "cr", "lp", "text");
    for (const auto& c : clips) {
        auto pcm = padded(heron::test::readWav16k(c.wav));
        const double audioS = double(pcm.size()) / 16000.0;
        const Decoded old = before ? fallbackDecode(b, ctx, pcm, c.language.c_str(), threads) : Decoded{};
        const Decoded one = bounded(b, ctx, pcm, c.language.c_str(), threads, 0);
        std::printf("%-22s %5.1fs | %6.0fms %6s | %6.0fms %6d %7.1f %5.2f %6.2f | %s\n", c.name.c_str(), audioS,
                    old.ms, "", one.ms, one.figures.tokens, one.figures.tokens / audioS,
                    textCompressionRatio(one.text), one.figures.avgLogprob, qPrintable(one.text.left(90)));
        // The fallback's passes, as whisper would run them after a failed
        // first pass (tokens and compression ratio at each temperature).
        QString passes;
        for (float t = 0.2f; t < 1.01f; t += 0.2f) {
            const Decoded p = bounded(b, ctx, pcm, c.language.c_str(), threads, 0, t);
            passes += QStringLiteral(" T%1:%2/%3/%4ms").arg(t, 0, 'f', 1).arg(p.figures.tokens)
                          .arg(textCompressionRatio(p.text), 0, 'f', 2).arg(p.ms, 0, 'f', 0);
        }
        std::printf("%22s fallback passes (tokens/cr/ms):%s\n", "", qPrintable(passes));
        std::fflush(stdout);
    }

    // Genuine speech: tokens a second.
    struct Voice {
        const char* voice;
        int wpm;
    };
    const Voice voices[] = {{"en-us", 175}, {"en-gb-x-rp", 145}, {"en-us+f2", 205}};
    double maxEn = 0, maxRu = 0;
    std::vector<double> en, ru;
    int i = 0;
    for (const QString& s : englishSentences()) {
        for (const Voice& v : voices) {
            const std::string wav = dir.path().toStdString() + "/g" + std::to_string(i++) + ".wav";
            if (!heron::test::speakClip(s.toStdString(), v.voice, v.wpm, wav)) continue;
            auto pcm = padded(heron::test::readWav16k(wav));
            const Decoded d = bounded(b, ctx, pcm, "en", threads, 0);
            const double rate = d.figures.tokens / (double(pcm.size()) / 16000.0);
            en.push_back(rate);
            maxEn = std::max(maxEn, rate);
        }
    }
    // Where the loops are: the first pass's text ends in a run the loop
    // guard cuts, or whisper would have decoded up to its 224 tokens.
    std::string err2;
    for (const auto& c : heron::test::russianDictations(dir.path().toStdString(), 36, &err2)) {
        auto pcm = padded(heron::test::readWav16k(c.wav));
        const Decoded d = bounded(b, ctx, pcm, "ru", threads, 0);
        if (textCompressionRatio(d.text) > WhisperPass::kCompressionRatioThreshold) continue;  // a loop, not speech
        const double rate = d.figures.tokens / (double(pcm.size()) / 16000.0);
        ru.push_back(rate);
        maxRu = std::max(maxRu, rate);
    }
    std::printf("\ntokens a second of audio: English %zu clips p50 %.1f p95 %.1f max %.1f; Russian (no loop) %zu clips "
                "p50 %.1f p95 %.1f max %.1f\n",
                en.size(), bench::percentile(en, 0.5), bench::percentile(en, 0.95), maxEn, ru.size(),
                bench::percentile(ru, 0.5), bench::percentile(ru, 0.95), maxRu);
    b.free(ctx);
    return 0;
}
