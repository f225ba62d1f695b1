// llm_dictation_bench: 30 dictations with recognition slips through
// LlmCoordinator ("full" mode's dictation call) with the real libgrebe and
// SmolLM2-135M on the default set-up (n_ctx 4096, kept loaded). Prints per
// dictation its words, the time of the model's part (process() from call to
// result), libgrebe's prompt tokens (held) and generated tokens, and the
// verdict; then WER against the reference before and after the pass, the
// counts accepted / refused (by reason) / timed out, the first call and
// p50/p95 of the later ones. Exits non-zero when a call left no timings line.
//   taskset -c 0-3 env GREBE_THREADS=4 build/bench/llm/llm_dictation_bench
#include "BenchStats.h"
#include "GrebeTimings.h"

#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "core/settings/PreferencesStore.h"
#include "llm/LlmCoordinator.h"
#include "runtime/RuntimePathResolver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace varnel;

namespace {

// One line of the dictations file: the first column is the correct text, the rest is what
// recognition made of it. WER is counted against the first, and the second is sent to the model.
struct Dictation {
    QString reference;
    QString heard;
};

// Reads one dictation per line, split at the first tab; later tabs stay in the heard text. Lines
// that start with # or have no tab are skipped. A file that can't be opened gives an empty list,
// which main's count check turns into an error.
std::vector<Dictation> readDictations() {
    QFile f(QStringLiteral(VARNEL_BENCH_DICTATIONS));
    std::vector<Dictation> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        if (line.startsWith(u'#') || !line.contains(u'\t')) continue;
        out.push_back({line.section(u'\t', 0, 0).trimmed(), line.section(u'\t', 1).trimmed()});
    }
    return out;
}

// Reads from a byte offset to the end, which is how main picks out what a single call added to a
// growing file. It gives an empty string when the file can't be opened or positioned.
QString readFrom(const QString& path, qint64 from) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(from)) return QString();
    return QString::fromUtf8(f.readAll());
}

qint64 sizeOf(const QString& path) { return QFile(path).size(); }

