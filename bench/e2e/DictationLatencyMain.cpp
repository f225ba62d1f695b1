// Dictation latency through the real program: for each reference sentence,
// `runs` dictations (default 10) of one running program; key-up (xdotool
// keyup Alt_R) → the first change of the target window's text, p50 and p95,
// split by the app log's stamps into key-up → "[stream-ctrl] stopRecording
// done" → "[overlay] channel: finishRecordingAndPaste → OK" → text in the
// window. Also the word error rate of each sentence (median over the runs).
// A failed run keeps the case's artifacts in build/artifacts/e2e/bench/ and
// ends the benchmark with status 1.
#include "BenchStats.h"
#include "E2eSession.h"

#include "benchmark/TranscriptMetrics.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString kStopDone = QStringLiteral("[stream-ctrl] stopRecording done");
const QString kPasteSent = QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK");

struct Run {
    double total = 0;    // key-up → text
    double stop = 0;     // key-up → stop done
    double paste = 0;    // stop done → paste sent
    double window = 0;   // paste sent → text
    double wer = 0;
};

// The stamp (ms of day) of the n-th (from 1) app log line matching the pattern.
int nthLogStamp(const QString& log, const QString& pattern, int n) {
    int seen = 0;
    for (const QString& line : log.split(u'\n')) {
        if (lineMatches(line, pattern) && ++seen == n) return appLogMsOfDay(line);
    }
    return -1;
}

int countLog(const QString& log, const QString& pattern) {
    int n = 0;
    for (const QString& line : log.split(u'\n')) n += lineMatches(line, pattern) ? 1 : 0;
    return n;
}

void fail(E2eSession& s, const std::string& what) {
    s.keepArtifacts();
    throw std::runtime_error(what + " (artifacts in " + s.artifactsDir().toStdString() + ")");
}

Run dictate(E2eSession& s, const QString& sentence, const QString& wav) {
    const int pastesBefore = countLog(s.appLog(), kPasteSent);
    const int stopsBefore = countLog(s.appLog(), kStopDone);
    if (!s.setClipboard(QStringLiteral("S")) || !s.activateTarget()) fail(s, "clipboard or target activation failed");
    const QString before = s.targetText();
    const qsizetype from = s.consoleSize();
    if (!s.keyDown()) fail(s, "keydown failed");
    if (s.waitForLine(QStringLiteral("[overlay] Вход в overlay-режим (mode=Dictate)"), from, 20000) < 0) fail(s, "the pill did not open");
    if (!s.play(wav)) fail(s, "paplay failed");
    s.idle(300);
    if (!s.keyUp()) fail(s, "keyup failed");
    if (!s.waitForTargetChange(before)) fail(s, "no text reached the target");
    // The app log is written in blocks: wait until it holds this run's lines.
    QString log;
    if (!s.waitUntil([&] { return countLog(log = s.appLog(), kPasteSent) > pastesBefore; }, 10000)) fail(s, "the paste line is not in the app log");
    if (!s.waitForClipboard(QStringLiteral("S"))) fail(s, "the clipboard was not given back");

    Run r;
    const qint64 textNs = s.firstTargetChangeAfter(s.lastKeyUpNs());
    r.total = static_cast<double>(textNs - s.lastKeyUpNs()) / 1e6;
    const int up = s.lastKeyUpMsOfDay();
    const int stop = nthLogStamp(log, kStopDone, stopsBefore + 1);
    const int paste = nthLogStamp(log, kPasteSent, pastesBefore + 1);
    r.stop = stop - up;
    r.paste = paste - stop;
    r.window = r.total - (paste - up);
    r.wer = TranscriptMetrics::compute(sentence, addedText(before, s.targetText())).wer;
    return r;
}

std::vector<double> column(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> out;
    for (const Run& r : runs) out.push_back(r.*field);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    try {
        E2eSession s(QStringLiteral("bench"));
        QString error;
        if (!s.writeDictationPreferences(true, &error)) throw std::runtime_error(error.toStdString());
        s.startTarget();
        s.startProgram();
        if (!s.waitForEngineReady()) fail(s, "the engine never became ready");
        QString engine = s.linesWith(QStringLiteral("[main] STT движок (")).value(0).trimmed();
        std::printf("dictation_latency: %d runs per sentence, %d cores; %s\n", runs, QThread::idealThreadCount(), qPrintable(engine));
        std::printf("%-10s %8s %8s | %10s %10s %10s | %6s\n", "sentence", "p50 ms", "p95 ms", "→stop p50", "→paste p50",
                    "→text p50", "WER");
        const QStringList sentences = E2eSession::referenceSentences();
        for (int i = 0; i < sentences.size(); ++i) {
            const QString wav = s.renderSpeech(QStringLiteral("bench-%1").arg(i + 1), sentences[i]);
            if (wav.isEmpty()) fail(s, "espeak-ng or sox failed");
            std::vector<Run> results;
            for (int r = 0; r < runs; ++r) results.push_back(dictate(s, sentences[i], wav));
            const std::vector<double> total = column(results, &Run::total);
            std::printf("%-10d %8.0f %8.0f | %10.0f %10.0f %10.0f | %6.3f\n", i + 1, bench::percentile(total, 0.5),
                        bench::percentile(total, 0.95), bench::median(column(results, &Run::stop)),
                        bench::median(column(results, &Run::paste)), bench::median(column(results, &Run::window)),
                        bench::median(column(results, &Run::wer)));
            std::fflush(stdout);
        }
        s.terminateProgram();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_latency: %s\n", e.what());
        return 1;
    }
    return 0;
}
