// The start of a dictation through the real program: for `runs` push-to-talk
// presses (default 10) of one running program, key-down (just before
// xdotool keydown Alt_R) → the stream controller's start → the audio
// worker's "start" sent → the capture confirmed open → the first audio
// chunk taken → the pill shown, each from the app log's stamps, p50 and
// max. Like a user, the benchmark speaks (an espeak-ng sentence) as soon as
// the pill shows, and lets the key go 300 ms after the sentence; "first word
// lost" counts the runs whose pasted text lacks the sentence's first word,
// "pill before capture" those in which the pill came before the capture
// was open.
// The case's artifacts (logs, the last screen) are kept in
// build/artifacts/e2e/bench-start/; a failed run ends the benchmark with
// status 1.
//
// With --russian the program runs in the Russian interface. The first
// run's pill is kept as build/artifacts/screens/dictation-start-<en|ru>.png.
//
//     dictation_start [--russian] [runs]
#include "BenchStats.h"
#include "E2eBenchSupport.h"
#include "E2eSession.h"

#include <QCoreApplication>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace varnel;
using namespace varnel::e2e;
using namespace Qt::StringLiterals;

namespace {

const QString kPill = QStringLiteral("[overlay] Вход в overlay-режим");
const QString kControllerStart = QStringLiteral("[stream-ctrl] startRecording: stt=");
const QString kStartSent = QStringLiteral("[AudioEngineV3] start(): отправка cmd=start");
const QString kCaptureOpen = QStringLiteral("[AudioEngineV3] start(): подтверждено status=started");
const QString kFirstChunk = QStringLiteral("[stream-ctrl] first audio chunk");
const QString kStopDone = QStringLiteral("[stream-ctrl] stopRecording done");
const QString kReinit = QStringLiteral("[AudioEngineV3] reinit()");

struct Run {
    double controller = -1;  // key-down → the stream controller's start
    double sent = -1;        // key-down → "start" sent to the audio worker
    double capture = -1;     // key-down → the capture confirmed open
    double chunk = -1;       // key-down → the first chunk taken
    double pill = -1;        // key-down → the pill shown
    bool reinit = false;     // the worker was opened again for this start
    QString text;            // what was pasted
};

// Milliseconds from `downMs` (of the day) to the first line matching the
// pattern before the stop, or -1.
double since(const QStringList& lines, const QString& pattern, int downMs) {
    for (const QString& l : lines) {
        if (lineMatches(l, kStopDone)) break;
        if (lineMatches(l, pattern)) return appLogMsOfDay(l) - downMs;
    }
    return -1;
}

Run press(E2eSession& s, const QString& wav, const QString& screenshot) {
    const QString before = s.appLog();
    const int controllerBefore = countLog(before, kControllerStart);
    const int stopsBefore = countLog(before, kStopDone);
    const qsizetype from = s.consoleSize();
    const int downMs = QTime::currentTime().msecsSinceStartOfDay();
    if (!s.keyDown()) fail(s, "keydown failed");
    if (s.waitForLine(kPill, from, 30000) < 0) fail(s, "the pill did not open");
    const QString textBefore = s.targetText();
    if (!s.play(wav)) fail(s, "paplay failed");
    if (!screenshot.isEmpty() && s.screenshot(screenshot).isNull()) fail(s, "the screenshot failed");
    s.idle(300);
    if (!s.keyUp()) fail(s, "keyup failed");
    if (!s.waitForTargetChange(textBefore, 60000)) fail(s, "no text reached the target");
    QString log;
    if (!s.waitUntil([&] { return countLog(log = s.appLog(), kStopDone) > stopsBefore; }, 10000)) {
        fail(s, "the stop is not in the app log");
    }
    const QStringList lines = linesFrom(log, kControllerStart, controllerBefore + 1);
    Run r;
    r.controller = since(lines, kControllerStart, downMs);
    r.sent = since(lines, kStartSent, downMs);
    r.capture = since(lines, kCaptureOpen, downMs);
    r.chunk = since(lines, kFirstChunk, downMs);
    // The pill may come before the controller's start: look from the press on.
    const QStringList all = log.split(u'\n');
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        if (lineMatches(all[i], kPill)) {
            r.pill = appLogMsOfDay(all[i]) - downMs;
            break;
        }
    }
    r.reinit = since(lines, kReinit, downMs) >= 0;
    r.text = addedText(textBefore, s.targetText());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool russian = args.removeAll(QStringLiteral("--russian")) > 0;
    const int runs = args.isEmpty() ? 10 : std::max(1, args.first().toInt());
    try {
        E2eSession s(QStringLiteral("bench-start"));
        QString error;
        if (!s.writeDictationPreferences(true, &error)) throw std::runtime_error(error.toStdString());
        if (russian && !s.writePreferences({QStringLiteral("ui.locale=string:ru")}, &error)) {
            throw std::runtime_error(error.toStdString());
        }
        s.startTarget();
        s.startProgram();
        if (!s.waitForEngineReady()) fail(s, "the engine never became ready");
        s.idle(1000);
        const QString sentence = QStringLiteral("Morning light fell across the quiet harbour.");
        const QString firstWord = sentence.section(u' ', 0, 0).toLower();
        const QString wav = s.renderSpeech(QStringLiteral("start-sentence"), sentence);
        if (wav.isEmpty()) fail(s, "espeak-ng or sox failed");
        std::vector<Run> results;
        int lost = 0;
        for (int i = 0; i < runs; ++i) {
            if (!s.setClipboard(QStringLiteral("S")) || !s.activateTarget()) fail(s, "clipboard or target activation failed");
            const QString shot = i == 0 ? QStringLiteral("dictation-start-") + (russian ? u"ru"_s : u"en"_s) : QString();
            results.push_back(press(s, wav, shot));
            const bool kept = results.back().text.toLower().startsWith(firstWord);
            lost += kept ? 0 : 1;
            std::printf("run %d: \"%s\"\n", i + 1, qPrintable(results.back().text));
            std::fflush(stdout);
            s.idle(500);
        }
        s.keepArtifacts();  // the logs, for the stamps between the rows
        s.terminateProgram();
        std::printf("dictation_start: %d presses, %d cores (ms from key-down; p50 / max)\n", runs, QThread::idealThreadCount());
        const struct {
            const char* name;
            double Run::*field;
        } rows[] = {{"stream controller start", &Run::controller},
                    {"start sent to the worker", &Run::sent},
                    {"capture open", &Run::capture},
                    {"first chunk", &Run::chunk},
                    {"pill shown", &Run::pill}};
        for (const auto& row : rows) {
            const std::vector<double> v = column(results, row.field);
            std::printf("%-26s %7.0f %7.0f  (%zu)\n", row.name, bench::median(v), v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()),
                        v.size());
        }
        int early = 0;
        int reinits = 0;
        for (const Run& r : results) {
            early += (r.pill >= 0 && r.capture >= 0 && r.pill < r.capture) ? 1 : 0;
            reinits += r.reinit ? 1 : 0;
        }
        std::printf("pill before capture: %d of %d; first word lost: %d of %d; worker opened again at the start: %d\n", early,
                    runs, lost, runs, reinits);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_start: %s\n", e.what());
        return 1;
    }
    return 0;
}
