// The short dictation's final decode, directly through libheron (the
// application's loader and bindings) on a corpus of espeak-ng sentences
// (English and Russian, 2-6 s each, 200 ms of zeros in front as the engine
// adds): for each configuration (model, threads, encoder window, temperature
// fallback, best_of) the corpus word error rate (errors over reference
// words), and the decode time p50/p95. The first configuration is the
// decode as it was before the encoder window (30 s window, fallback with
// whisper's five candidates); the others are set against it.
//
//     short_decode_bench [runs] [config-name ...]     (default 3 runs)
//
// Run it with the program's OpenMP setting (OMP_WAIT_POLICY=PASSIVE and
// GOMP_SPINCOUNT=3000) or without the spin to compare; BUSY_LOOPS=n starts
// n busy threads beside the decodes (the loaded machine); CLIPS=n takes the
// first n clips of every language only (a quicker run).
#include "BenchStats.h"
#include "HeronTestAudio.h"
#include "benchmark/TranscriptMetrics.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"
#include "stt/DecodeThreads.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

using namespace varnel;

namespace {

// The corpus is turned into padded sample buffers once, before any decode, so every configuration
// works on identical audio in memory. The main loop then walks the configuration table: it picks
// the thread count and window for each clip, decodes, and pools the times of all clips and timed
// runs into one row. A decode leaves its text in the context, so it has to be read before the next
// decode on that context. Contexts are kept by model file and shared between configurations, and
// they are freed only after the last row.
struct Sentence {
    const char* text;
    const char* voice;
    const char* language;
};

// The language field is both the language handed to the decode and the key for CLIPS and for the
// error columns. Only "ru" is counted in the Russian column, and any other value falls into the
// English one, so a third language would need a bucket of its own in main.
const Sentence kCorpus[] = {
    {"The weather is warm and sunny today, so we will walk to the park after lunch.", "en-us", "en"},
    {"Please send the quarterly report to the finance team before Friday.", "en-us", "en"},
    {"I think we should move the meeting to next Tuesday afternoon.", "en-us", "en"},
    {"The new version fixes the crash that happened when saving large files.", "en-us", "en"},
    {"Remind me to call the dentist tomorrow morning at nine.", "en-us", "en"},
    {"Our flight leaves at seven, so we need to be at the airport by five.", "en-us", "en"},
    {"Could you review my pull request when you have a minute?", "en-us", "en"},
    {"The library will be closed on Monday for the public holiday.", "en-us", "en"},
    {"Add two cups of flour, one egg and a pinch of salt to the bowl.", "en-us", "en"},
    {"We reached eighty percent of our sales target this month.", "en-us", "en"},
    {"The children played football in the garden until it got dark.", "en-us", "en"},
    {"Let me know if the printer on the second floor is working again.", "en-us", "en"},
    {"She has been learning to play the piano for three years.", "en-us", "en"},
    {"The train was delayed by twenty minutes because of the snow.", "en-us", "en"},
    {"I would like to book a table for four people on Saturday evening.", "en-us", "en"},
    {"The committee approved the budget after a long discussion.", "en-us", "en"},
    {"Turn left at the second traffic light and the hotel is on your right.", "en-us", "en"},
    {"Please remember to water the plants while I am away.", "en-us", "en"},
    {"The museum has a new exhibition about ancient Egypt.", "en-us", "en"},
    {"We need to order more paper and ink for the office.", "en-us", "en"},
    {"Сегодня утром мы обсудили план работы на следующую неделю.", "ru", "ru"},
    {"Пожалуйста, отправь отчёт до конца рабочего дня.", "ru", "ru"},
    {"Завтра будет тёплая погода, и мы пойдём гулять в парк.", "ru", "ru"},
    {"Встреча переносится на четверг в три часа дня.", "ru", "ru"},
    {"Я купил хлеб, молоко и немного свежих овощей.", "ru", "ru"},
    {"Поезд отправляется с первой платформы через десять минут.", "ru", "ru"},
    {"Нужно проверить новую версию программы перед выпуском.", "ru", "ru"},
    {"Мы договорились встретиться у входа в библиотеку.", "ru", "ru"},
    {"Позвони мне, когда закончишь работу над проектом.", "ru", "ru"},
    {"В субботу вся семья поедет на дачу.", "ru", "ru"},
};

// The sign of floorMs decides which library entry is called. With a negative floor, marginMs and
// fallback are not read at all; otherwise both shape the windowed call. The strings are literals,
// so nothing here is owned.
struct Config {
    const char* name;
    const char* model;
    int threads;  // 0: cores - 1 (at most 8); -1: chosen before each decode as the engine does (at most 4)
    int floorMs;  // -1: the plain tuned entry (the model's 30 s window, five candidates)
    // Added to the clip's length before the floor is applied, so it matters only where clip plus
    // margin exceeds floorMs.
    int marginMs;
    bool fallback;
    int bestOf;
};

// Rows are printed in this order, whatever the order of the names on the command line, and the
// names have to match exactly to be selected. A floor of 1 ms hands the window to the clip: 3000
// ms of audio with a margin of 300 gives 3300, far above the floor.
const Config kConfigs[] = {
    {"before", "ggml-base.bin", 0, -1, 0, true, 1},
    {"before-4t", "ggml-base.bin", 4, -1, 0, true, 1},
    {"final-10s+1s", "ggml-base.bin", 4, 10000, 1000, true, 1},
    {"final-10s+1s-best5", "ggml-base.bin", 4, 10000, 1000, true, 5},
    {"final-10s+0", "ggml-base.bin", 4, 10000, 0, true, 1},
    {"final-8s+1s", "ggml-base.bin", 4, 8000, 1000, true, 1},
    {"final-7s+1s", "ggml-base.bin", 4, 7000, 1000, true, 1},
    {"final-6s+1s", "ggml-base.bin", 4, 6000, 1000, true, 1},
    {"tight+0.3s", "ggml-base.bin", 4, 1, 300, true, 1},
    {"greedy-10s+1s", "ggml-base.bin", 4, 10000, 1000, false, 1},
    {"final-10s+1s-2t", "ggml-base.bin", 2, 10000, 1000, true, 1},
    {"final-10s+1s-auto", "ggml-base.bin", 0, 10000, 1000, true, 1},
    {"final-8s+1s-auto", "ggml-base.bin", 0, 8000, 1000, true, 1},
    {"final-10s+1s-1t", "ggml-base.bin", 1, 10000, 1000, true, 1},
    {"final-10s+1s-chosen", "ggml-base.bin", -1, 10000, 1000, true, 1},
    {"q8-final-10s+1s", "ggml-base-q8_0.bin", 4, 10000, 1000, true, 1},
    {"q8-greedy-10s+1s", "ggml-base-q8_0.bin", 4, 10000, 1000, false, 1},
    // No floor: the window is the audio and the margin in whole 5.12 s blocks.
    {"q8-blocks+1s", "ggml-base-q8_0.bin", 4, 1, 1000, true, 1},
    {"q8-blocks+0.5s", "ggml-base-q8_0.bin", 4, 1, 500, true, 1},
    {"q8-blocks+0.3s", "ggml-base-q8_0.bin", 4, 1, 300, true, 1},
    // A preview's pass (greedy, half the final's threads) by encoder window.
    {"preview-10s+1s-2t", "ggml-base.bin", 2, 10000, 1000, false, 1},
    {"preview-6s+1s-2t", "ggml-base.bin", 2, 6000, 1000, false, 1},
    {"preview-4s+1s-2t", "ggml-base.bin", 2, 4000, 1000, false, 1},
};

// The samples include the leading zeros, so the window and the mean length count them too. The
// language points at the literal in kCorpus and needs no freeing.
struct Clip {
    std::vector<float> padded;
    QString reference;
    const char* language;
};

// A steady clock is not moved by changes of the system time; only differences between two readings
// mean anything.
double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Joins the segments of the last decode made on this context, adding no separator of its own. Call
// it before the context decodes again, since the next result takes the place of this one.
QString readText(WhisperBindings& b, void* ctx) {
    QString text;
    for (int32_t s = 0; s < b.nSegments(ctx); ++s) text += QString::fromUtf8(b.getSegmentText(ctx, s));
    return text.trimmed();
}

}  // namespace

