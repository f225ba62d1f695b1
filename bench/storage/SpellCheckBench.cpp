// Figures for the spell check over the real hunspell: SpellCheckService.check
// of a Russian text of 100 words (a few of them misspelled), each check a
// fresh process with both dictionaries loaded. p50 and p95 over 100 runs,
// after one warm-up run (which also probes for the program).
// Usage: spell_check_bench [runs] (default 100)
#include "BenchStats.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "storage/SpellCheckService.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace varnel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppLog::setDebugPrintFunction([](const QString&) {});
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const QStringList words = QStringLiteral(
        "сегодня мы обсудили план работы на неделю и решили что превед команда начнёт с проверки новых "
        "моделей распознавания речи потом займётся интерфейсом редактора и словарём терминов а в пятницу "
        "покажет результат всем коллегам на общей встрече")
                                  .split(QLatin1Char(' '));
    QStringList text;
    for (int i = 0; text.size() < 100; ++i) text << words[i % words.size()];
    const QString sample = text.join(QLatin1Char(' '));

    SpellCheckService service;
    const QList<SpellError> warm = awaitFuture(service.check(sample, {}), 30000);
    if (!awaitFuture(service.isAvailable())) {
        std::fprintf(stderr, "hunspell is not on PATH (scripts/setup installs it)\n");
        return 1;
    }
    const std::vector<double> ms = bench::timesMs(runs, [&] { awaitFuture(service.check(sample, {}), 30000); });
    std::printf("spell check, %d words, %lld flagged, %d runs: p50 %.1f ms, p95 %.1f ms\n",
                static_cast<int>(text.size()), static_cast<long long>(warm.size()), runs, bench::percentile(ms, 0.5),
                bench::percentile(ms, 0.95));
    return 0;
}
