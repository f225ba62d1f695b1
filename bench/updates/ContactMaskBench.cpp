// ContactMasker::mask on 512,000 characters of app-log text with planted
// addresses and numbers, and on a base64 run of the same length without a
// blank; the anchor is one QRegularExpression pass (a plain address
// pattern) over the same texts. Not a test: it prints figures.
#include "BenchStats.h"

#include "updates/ContactMasker.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cstdio>

using namespace varnel;

namespace {
// Joins randomly chosen lines, each behind a random time stamp, until the length is reached, then
// cuts to exactly that many UTF-16 units, so the last line may be partial. The fixed seed makes
// the text the same on every run.
QString logText(qsizetype chars) {
    static const char* lines[] = {
        "[main] App-логирование: /home/user/.local/share/varnel/logs/2026-12-27_21-00-00_app.log",
        "[AudioEngineV3] chunk rms=0.0123 peak=0.25 vad=0.91 final=false",
        "[stt] final: «Привет, как дела» за 312 мс (greedy)",
        "[hotkey] push-to-talk: вниз 21:04:05.120, вверх 21:04:07.880",
        "[update-check] GET https://example.org/api/updates/manifest?current_version=0.15.0 → 200",
        "[feedback] отчёт 2024-12-31 10:30, сегмент 12 из 40, 16000 Гц",
    };
    static const char* planted[] = {"письмо от ivan.petrov@mail.ru", "тел. +7 (495) 123-45-67",
                                    "support@example.com ответил", "звонок 495 123 4567"};
    QRandomGenerator rng(11);
    QString out;
    int n = 0;
    while (out.size() < chars) {
        out += QStringLiteral("[%1:%2:%3.%4] ")
                   .arg(rng.bounded(24), 2, 10, QLatin1Char('0'))
                   .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
                   .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
                   .arg(rng.bounded(1000), 3, 10, QLatin1Char('0'));
        out += QString::fromUtf8(lines[rng.bounded(6)]);
        if (++n % 40 == 0) out += u' ' + QString::fromUtf8(planted[rng.bounded(4)]);
        out += u'\n';
    }
    return out.left(chars);
}

QString base64Run(qsizetype chars) {
    // Base64 turns 3 bytes into 4 characters, and the 3 extra bytes cover the rounding. For
    // 512,000 characters that is 384,003 bytes, which encode to 512,004 characters and are then
    // cut to length.
    QByteArray bytes(chars * 3 / 4 + 3, '\0');
    QRandomGenerator rng(5);
    for (char& b : bytes) b = static_cast<char>(rng.bounded(256));
    return QString::fromLatin1(bytes.toBase64()).left(chars);
}

// Times the masker and the plain pattern on the same text, so the second figure gives a scale for
// the first. The counts printed come from the last masking run.
void report(const char* name, const QString& text, int runs) {
    ContactMaskResult r;
    const auto mask = bench::timesMs(runs, [&] { r = ContactMasker::mask(text); });
    static const QRegularExpression anchor(QStringLiteral(R"([^\s@]+@[^\s@]+\.[^\s@]+)"));
    int anchorHits = 0;
    const auto pass = bench::timesMs(runs, [&] {
        // Reset in each run, otherwise the printed hits would be the sum over all the runs.
        anchorHits = 0;
        for (auto it = anchor.globalMatch(text); it.hasNext(); it.next()) ++anchorHits;
    });
    std::printf("%-10s %7lld chars: mask median %8.1f ms (p90 %8.1f), %d e-mails, %d phones; "
                "one QRegularExpression pass median %8.1f ms (%d hits)\n",
                name, static_cast<long long>(text.size()), bench::median(mask), bench::percentile(mask, 0.9),
                r.emailCount, r.phoneCount, bench::median(pass), anchorHits);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    report("app log", logText(512000), runs);
    report("base64", base64Run(512000), runs);
    return 0;
}
