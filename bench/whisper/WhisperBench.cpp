// whisper.cpp through libheron (the application's loader and bindings) on one
// 10 s espeak-ng clip: for base and tiny.en, f16 and q8_0, at 2 and 4
// threads, the model load time, the median real-time factor of greedy runs,
// the process's peak RSS and the word error rate; beside faster-whisper
// (int8, same threads) as the reference point. Each configuration runs in a
// process of its own, so its peak RSS is its own.
//
//     whisper_bench [RUNS]          (default 5 timed runs after a warm-up)
#include "HeronTestAudio.h"
#include "benchmark/TranscriptMetrics.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/WhisperBindings.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>
#include <thread>

using namespace varnel;

namespace {

const char* const kPassage =
    "Good morning everyone. Today we will review the project plan, check the budget for the next quarter, "
    "and decide who will present the results to the board on Thursday.";
// The raw file has no header, so its writer and its reader both rely on this length, and so does
// the 10000 ms divisor of the real-time factor.
constexpr int kClipSamples = 16000 * 10;

double now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle
// pair: 10, 12, 20, 30 gives 16. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The vector starts as zeros and keeps its full size, so samples that a short or unreadable file
// doesn't supply stay silent.
std::vector<float> readF32(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::vector<float> v(kClipSamples);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
    return v;
}

// Child: load one model, time the runs, print "load_ms \t times \t peak KiB \t text".
int child(const QString& model, int threads, int runs, const QString& audio) {
    QTemporaryDir runtime;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(),
                     RuntimePathResolver(runtime.path(), QStringLiteral(VARNEL_BENCH_ASSETS)));
    WhisperBindings b(loader);
    std::vector<float> pcm = readF32(audio);
    // Only the init call is timed; the audio has already been read.
    const double t0 = now();
    void* ctx = b.init((QStringLiteral(VARNEL_BENCH_ASSETS) + "models/" + model).toUtf8().constData());
    const double loadMs = now() - t0;
    // A non-zero exit makes measure leave the row marked as failed, and the parent carries on with
    // the next configuration.
    if (!ctx) return 1;
    QString text;
    QStringList times;
    for (int i = 0; i <= runs; ++i) {
        const double t = now();
        if (b.transcribe(ctx, pcm.data(), int32_t(pcm.size()), "en", threads) != 0) return 1;
        const double ms = now() - t;
        if (i > 0) times << QString::number(ms, 'f', 1);
        // Cleared on each pass, so the line carries the last run's text and not all runs joined
        // together.
        text.clear();
        for (int s = 0; s < b.nSegments(ctx); ++s) text += QString::fromUtf8(b.getSegmentText(ctx, s));
    }
    b.free(ctx);
    // On Linux ru_maxrss is the process's high-water mark in KiB, so reading it after the context
    // is freed still includes the model and the decodes.
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    std::printf("%.1f\t%s\t%ld\t%s\n", loadMs, qPrintable(times.join(' ')), self.ru_maxrss,
                qPrintable(text.trimmed()));
    return 0;
}

// ok stays false until measure has parsed a whole result, so each early return there yields a
// failed row that still names its engine, model and threads.
struct Row {
    QString engine, model;
    int threads = 0;
    double loadMs = 0, medianMs = 0, p90Ms = 0;
    long peakKiB = 0;
    double wer = 0;
    bool ok = false;
};