// The run count has to come first when configurations are named. With "before" as the first
// argument atoi gives 0, which is raised to 1 run, and the name does not reach the filter.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QStringList only;
    for (int i = 2; i < argc; ++i) only << QString::fromUtf8(argv[i]);
    const int cores = QThread::idealThreadCount();
    // Leaves one core free within 1 to 8 threads: 1 core gives 1, 6 cores give 5, 16 cores give 8.
    const int autoThreads = std::clamp(cores - 1, 1, 8);

    // The busy threads hold a reference to this flag, so it has to outlive them; they are joined
    // before main returns normally.
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    // An unset or non-numeric variable reads as 0, which starts no thread.
    const int busyLoops = qEnvironmentVariableIntValue("BUSY_LOOPS");
    for (int i = 0; i < busyLoops; ++i) {
        busy.emplace_back([&stop] {
            // Volatile keeps the compiler from dropping the counting. Relaxed loads are enough
            // because the flag guards no other data.
            volatile unsigned long x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    }

    QTemporaryDir dir;
    std::vector<Clip> clips;
    const int perLanguage = qEnvironmentVariableIntValue("CLIPS");
    std::map<std::string, int> taken;
    for (const Sentence& s : kCorpus) {
        // With CLIPS=2 the third English sentence raises its count to 3 and is skipped, which
        // leaves two clips per language, four in all. At 0 the test stops before counting, and the
        // whole corpus is taken.
        if (perLanguage > 0 && ++taken[s.language] > perLanguage) continue;
        const std::string path = dir.filePath(QString::number(clips.size()) + ".wav").toStdString();
        if (!heron::test::synthesize(s.text, s.voice, path)) {
            std::fprintf(stderr, "short_decode_bench: espeak-ng failed\n");
            return 1;
        }
        std::vector<float> pcm = heron::test::readWav16k(path);
        // 3200 samples are 200 ms at 16 kHz.
        std::vector<float> padded(3200, 0.0f);
        padded.insert(padded.end(), pcm.begin(), pcm.end());
        clips.push_back({std::move(padded), QString::fromUtf8(s.text), s.language});
    }
    double audioMs = 0;
    // 16 samples make one millisecond, so 48000 samples add 3000 ms.
    for (const Clip& c : clips) audioMs += double(c.padded.size()) / 16.0;
    std::printf("short_decode_bench: %zu clips (mean %.0f ms with the 200 ms pad), %d runs, %d cores, busy loops %d, "
                "OMP_WAIT_POLICY=%s GOMP_SPINCOUNT=%s\n",
                clips.size(), audioMs / double(clips.size()), runs, cores, busyLoops,
                qEnvironmentVariable("OMP_WAIT_POLICY", "-").toUtf8().constData(),
                qEnvironmentVariable("GOMP_SPINCOUNT", "-").toUtf8().constData());
    std::printf("%-22s %7s %7s %7s %7s %8s %8s\n", "config", "threads", "WER %", "WER en", "WER ru", "p50 ms", "p95 ms");
    std::fflush(stdout);

    QTemporaryDir runtime;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(runtime.path(), QStringLiteral(VARNEL_BENCH_ASSETS)));
    WhisperBindings b(loader);
    std::map<std::string, void*> contexts;
    for (const Config& c : kConfigs) {
        if (!only.isEmpty() && !only.contains(QString::fromUtf8(c.name))) continue;
        // A reference into the map: a new model gets a null slot, and the assignment below fills
        // that slot. Later configurations with the same file find the context and skip the load,
        // so a model is loaded only once a selected configuration needs it.
        void*& ctx = contexts[c.model];
        if (!ctx) ctx = b.init((QStringLiteral(VARNEL_BENCH_ASSETS) + "models/" + c.model).toUtf8().constData());
        if (!ctx) {
            std::fprintf(stderr, "short_decode_bench: cannot load %s\n", c.model);
            return 1;
        }
        // A negative count also lands on autoThreads here, but the value goes unused, because the
        // loop asks DecodeThreads before each decode instead.
        const int fixedThreads = c.threads > 0 ? c.threads : autoThreads;
        // Starting values beyond the expected range, so the first timed decode replaces both.
        int fewest = 1 << 20, most = 0;
        std::vector<double> times;
        int edits[2] = {0, 0}, words[2] = {0, 0};
        for (int run = 0; run < runs + 1; ++run) {  // the first run warms up
            for (Clip& clip : clips) {
                const auto n = int32_t(clip.padded.size());
                // For 80000 samples and a margin of 1000, n / 16 is 5000 and the sum 6000: a floor
                // of 10000 gives 10000, a floor of 1 gives 6000.
                int windowMs = 0;
                if (c.floorMs > 0) windowMs = std::max(int(n / 16) + c.marginMs, c.floorMs);
                // The clock starts before the thread count is chosen, so the cost of that choice
                // is part of the measured time.
                const double t0 = nowMs();
                const int threads = c.threads < 0 ? DecodeThreads::now(4) : fixedThreads;
                if (run > 0) fewest = std::min(fewest, threads), most = std::max(most, threads);
                const int32_t rc = c.floorMs < 0
                                       ? b.transcribeTuned(ctx, clip.padded.data(), n, clip.language, threads, 0.0f, 0,
                                                           c.bestOf, nullptr)
                                       : b.transcribeWindowed(ctx, clip.padded.data(), n, clip.language, threads, 0.0f,
                                                              0, c.bestOf, nullptr, windowMs, c.fallback ? 1 : 0,
                                                              nullptr);
                const double ms = nowMs() - t0;
                // Checked on the warm-up pass too, so a configuration that can't decode ends the
                // program before it yields a row.
                if (rc != 0) {
                    std::fprintf(stderr, "short_decode_bench: %s failed (%d)\n", c.name, rc);
                    return 1;
                }
                if (run == 0) continue;
                times.push_back(ms);
                // The text is scored once per clip, from the first timed run, after the time was
                // taken; later runs add times only.
                if (run == 1) {
                    const TranscriptMetrics m = TranscriptMetrics::compute(clip.reference, readText(b, ctx));
                    // Wrapped in QLatin1String to compare the characters, not the two pointers.
                    const int lang = QLatin1String(clip.language) == QLatin1String("ru") ? 1 : 0;
                    edits[lang] += m.substitutions + m.deletions + m.insertions;
                    words[lang] += m.refWords;
                }
            }
        }
        // Errors are pooled before dividing, so long sentences weigh more: 3 errors in 10 words
        // and none in 30 give 7.5 %, not the 15 % mean of the two rates. No reference words give
        // 0.
        auto pct = [](int e, int w) { return w > 0 ? 100.0 * e / w : 0.0; };
        // One number when the timed decodes all used the same count, otherwise the range, such as
        // 2-4.
        const QString threads = fewest == most ? QString::number(most) : QStringLiteral("%1-%2").arg(fewest).arg(most);
        std::printf("%-22s %7s %7.1f %7.1f %7.1f %8.0f %8.0f\n", c.name, threads.toUtf8().constData(),
                    pct(edits[0] + edits[1], words[0] + words[1]), pct(edits[0], words[0]), pct(edits[1], words[1]),
                    bench::percentile(times, 0.5), bench::percentile(times, 0.95));
        // Shows each row as soon as it is ready, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    for (auto& [model, ctx] : contexts) b.free(ctx);
    // The flag has to be set before the joins, or they would wait for loops that don't end.
    stop = true;
    for (std::thread& t : busy) t.join();
    return 0;
}
