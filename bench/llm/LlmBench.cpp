// llm_bench: SmolLM2-135M through the staged libgrebe. Prints one table.
//   load: wrapper_llm_init at n_ctx 4096
//   per mode and prompt form: the prompt's tokens, whether prompt + 1024 answer tokens fit
//   n_ctx 2048 / 4096, prompt tokens/s, generation tokens/s (32 tokens at
//   temperature 0.3); greedy generation of 128 tokens; the longest gap of a
//   5 ms main-loop timer while the worker generates 128 tokens; the
//   process's processor time in the 2 s after a long generation was given
//   up on (1 s into it), against the same 2 s of one not given up on.
// Counts and times come from libgrebe's GREBE_TIMINGS lines on stderr.
#include "GrebeTimings.h"

#include "core/Async.h"
#include "llm/LlamaIsolateService.h"
#include "llm/LlmPrompt.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/LlmBindings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace varnel;

namespace {

const QString kText = QStringLiteral(
    "ну значит завтра в десять у нас созвон с командой по поводу релиза надо обсудить что мы успеваем а что "
    "переносим на следующую неделю и еще не забыть написать ивану про отчет по тестам и заказать переговорку");

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

using Timing = bench::GrebeTiming;

// The last timings line written to the captured stderr (emptied before each
// run by startRun, so a run that printed none gives found == false); a
// prompt that does not fit gives only the error line with its count.
Timing lastTiming(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    static const QRegularExpression tooLong(QStringLiteral(R"(ОШИБКА: промпт (\d+) токенов)"));
    const QString text = QString::fromUtf8(f.readAll());
    qsizetype at = -1;
    Timing t = bench::lastGrebeTiming(text, &at);
    QRegularExpressionMatchIterator e = tooLong.globalMatch(text);
    while (e.hasNext()) {
        const QRegularExpressionMatch m = e.next();
        if (m.capturedStart() > at) t = {m.captured(1).toInt(), 0, 0, 0, 0, true};
    }
    return t;
}

double perSecond(int n, double ms) { return ms > 0 ? n * 1000.0 / ms : 0; }

void startRun() {
    std::fflush(stderr);
    if (::ftruncate(2, 0) != 0) std::perror("ftruncate");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir dir;
    const QString errFile = dir.filePath("stderr.txt");
    const int savedErr = bench::captureGrebeStderr(errFile);

    const QString folder = QStringLiteral(VARNEL_BENCH_ASSETS) + "libs-llama";
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver(dir.filePath("runtime"), VARNEL_BENCH_ASSETS));
    LlmBindings llm(loader, folder + "/libgrebe.so");
    QElapsedTimer clock;
    clock.start();
    void* model = llm.init(VARNEL_BENCH_MODEL, 0, 4096);
    const qint64 loadMs = clock.elapsed();
    if (!model) {
        ::dup2(savedErr, 2);
        std::fprintf(stderr, "the model did not load\n");
        return 1;
    }
    std::printf("llm_bench: SmolLM2-135M-Instruct Q4_1, %u processors, GREBE_THREADS=%s\n",
                std::thread::hardware_concurrency(), qEnvironmentVariable("GREBE_THREADS", "default").toUtf8().constData());
    std::printf("load (n_ctx 4096): %lld ms\n\n", static_cast<long long>(loadMs));
    bool missing = false;
    std::printf("%-30s %8s %8s %8s %12s %12s\n", "mode/prompt", "tokens", "fits2048", "fits4096", "prompt tok/s", "gen tok/s");
    for (ProcessingMode mode : enumValues<ProcessingMode>()) {
        for (LlmPromptForm form : enumValues<LlmPromptForm>()) {
            const std::optional<QString> context =
                LlmPrompt::isFreeForm(mode) ? std::optional<QString>(QStringLiteral("Активное окно: Почта — Входящие"))
                                            : std::nullopt;
            const QByteArray prompt = LlmPrompt::build(mode, kText, context, form).toUtf8();
            const QString name = enumName(mode) + u'/' + enumName(form);
            startRun();
            char* out = llm.generate(model, prompt.constData(), 32, 0.3f);
            if (out) llm.freeText(out);
            const Timing t = lastTiming(errFile);
            if (!t.found) {
                std::printf("%-30s no timings line: the benchmark no longer reads libgrebe's figures\n",
                            name.toUtf8().constData());
                missing = true;
                continue;
            }
            std::printf("%-30s %8d %8s %8s %12.0f %12.0f\n", name.toUtf8().constData(), t.promptTokens,
                        t.promptTokens + 1024 <= 2048 ? "yes" : "no", t.promptTokens + 1024 <= 4096 ? "yes" : "no",
                        perSecond(t.promptTokens - t.held, t.promptMs), perSecond(t.generated, t.generateMs));
        }
    }
    const QByteArray english =
        LlmPrompt::chatMl("You are a helpful assistant.", "Write a short story about a lighthouse keeper.").toUtf8();
    startRun();
    char* greedy = llm.generate(model, english.constData(), 128, 0.0f);
    if (greedy) llm.freeText(greedy);
    const Timing g = lastTiming(errFile);
    missing = missing || !g.found || g.generated == 0;
    std::printf("\ngreedy, %d tokens: %.0f tok/s\n", g.generated, perSecond(g.generated, g.generateMs));
    llm.free(model);

    // The worker's generation against a 5 ms timer on the main loop.
    LlamaIsolateService service;
    awaitFuture(service.start(folder, VARNEL_BENCH_MODEL, 2048, 0), 120000);
    qint64 longest = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.restart());
    });
    tick.start(5);
    gap.restart();
    awaitFuture(service.generate(QString::fromUtf8(english), 128, 0.3), 120000);
    tick.stop();
    awaitFuture(service.dispose(), 20000);
    std::printf("main loop during a 128-token generation: longest timer gap %lld ms (timer 5 ms)\n",
                static_cast<long long>(longest));

    // A long answer given up on after 1 s: what it costs the processors
    // afterwards (the client's limit, a cancel or an unload).
    for (const bool giveUp : {false, true}) {
        LlamaIsolateService worker;
        awaitFuture(worker.start(folder, VARNEL_BENCH_MODEL, 2048, 0), 120000);
        const QString counting = LlmPrompt::chatMl("You are a helpful assistant.",
                                                   "Count from 1 to 1000, one number per line, with no other text.");
        qint64 id = 0;
        QFuture<QString> running = worker.generate(counting, 1500, 0.3, &id);
        // The main loop sleeps meanwhile: the time counted is the worker's.
        const auto pump = [](int ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        pump(1000);
        const double before = processCpuMs();
        if (giveUp) worker.abortGeneration(id);
        pump(2000);
        const double spent = processCpuMs() - before;
        std::printf("a 1500-token generation %s 1 s in: %.0f ms of processor time in the next 2 s\n",
                    giveUp ? "given up on" : "left running", spent);
        std::fflush(stdout);
        worker.abortGeneration(id);
        awaitFuture(worker.dispose(), 20000);
        (void)running;
    }
    std::fflush(stdout);
    ::dup2(savedErr, 2);
    if (missing) {
        std::fprintf(stderr, "llm_bench: a run produced no figure\n");
        return 1;
    }
    return 0;
}