// Runs a program, reads its one result line and its peak RSS.
Row measure(const QString& program, const QStringList& args, Row row) {
    QProcess p;
    // Passes the child's errors straight to the terminal and keeps them out of the output that is
    // parsed.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // -1 waits without a time limit. A program that can't be started also ends here, with the row
    // unchanged.
    if (!p.waitForFinished(-1) || p.exitCode() != 0) return row;
    // The result is the last line; anything the libraries print comes before.
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('\n');
    // Empty output still splits into one empty line, so last() is valid and the field count below
    // rejects it.
    const QStringList f = lines.last().split('\t');
    if (f.size() < 4) return row;
    row.loadMs = f[0].toDouble();
    std::vector<double> times;
    for (const QString& t : f[1].split(' ', Qt::SkipEmptyParts)) times.push_back(t.toDouble());
    row.medianMs = median(times);
    std::sort(times.begin(), times.end());
    // Picks a measured value without interpolating: 20 times give index 18, the second largest,
    // while 5 times give index 4, the largest.
    row.p90Ms = times.empty() ? 0 : times[std::min(times.size() - 1, size_t(times.size() * 0.9))];
    row.peakKiB = f[2].toLong();
    row.wer = TranscriptMetrics::compute(kPassage, f[3]).wer;
    row.ok = true;
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Tested before anything else, so a child neither synthesizes audio nor starts children of its
    // own. Six arguments are the program, the flag and its four values.
    if (args.size() >= 6 && args[1] == "--child") return child(args[2], args[3].toInt(), args[4].toInt(), args[5]);
    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 5;

    QTemporaryDir dir;
    const std::string wav = dir.filePath("passage.wav").toStdString();
    if (!heron::test::synthesize(kPassage, "en-us", wav)) {
        std::fprintf(stderr, "espeak-ng or sox failed\n");
        return 1;
    }
    std::vector<float> pcm = heron::test::readWav16k(wav);
    // Cuts a longer clip as well as padding a shorter one.
    pcm.resize(kClipSamples, 0.0f);  // exactly 10 s (silence after the speech)
    const QString audio = dir.filePath("passage.f32");
    // The unnamed stream is closed at the end of the statement, so the samples are in the file
    // before the first child opens it.
    std::ofstream(audio.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * sizeof(float)));

    const QString python = QStringLiteral(VARNEL_BENCH_DEPS) + "/faster-whisper/venv/bin/python";
    std::vector<Row> rows;
    for (const char* model : {"base", "tiny.en"}) {
        for (int threads : {2, 4}) {
            for (const QString& file : {QString("ggml-%1.bin").arg(model), QString("ggml-%1-q8_0.bin").arg(model)}) {
                // The Row sets only engine, file and threads; measure receives it by value and
                // returns it filled in.
                rows.push_back(measure(app.applicationFilePath(),
                                       {"--child", file, QString::number(threads), QString::number(runs), audio},
                                       Row{"whisper.cpp", file, threads}));
            }
            Row a{"faster-whisper", QString("ct2-%1 int8").arg(model), threads};
            // The script has to print the same four fields as the child. If the interpreter is
            // missing, this row alone fails.
            rows.push_back(measure(python,
                                   {QStringLiteral(VARNEL_BENCH_ANCHOR),
                                    QStringLiteral(VARNEL_BENCH_DEPS) + "/whisper-models/ct2-" + model, audio,
                                    QString::number(threads), QString::number(runs), "en"},
                                   a));
        }
    }
    std::printf("whisper benchmark: 10 s espeak-ng clip, greedy, %d timed runs after a warm-up, %u cores\n", runs,
                std::thread::hardware_concurrency());
    std::printf("%-15s %-22s %7s %9s %10s %7s %9s %9s %6s\n", "engine", "model", "threads", "load ms", "median ms",
                "RTF", "p90 ms", "peak MB", "WER");
    for (const Row& r : rows) {
        if (!r.ok) {
            std::printf("%-15s %-22s %7d  failed\n", qPrintable(r.engine), qPrintable(r.model), r.threads);
            continue;
        }
        // A median of 1500 ms prints as 0.150; below 1 the decode is faster than the audio plays.
        // The error rate is a fraction until it is multiplied here.
        std::printf("%-15s %-22s %7d %9.1f %10.1f %7.3f %9.1f %9.1f %5.1f%%\n", qPrintable(r.engine),
                    qPrintable(r.model), r.threads, r.loadMs, r.medianMs, r.medianMs / 10000.0, r.p90Ms,
                    r.peakKiB / 1024.0, r.wer * 100);
    }
    return 0;
}