// Pools the errors over the whole set instead of averaging per dictation: 2 errors in 10 words and
// none in 30 give 2/40 = 0.05, not 0.1. texts must hold an entry for each dictation, in the same
// order. With no reference words the result is 0.
double werOver(const std::vector<Dictation>& set, const std::vector<QString>& texts) {
    int errors = 0;
    int words = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        const TranscriptMetrics m = TranscriptMetrics::compute(set[i].reference, texts[i]);
        errors += m.substitutions + m.deletions + m.insertions;
        words += m.refWords;
    }
    return words > 0 ? double(errors) / words : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<Dictation> set = readDictations();
    if (set.size() != 30) {
        std::fprintf(stderr, "expected 30 dictations in %s, found %zu\n", VARNEL_BENCH_DICTATIONS, set.size());
        return 1;
    }
    QTemporaryDir dir;
    const QString errFile = dir.filePath("stderr.txt");
    const QString logFile = dir.filePath("app.log");
    // From here stderr goes to the file, so each exit below first puts savedErr back and only then
    // prints its message.
    const int savedErr = bench::captureGrebeStderr(errFile);

    auto prefs = std::make_shared<PreferencesStore>(dir.filePath("prefs.json"));
    // The settings are stored before the coordinator is built, and each write is awaited so that
    // neither is still pending by then.
    awaitFuture(prefs->setString(QStringLiteral("llm_memory_policy"), QStringLiteral("alwaysLoaded")));
    awaitFuture(prefs->setInt(QStringLiteral("llm_n_gpu_layers"), 0));
    auto log = FileLogger::openPath(logFile);
    LlmCoordinator::Collaborators parts;
    parts.prefs = prefs;
    parts.log = log;
    parts.resolver = std::make_shared<RuntimePathResolver>(dir.filePath("runtime"), VARNEL_BENCH_ASSETS);
    auto c = std::make_shared<LlmCoordinator>(std::move(parts));
    c->modelPath = QStringLiteral(VARNEL_BENCH_MODEL);
    c->setEnabled(true, false);
    QElapsedTimer loadClock;
    loadClock.start();
    // Loading is awaited and timed on its own, ahead of the loop, so its cost isn't charged to the
    // first dictation.
    awaitFuture(c->preInit(*c->modelPath), 180000);
    const qint64 loadMs = loadClock.elapsed();
    if (!c->isReady()) {
        ::dup2(savedErr, 2);
        std::fprintf(stderr, "the model did not load: %s\n", qPrintable(c->lastError().value_or(QString())));
        return 1;
    }

    std::printf("llm_dictation_bench: SmolLM2-135M-Instruct Q4_1, n_ctx %d, %u processors, GREBE_THREADS=%s, load %lld ms\n",
                c->loadedNCtx(), std::thread::hardware_concurrency(),
                qEnvironmentVariable("GREBE_THREADS", "default").toUtf8().constData(), static_cast<long long>(loadMs));
    std::printf("%3s %5s %8s %8s %6s %6s %9s  %s\n", "#", "words", "ms", "prompt", "held", "gen", "gen ms", "verdict");
    static const QRegularExpression rejected(QStringLiteral(R"(dictation-guard REJECTED: reason=(\w+))"));
    std::vector<QString> before;
    std::vector<QString> after;
    std::vector<double> ms;
    std::map<QString, int> verdicts;
    bool missing = false;
    QString form;
    double genTokens = 0;
    double genMs = 0;
    for (size_t i = 0; i < set.size(); ++i) {
        // Both files keep growing through the run; their sizes before the call mark where this
        // call's own lines begin.
        const qint64 errAt = sizeOf(errFile);
        // Pushes out lines still buffered from earlier calls before the size is taken; otherwise
        // they would land past the mark and be read as this call's.
        log->flush();
        const qint64 logAt = sizeOf(logFile);
        QElapsedTimer t;
        t.start();
        const std::optional<QString> answer = awaitFuture(c->process(set[i].heard, ProcessingMode::dictation), 180000);
        ms.push_back(double(t.elapsed()));
        log->flush();
        const QString err = readFrom(errFile, errAt);
        const QString lines = readFrom(logFile, logAt);
        QString verdict = QStringLiteral("accepted");
        // The first match wins, and a guard rejection is looked for first because its reason is
        // the most specific verdict. A missing answer is reported as such only when the log gives
        // no other cause.
        if (const QRegularExpressionMatch r = rejected.match(lines); r.hasMatch()) {
            verdict = r.captured(1);
        } else if (lines.contains(QStringLiteral("TimeoutException"))) {
            verdict = QStringLiteral("timed_out");
        } else if (lines.contains(QStringLiteral("prompt REFUSED"))) {
            verdict = QStringLiteral("prompt_refused");
        } else if (!answer) {
            verdict = QStringLiteral("no_answer");
        }
        ++verdicts[verdict];
        before.push_back(set[i].heard);
        // Without an answer the heard text stands, so a refused or timed-out call counts in the
        // second WER as unchanged text, not as a deletion of every word.
        after.push_back(answer.value_or(set[i].heard));
        // Only this call's part of stderr is searched, so an earlier call's figures can't be taken
        // for it. When no line is found the row shows zeros, the totals don't grow and the program
        // ends with 1 after printing everything.
        const bench::GrebeTiming m = bench::lastGrebeTiming(err);
        if (!m.found) missing = true;
        genTokens += m.generated;
        genMs += m.generateMs;
        std::printf("%3zu %5d %8.0f %8d %6d %6d %9.1f  %s\n", i + 1,
                    int(set[i].heard.split(u' ', Qt::SkipEmptyParts).size()), ms.back(), m.promptTokens, m.held,
                    m.generated, m.generateMs, qPrintable(verdict));
        // The accepted verdict remains only when an answer exists, which is what allows *answer to
        // be read below. Answers equal to the heard text print no second line.
        if (verdict == QLatin1String("accepted") && answer != set[i].heard) {
            std::printf("      \"%s\" → \"%s\"\n", qPrintable(set[i].heard), qPrintable(*answer));
        }
    }
    form = enumName(c->promptForm().value_or(LlmPromptForm::full));
    // The first call is reported apart from the percentiles; the check for 30 dictations
    // guarantees that 29 remain here.
    const std::vector<double> later(ms.begin() + 1, ms.end());
    std::printf("\nprompt: %s; WER before %.3f, after %.3f\n", qPrintable(form), werOver(set, before), werOver(set, after));
    std::printf("verdicts:");
    for (const auto& [v, n] : verdicts) std::printf(" %s=%d", qPrintable(v), n);
    // The generation rate comes from the summed tokens and times, so long answers weigh more: 600
    // tokens in 12000 ms give 50 tok/s.
    std::printf("\nmodel's part: first %.0f ms, later p50 %.0f ms, p95 %.0f ms; generation %.0f tok/s\n", ms.front(),
                bench::percentile(later, 0.5), bench::percentile(later, 0.95), genMs > 0 ? genTokens * 1000 / genMs : 0);
    // Disposed of before stderr is restored, so that whatever is printed while shutting down still
    // goes to the file.
    awaitFuture(c->dispose(), 20000);
    std::fflush(stdout);
    ::dup2(savedErr, 2);
    if (missing) {
        std::fprintf(stderr, "llm_dictation_bench: a call left no timings line\n");
        return 1;
    }
    return 0;
}
