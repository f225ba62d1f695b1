// Hard input through the real program: speech whisper base understands
// poorly (Russian espeak-ng in three voices at two speeds, English under pink
// noise at 5 dB SNR, under babble and over a chord bed) and 4 s of noise with
// no speech, each dictated push-to-talk on the PulseAudio and desktop
// fixtures. Per clip: key-up → text in the target (or → the end of the stop
// when nothing was pasted), the final's passes and tokens and what ended it
// (complete, the token budget, the fallback's time budget, the deadline),
// its deadline, and the text. Then p50/p95 over the clips with text.
//
// --russian N: the acceptance run instead: N Russian espeak-ng dictations
// (3-6 s, three voices at three speeds) in the Russian interface; each must
// paste, within its deadline.
//
//     tests/fixtures/pulse/with-pulse.sh build/bench/e2e/dictation_hard_input [--russian N]
//
// On 4 cores: under taskset -c 0-3 (the program takes its threads from the
// cores it may use).
#include "BenchStats.h"
#include "E2eBenchSupport.h"
#include "E2eSession.h"
#include "HardInputClips.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <stdexcept>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString kStopStart = QStringLiteral("[stream-ctrl] stopRecording start");
const QString kStopDone = QStringLiteral("[stream-ctrl] stopRecording done");
const QString kFinalStart = QStringLiteral("[rt-whisper] final decode start");
const QString kFinalDone = QStringLiteral("[rt-whisper] final decode done");
const QString kPreviewUsed = QStringLiteral("[rt-whisper] final cut at its deadline");
const QString kSpeculativeStart = QStringLiteral("[rt-whisper] speculative final decode start");
const QString kSpeculativeUsed = QStringLiteral("[rt-whisper] speculative final used");
const QString kPasteSent = QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK");
const QString kOverlayExit = QStringLiteral("[overlay] Выход из overlay-режима");

struct Outcome {
    double ms = -1;  // key-up → text (or → the stop's end without text)
    bool pasted = false;
    QString text;
    QString decode;  // the "final decode done" line's figures
    int deadlineMs = 0;
    bool previewUsed = false;
};

QString firstLine(const QStringList& lines, const QString& pattern) {
    for (const QString& l : lines) {
        if (lineMatches(l, pattern)) return l;
    }
    return {};
}

