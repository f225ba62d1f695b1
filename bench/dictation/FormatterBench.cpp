// Figures for the dictation text formatter:
//   1. format on a dictation of 2,000 words (mixed Latin and Cyrillic words,
//      repetitions, commas glued and loose, sentence ends, extra white space);
//   2. parseSelfCorrectionMarkers on the formatted text with a leading and an
//      inner marker.
// Each figure is the median and p99 of repeated runs, in milliseconds.
// Usage: formatter_bench [runs] (default 200)
#include "BenchStats.h"
#include "dictation/DictationTextFormatter.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace varnel;

using varnel::bench::timesMs;

namespace {

QString dictation(int words) {
    const QStringList vocabulary = {
        QStringLiteral("hello"),  QStringLiteral("world,"), QStringLiteral("привет"), QStringLiteral("мир"),
        QStringLiteral("3,14"),   QStringLiteral("a,b"),    QStringLiteral("then"),   QStringLiteral("then"),
        QStringLiteral("ok."),    QStringLiteral(","),      QStringLiteral("next…"),  QStringLiteral("«quote»"),
        QStringLiteral("Да!нет"), QStringLiteral("wait:"),
    };
    QString text;
    for (int i = 0; i < words; ++i) {
        text += vocabulary.at(i % vocabulary.size());
        text += (i % 7 == 0) ? QStringLiteral("  \t") : QStringLiteral(" ");
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const QString input = dictation(2000);
    qsizetype sink = 0;

    const auto format = timesMs(runs, [&] { sink += DictationTextFormatter::format(input).size(); });
    const QString marked = QStringLiteral("[SELF_CORRECTED] ") + DictationTextFormatter::format(input)
                           + QStringLiteral(" [RESTART_DEDUP] end");
    const auto parse = timesMs(runs, [&] {
        sink += DictationTextFormatter::parseSelfCorrectionMarkers(marked).text.size();
    });

    std::printf("format, 2000 words (%lld chars): median %.3f ms, p99 %.3f ms\n",
                static_cast<long long>(input.size()), bench::median(format), bench::percentile(format, 0.99));
    std::printf("parseSelfCorrectionMarkers, same text with markers: median %.3f ms, p99 %.3f ms\n",
                bench::median(parse), bench::percentile(parse, 0.99));
    std::printf("(checksum %lld)\n", static_cast<long long>(sink));
    return 0;
}
