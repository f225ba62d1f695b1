// The short dictation's final decode by search: greedy against beam search
// (beam 2 to 5, best_of) on the parity corpus (bench/e2e/dictation_wer's WAV
// files), straight through libheron's bounded entry as the engine's first
// pass calls it (200 ms of zeros in front, the encoder window of the audio
// plus 1 s and at least 10 s, 15 tokens a second). For each setting: the
// pooled word error rate, the decode time p50/p95 and the processor time a
// decode, and with --fallback the temperature fallback's passes as the
// engine runs them after a failed first pass.
//
//     beam_decode_bench [--model=FILE] [--threads=N] [--fallback] [--release] [--clips=N] [setting ...]
//
// --release lets the decoder state go before every decode, as the engine
// does between dictations (the decode then makes a new one).
//
// Settings are named greedy, beam2 ... beam5 and greedy-best5; none named:
// all of them.
#include "BenchStats.h"
#include "HeronDirectDecoder.h"
#include "WerCorpus.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/WhisperPass.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

using namespace varnel;
using namespace varnel::e2e;

namespace {

struct Setting {
    const char* name;
    int beam;
    int bestOf;
};

const Setting kSettings[] = {
    {"greedy", 0, 1}, {"greedy-best5", 0, 5}, {"beam2", 2, 1}, {"beam3", 3, 1}, {"beam4", 4, 1}, {"beam5", 5, 1},
};

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

QString readText(WhisperBindings& b, void* ctx) {
    QStringList kept;
    for (int32_t s = 0; s < b.nSegments(ctx); ++s) {
        const QString t = QString::fromUtf8(b.getSegmentText(ctx, s)).trimmed();
        if (!t.isEmpty()) kept << t;
    }
    return kept.join(u' ');
}

// Whisper's own verdict on a pass, as the engine judges it.
bool failedPass(const QString& text, const HeronPassFigures& f) {
    WhisperPass p;
    p.text = text;
    p.budgetReached = f.budgetReached != 0;
    p.loopCut = f.loopCut != 0;
    p.avgLogprob = f.avgLogprob;
    p.noSpeechProb = f.noSpeechProb;
    p.compressionRatio = textCompressionRatio(text);
    return p.failed();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString model = QStringLiteral("ggml-base-q8_0.bin");
    int threads = 4;
    bool fallback = false;
    bool release = false;
    int clipsWanted = 0;
    QStringList only;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(u"--model=")) {
            model = arg.section(u'=', 1);
        } else if (arg.startsWith(u"--threads=")) {
            threads = arg.section(u'=', 1).toInt();
        } else if (arg == u"--fallback") {
            fallback = true;
        } else if (arg == u"--release") {
            release = true;
        } else if (arg.startsWith(u"--clips=")) {
            clipsWanted = arg.section(u'=', 1).toInt();
        } else {
            only << arg;
        }
    }
    QTemporaryDir scratch;
    QString error;
    QList<WerUtterance> corpus = werCorpus(scratch.path(), {}, &error);
    if (corpus.isEmpty()) {
        std::fprintf(stderr, "beam_decode_bench: no utterances: %s\n", qPrintable(error));
        return 1;
    }
    if (clipsWanted > 0 && clipsWanted < corpus.size()) corpus = corpus.mid(0, clipsWanted);
    std::vector<std::vector<float>> padded;
    for (const WerUtterance& u : corpus) {
        std::vector<float> pcm(3200, 0.0f);
        const std::vector<float> wav = HeronDirectDecoder::readWav16k(u.wav);
        pcm.insert(pcm.end(), wav.begin(), wav.end());
        padded.push_back(std::move(pcm));
    }

    QTemporaryDir runtime;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(runtime.path(), QStringLiteral(VARNEL_BENCH_ASSETS)));
    WhisperBindings b(loader);
    if (!b.transcribeBounded) {
        std::fprintf(stderr, "beam_decode_bench: libheron has no bounded entry\n");
        return 1;
    }
    void* ctx = b.init((QStringLiteral(VARNEL_BENCH_ASSETS) + QStringLiteral("models/") + model).toUtf8().constData());
    if (!ctx) {
        std::fprintf(stderr, "beam_decode_bench: cannot load %s\n", qPrintable(model));
        return 1;
    }
    std::printf("beam_decode_bench: %lld utterances, %s, %d threads, %d cores, fallback %s, state %s\n",
                (long long)corpus.size(), qPrintable(model), threads, QThread::idealThreadCount(),
                fallback ? "on" : "off", release ? "released before each decode" : "kept");
    std::printf("%-14s %7s %8s %8s %9s %7s\n", "setting", "WER %", "p50 ms", "p95 ms", "cpu/dec", "retries");
    std::fflush(stdout);
    for (const Setting& s : kSettings) {
        if (!only.isEmpty() && !only.contains(QString::fromUtf8(s.name))) continue;
        WerTally tally;
        std::vector<double> times;
        double cpu = 0;
        int retries = 0;
        for (qsizetype i = 0; i < corpus.size(); ++i) {
            std::vector<float>& pcm = padded[std::size_t(i)];
            const auto n = int32_t(pcm.size());
            const int audioMs = int((qint64(n) * 1000 + 15999) / 16000);
            const int windowMs = std::max(audioMs + 1000, 10000);
            const int budget = std::max(24, int(std::ceil(15.0 * double(n) / 16000.0)));
            if (release && b.releaseState) b.releaseState(ctx);
            const double t0 = nowMs();
            const double c0 = cpuMs();
            QString text;
            for (int step = 0; step <= (fallback ? 5 : 0); ++step) {
                HeronPassFigures f{};
                const int32_t rc = b.transcribeBounded(ctx, pcm.data(), n, "en", threads, float(0.2 * step),
                                                       step == 0 ? s.beam : 0, s.bestOf, nullptr, windowMs, budget, 0,
                                                       nullptr, &f);
                if (rc != 0) {
                    std::fprintf(stderr, "beam_decode_bench: %s failed (%d)\n", s.name, rc);
                    return 1;
                }
                const QString pass = readText(b, ctx);
                if (step == 0 || !pass.isEmpty()) text = pass;
                if (!failedPass(pass, f)) break;
                if (step < 5 && fallback) ++retries;
            }
            times.push_back(nowMs() - t0);
            cpu += cpuMs() - c0;
            tally.add(corpus[i].reference, text);
        }
        std::printf("%-14s %7.1f %8.0f %8.0f %9.0f %7d\n", s.name, tally.percent(), bench::percentile(times, 0.5),
                    bench::percentile(times, 0.95), cpu / double(corpus.size()), retries);
        std::fflush(stdout);
    }
    b.free(ctx);
    return 0;
}