Outcome dictate(E2eSession& s, const QString& wav) {
    const int stopsBefore = countLog(s.appLog(), kStopStart);
    const int exitsBefore = countLog(s.appLog(), kOverlayExit);
    const int pastesBefore = countLog(s.appLog(), kPasteSent);
    if (!s.setClipboard(QStringLiteral("S")) || !s.activateTarget()) fail(s, "clipboard or target activation failed");
    const QString before = s.targetText();
    const qsizetype from = s.consoleSize();
    if (!s.keyDown()) fail(s, "keydown failed");
    if (s.waitForLine(QStringLiteral("[overlay] Вход в overlay-режим (mode="), from, 20000) < 0) {
        fail(s, "the pill did not open");
    }
    if (!s.play(wav)) fail(s, "paplay failed");
    s.idle(300);
    if (!s.keyUp()) fail(s, "keyup failed");
    // Text, or the pill gone without it.
    QString log;
    const bool ended = s.waitUntil(
        [&] {
            if (s.targetText() != before) return true;
            return countLog(log = s.appLog(), kOverlayExit) > exitsBefore;
        },
        30000);
    if (!ended) fail(s, "neither text nor the end of the dictation within 30 s");
    s.idle(300);  // a paste under way lands
    Outcome o;
    o.pasted = s.targetText() != before;
    if (o.pasted) {
        o.ms = double(s.firstTargetChangeAfter(s.lastKeyUpNs()) - s.lastKeyUpNs()) / 1e6;
        o.text = addedText(before, s.targetText());
        if (!s.waitForClipboard(QStringLiteral("S"))) fail(s, "the clipboard was not given back");
    }
    if (!s.waitUntil(
            [&] {
                log = s.appLog();
                return countLog(log, kOverlayExit) > exitsBefore || countLog(log, kPasteSent) > pastesBefore;
            },
            10000)) {
        fail(s, "neither the paste nor the pill's exit was logged");
    }
    const QStringList after = linesFrom(log, kStopStart, stopsBefore + 1);
    if (!o.pasted) {
        const QString done = firstLine(after, kStopDone);
        if (!done.isEmpty()) o.ms = appLogMsOfDay(done) - s.lastKeyUpMsOfDay();
    }
    o.decode = firstLine(after, kFinalDone).section(QStringLiteral("final decode done: "), 1);
    const QString used = firstLine(after, kSpeculativeUsed);
    if (!used.isEmpty()) o.decode = QStringLiteral("speculative, before key-up: ") + used.section(QStringLiteral("used: "), 1);
    static const QRegularExpression deadline(QStringLiteral("deadlineMs=(\\d+)"));
    QString start = firstLine(after, kFinalStart);
    if (start.isEmpty() && !used.isEmpty()) {
        // A speculative final began before key-up, its deadline from then.
        const QStringList lines = log.split(u'\n');
        for (const QString& l : lines.mid(0, lines.size() - after.size())) {
            if (lineMatches(l, kSpeculativeStart)) start = l;
        }
    }
    const auto m = deadline.match(start);
    if (m.hasMatch()) o.deadlineMs = m.captured(1).toInt();
    o.previewUsed = !firstLine(after, kPreviewUsed).isEmpty();
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int russian = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--russian") russian = std::max(1, atoi(argv[i + 1]));
    }
    QTemporaryDir dir;
    std::string error;
    const std::vector<heron::test::HardClip> clips =
        russian > 0 ? heron::test::russianDictations(dir.path().toStdString(), russian, &error)
                    : heron::test::hardInputClips(dir.path().toStdString(), &error);
    if (clips.empty()) {
        std::fprintf(stderr, "dictation_hard_input: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    try {
        E2eSession s(QStringLiteral("bench-hard-input"));
        QString prefError;
        const QStringList prefs = {QStringLiteral("onboarding_completed=bool:true"),
                                   QStringLiteral("hotkey.activation_mode=string:push_to_talk"),
                                   QStringLiteral("update_check_enabled=bool:false"),
                                   QStringLiteral("ui.locale=string:") + (russian > 0 ? QStringLiteral("ru")
                                                                                      : QStringLiteral("en"))};
        if (!s.writePreferences(prefs, &prefError)) throw std::runtime_error(prefError.toStdString());
        s.startTarget();
        s.startProgram();
        if (!s.waitForEngineReady()) fail(s, "the engine never became ready");
        std::printf("dictation_hard_input: %zu clips, %d cores, interface %s; %s\n", clips.size(),
                    QThread::idealThreadCount(), russian > 0 ? "ru" : "en",
                    qPrintable(s.linesWith(QStringLiteral("[main] STT движок (")).value(0).trimmed()));
        std::printf("%-24s %7s %8s %6s | %s\n", "clip", "ms", "deadline", "pasted", "final decode | text");
        std::vector<double> withText, all;
        int lost = 0, late = 0;
        for (const auto& c : clips) {
            const Outcome o = dictate(s, QString::fromStdString(c.wav));
            all.push_back(o.ms);
            if (o.pasted) withText.push_back(o.ms);
            const bool speech = c.kind != "noise";
            if (speech && !o.pasted) ++lost;
            // The deadline counts from key-up (for the retries: the first
            // pass runs to its token budget); the paste follows it.
            if (o.deadlineMs > 0 && o.ms > o.deadlineMs + 250) ++late;
            std::printf("%-24s %7.0f %8d %6s | %s%s | %s\n", c.name.c_str(), o.ms, o.deadlineMs, o.pasted ? "yes" : "no",
                        qPrintable(o.decode), o.previewUsed ? " (the newest preview)" : "",
                        qPrintable(o.text.left(80)));
            std::fflush(stdout);
        }
        std::printf("\nkey-up → text over %zu pasted: p50 %.0f ms, p95 %.0f ms, max %.0f ms; every clip (text or the stop's "
                    "end): p95 %.0f ms; speech clips with no text: %d; past the deadline + 250 ms: %d\n",
                    withText.size(), bench::percentile(withText, 0.5), bench::percentile(withText, 0.95),
                    withText.empty() ? 0.0 : *std::max_element(withText.begin(), withText.end()),
                    bench::percentile(all, 0.95), lost, late);
        if (russian > 0 && (lost > 0 || late > 0)) status = 1;
        // The app log with every pass's figures, for a slow clip's reasons.
        s.keepArtifacts();
        std::printf("app log: %s/app.log\n", qPrintable(s.artifactsDir()));
        s.terminateProgram();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_hard_input: %s\n", e.what());
        return 1;
    }
    return status;
}
