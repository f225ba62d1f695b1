// Dictation latency through the real program: for each reference sentence,
// `runs` dictations (default 10) of one running program, with the key
// released `release` ms after the sentence has played (default: 300, then
// 50; each its own table); key-up (xdotool keyup Alt_R) → the first change
// of the target window's text, p50 and p95, split by the app log's stamps:
// key-up → "stopRecording start" → the preview cut by the stop (when one was
// running; how many were) → the final decode's start and end (its audio,
// encoder window and threads) → "finishRecordingAndPaste → OK" → text in
// the window; a run whose final was the speculative one (decoded at a pause
// before key-up) has no final decode after key-up and is counted under
// "spec", with its decode's start and end from key-up (negative: before
// it), and the end of speech followed from the sentence's end (paplay
// returned): the capture's pause chunk sent (with how long the detector's
// raw and smoothed probabilities had been quiet then), taken by the
// recogniser, and the speculative decode's start; with the speculative
// decodes cut or discarded because speech resumed. Where the CPU went, a
// mean per dictation: by thread (named by the program's workers; the first
// of a name apart from the threads it started) and by decode kind; the text
// of a sentence's worst run when it has a word wrong. Also the word error rate of each sentence (median over the runs),
// how many previews were slower than their budget, and the program's CPU
// time (user + system) per dictation. Then the same clips through
// faster-whisper base (the project's own server; greedy and beam 5), its
// decode alone, and our key-up → text set against its greedy decode.
// A failed run keeps the case's artifacts in build/artifacts/e2e/bench/ and
// ends the benchmark with status 1.
//
// VARNEL_BENCH_JOINED=1 dictates the sentences joined into one (about 10 s).
// VARNEL_BENCH_PILL=transcript dictates with the pill that shows the live
// text (and so decodes previews); the default is the compact pill.
//
// VARNEL_BENCH_LLM=full or =corrector runs the dictations through the
// language model (SmolLM2 from the set-up, kept loaded): "full" pastes the
// model's answer or the recognised text, "corrector" the recognised text at
// once with the model's correction after it.
//
//     dictation_latency [runs] [release-ms ...]
#include "BenchStats.h"
#include "E2eBenchSupport.h"
#include "E2eSession.h"
#include "HeronTestAudio.h"

#include "audio/AudioChunk.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "stt/ExperimentalGate.h"
#include "stt/FasterWhisperAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString kStopStart = QStringLiteral("[stream-ctrl] stopRecording start");
const QString kPreviewCut = QStringLiteral("[rt-whisper] preview aborted by the stop");
const QString kFinalStart = QStringLiteral("[rt-whisper] final decode start");
const QString kFinalDone = QStringLiteral("[rt-whisper] final decode done");
const QString kPreviewSlow = QStringLiteral("[rt-whisper] [SHORT] preview decode slow");
const QString kPasteSent = QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK");
const QString kSpeculativeUsed = QStringLiteral("[rt-whisper] speculative final used");
const QString kSpeculativeStart = QStringLiteral("[rt-whisper] speculative final decode start");
const QString kSpeculativeDone = QStringLiteral("[rt-whisper] speculative final decode done");
const QString kPauseChunk = QStringLiteral("[chunk_emitter] pause chunk:");
const QString kPauseTaken = QStringLiteral("[rt-whisper] pause chunk taken");
const QString kSpeculativeCut = QStringLiteral("[rt-whisper] speculative final cut: speech resumed");
const QString kSpeculativeDiscarded = QStringLiteral("[rt-whisper] speculative final discarded");
const QString kDecodeCpu = QStringLiteral("[rt-whisper] decode cpu:");

constexpr double kNone = -1e9;

// The program's CPU time (user + system, ms) by thread id, with the
// thread's name.
struct ThreadTime {
    QString name;
    double ms = 0;
};
using ThreadTimes = std::map<qint64, ThreadTime>;

// Decodes of one kind: how many, their wall time, the program's CPU over them.
struct DecodeKind {
    int count = 0;
    double wallMs = 0;
    double cpuMs = 0;
};

struct Run {
    double total = 0;       // key-up → text
    double stopStart = 0;   // key-up → stopRecording start
    double cut = -1;        // key-up → the preview cut (-1: none running)
    double finalStart = 0;  // key-up → the final decode's start
    double decode = 0;      // the final decode
    double paste = 0;       // key-up → paste sent
    double window = 0;      // paste sent → text
    double wer = 0;
    QString pasted;         // the text the dictation added to the window
    double cpuMs = 0;       // the program's user + system time for the dictation
    bool speculative = false;  // the final was decoded at a pause before key-up
    // The used speculative final's decode start and end from key-up (negative: before it).
    double specStart = kNone;
    double specDone = kNone;
    // From the sentence's end: the last pause chunk before key-up sent,
    // taken, and the speculative decode's start; the chunk's quiet ends.
    double pauseSent = kNone;
    double pauseTaken = kNone;
    double specFromEnd = kNone;
    double rawQuiet = kNone;
    double smoothedQuiet = kNone;
    int specCut = 0;        // speculative decodes cut by speech resuming
    int specDiscarded = 0;  // ... or discarded after their end
    QString finalLine;
    ThreadTimes threads;    // each thread's CPU over the dictation
    std::map<QString, DecodeKind> kinds;  // the decodes by kind
};

// The stamp of the first line matching the pattern (and the line), or -1.
int firstStamp(const QStringList& lines, const QString& pattern, QString* line = nullptr) {
    for (const QString& l : lines) {
        if (lineMatches(l, pattern)) {
            if (line) *line = l;
            return appLogMsOfDay(l);
        }
    }
    return -1;
}

// The greatest stamp not past `limit` of the lines matching the pattern
// (and the line), or -1: worker lines reach the log out of time order.
int lastStampUpTo(const QStringList& lines, const QString& pattern, int limit, QString* line = nullptr) {
    int stamp = -1;
    for (const QString& l : lines) {
        if (!lineMatches(l, pattern)) continue;
        const int at = appLogMsOfDay(l);
        if (at <= limit && at > stamp) {
            stamp = at;
            if (line) *line = l;
        }
    }
    return stamp;
}

// The integer after `key=` in the line, or kNone.
double fieldOf(const QString& line, const QString& key) {
    const QRegularExpressionMatch m = QRegularExpression(key + QStringLiteral("=(-?\\d+)")).match(line);
    return m.hasMatch() ? m.captured(1).toDouble() : kNone;
}

// The stamp of the last line matching the pattern, or -1.
int lastStamp(const QStringList& lines, const QString& pattern) {
    int stamp = -1;
    for (const QString& l : lines) {
        if (lineMatches(l, pattern)) stamp = appLogMsOfDay(l);
    }
    return stamp;
}

double cpuMsOf(qint64 pid) { return statFileCpuMs(QStringLiteral("/proc/%1/stat").arg(pid)); }

ThreadTimes threadTimesOf(qint64 pid) {
    ThreadTimes out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + u'/' + tid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly)) continue;  // ended meanwhile
        const QString stat = QString::fromLatin1(f.readAll());
        const qsizetype open = stat.indexOf(u'(');
        out[tid.toLongLong()] = {stat.mid(open + 1, stat.lastIndexOf(u')') - open - 1), statCpuMs(stat)};
    }
    return out;
}

// What each thread took between the two readings: a thread that started
// meanwhile from nothing, one that ended meanwhile is left out.
ThreadTimes threadDelta(const ThreadTimes& before, const ThreadTimes& after) {
    ThreadTimes out;
    for (const auto& [tid, t] : after) {
        const auto was = before.find(tid);
        out[tid] = {t.name, t.ms - (was == before.end() ? 0.0 : was->second.ms)};
    }
    return out;
}

// The threads by role: the main (GUI) thread, and by name the rest, the
// first of a name (the worker that started the others, which inherit its
// name: the engine's worker and its math library's team) apart from the others.
std::map<QString, double> threadRoles(const ThreadTimes& delta, qint64 pid) {
    std::map<QString, double> out;
    std::map<QString, qint64> first;
    for (const auto& [tid, t] : delta) {
        if (tid != pid && !first.count(t.name)) first[t.name] = tid;
    }
    std::map<QString, int> others;
    for (const auto& [tid, t] : delta) {
        if (tid != pid && first[t.name] != tid) others[t.name] += 1;
    }
    for (const auto& [tid, t] : delta) {
        if (tid == pid) {
            out[QStringLiteral("main (GUI)")] += t.ms;
        } else if (first[t.name] == tid) {
            out[t.name] += t.ms;
        } else {
            out[t.name + QStringLiteral(" +%1 more").arg(others[t.name])] += t.ms;
        }
    }
    return out;
}

Run dictate(E2eSession& s, const QString& sentence, const QString& wav, int releaseMs) {
    const int pastesBefore = countLog(s.appLog(), kPasteSent);
    const int stopsBefore = countLog(s.appLog(), kStopStart);
    if (!s.setClipboard(QStringLiteral("S")) || !s.activateTarget()) fail(s, "clipboard or target activation failed");
    const QString before = s.targetText();
    const qsizetype from = s.consoleSize();
    const double cpuBefore = cpuMsOf(s.programPid());
    const ThreadTimes threadsBefore = threadTimesOf(s.programPid());
    const int down = QTime::currentTime().msecsSinceStartOfDay();
    if (!s.keyDown()) fail(s, "keydown failed");
    if (s.waitForLine(QStringLiteral("[overlay] Вход в overlay-режим (mode=Dictate)"), from, 20000) < 0) fail(s, "the pill did not open");
    if (!s.play(wav)) fail(s, "paplay failed");
    const int sentenceEnd = QTime::currentTime().msecsSinceStartOfDay();
    s.idle(releaseMs);
    if (!s.keyUp()) fail(s, "keyup failed");
    // With the language model the text may come only at its 60 s limit,
    // after the final decode: the wait is longer than that.
    const int textWaitMs = qEnvironmentVariableIsEmpty("VARNEL_BENCH_LLM") ? 60000 : 180000;
    if (!s.waitForTargetChange(before, textWaitMs)) fail(s, "no text reached the target");
    // The app log is written in blocks: wait until it holds this run's lines.
    QString log;
    if (!s.waitUntil([&] { return countLog(log = s.appLog(), kPasteSent) > pastesBefore; }, 10000)) fail(s, "the paste line is not in the app log");
    if (!s.waitForClipboard(QStringLiteral("S"))) fail(s, "the clipboard was not given back");

    Run r;
    r.cpuMs = cpuMsOf(s.programPid()) - cpuBefore;
    r.threads = threadDelta(threadsBefore, threadTimesOf(s.programPid()));
    const qint64 textNs = s.firstTargetChangeAfter(s.lastKeyUpNs());
    r.total = static_cast<double>(textNs - s.lastKeyUpNs()) / 1e6;
    const int up = s.lastKeyUpMsOfDay();
    const QStringList after = linesFrom(log, kStopStart, stopsBefore + 1);
    // This dictation's lines: from the previous stop on.
    const QStringList since = stopsBefore > 0 ? linesFrom(log, kStopStart, stopsBefore).mid(1) : log.split(u'\n');
    r.stopStart = firstStamp(after, kStopStart) - up;
    const int cut = firstStamp(after, kPreviewCut);
    r.cut = cut < 0 ? -1 : cut - up;
    const int start = firstStamp(after, kFinalStart, &r.finalLine);
    const int done = firstStamp(after, kFinalDone);
    QString used;
    r.speculative = firstStamp(after, kSpeculativeUsed, &used) >= 0;
    if (r.speculative) {
        // Nothing was decoded after the key came up.
        r.finalStart = r.decode = -1;
        r.finalLine = QStringLiteral("start: speculative, ") + used.section(QStringLiteral("used: "), 1);
        // The worker's lines reach the log in blocks, not in time order
        // with the stop's: this dictation's last speculative decode (the one
        // used) by its stamps.
        const int specStart = lastStamp(since, kSpeculativeStart);
        const int specDone = lastStamp(since, kSpeculativeDone);
        if (specStart >= 0) r.specStart = specStart - up;
        if (specDone >= 0 && specDone >= specStart) r.specDone = specDone - up;
    } else {
        r.finalStart = start - up;
        r.decode = done - start;
    }
    QString pauseLine;
    if (const int sent = lastStampUpTo(since, kPauseChunk, up, &pauseLine); sent >= 0) {
        r.pauseSent = sent - sentenceEnd;
        r.rawQuiet = fieldOf(pauseLine, QStringLiteral("quietMs"));
        r.smoothedQuiet = fieldOf(pauseLine, QStringLiteral("smoothedQuietMs"));
        if (const int taken = lastStampUpTo(since, kPauseTaken, up); taken >= sent) r.pauseTaken = taken - sentenceEnd;
    }
    if (r.specStart != kNone) r.specFromEnd = r.specStart + up - sentenceEnd;
    r.specCut = countLog(since.join(u'\n'), kSpeculativeCut);
    r.specDiscarded = countLog(since.join(u'\n'), kSpeculativeDiscarded);
    r.paste = firstStamp(after, kPasteSent) - up;
    // This dictation's decodes: each logs its figures at its end, between
    // the key-down and the paste.
    const int pasted = firstStamp(after, kPasteSent);
    for (const QString& l : log.split(u'\n')) {
        if (!lineMatches(l, kDecodeCpu)) continue;
        const int at = appLogMsOfDay(l);
        if (at < down || at > pasted) continue;
        const QString purpose = l.section(QStringLiteral("purpose="), 1).section(u' ', 0, 0);
        const bool cutShort = l.contains(QStringLiteral("cut=true"));
        const QString kind = purpose + (cutShort ? QStringLiteral(" cut") : QString());
        DecodeKind& k = r.kinds[kind];
        k.count += 1;
        k.wallMs += fieldOf(l, QStringLiteral("wallMs"));
        k.cpuMs += fieldOf(l, QStringLiteral("cpuMs"));
    }
    r.window = r.total - r.paste;
    r.pasted = addedText(before, s.targetText());
    r.wer = TranscriptMetrics::compute(sentence, r.pasted).wer;
    return r;
}

// A field that may be negative (a stamp before key-up); kNone left out.
std::vector<double> signedColumn(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> out;
    for (const Run& r : runs) {
        if (r.*field != kNone) out.push_back(r.*field);
    }
    return out;
}

// faster-whisper base through our server: endSegment → final of each clip,
// `runs` times after a warm-up.
std::vector<double> fasterWhisper(const std::vector<std::vector<float>>& clips, int beam, int runs) {
    qputenv("FASTER_WHISPER_PYTHON", VARNEL_BENCH_PYTHON);
    FasterWhisperAdapter::Limits limits;
    limits.bannerMs = limits.initRequestMs = limits.transcribeMinMs = limits.transcribeMaxMs = 1800000;
    FasterWhisperAdapter engine(std::make_shared<ExperimentalGate>(nullptr, true), nullptr,
                                {limits, QStringLiteral(VARNEL_BENCH_BUILD "/bin/varnel"), {}});
    QList<FinalResult> finals;
    QObject::connect(&engine, &SttEngine::finalResults, [&](const FinalResult& r) { finals << r; });
    EngineConfig config;
    config.modelPath = QStringLiteral(VARNEL_BENCH_MODEL);
    config.language = QStringLiteral("en");
    config.tuning = {{QStringLiteral("beam_size"), beam}};
    awaitFuture(engine.init(config), 1800000);
    std::vector<double> out;
    QElapsedTimer clock;
    for (const std::vector<float>& pcm : clips) {
        for (int run = 0; run <= runs; ++run) {
            engine.startStream();
            for (std::size_t i = 0; i < pcm.size(); i += 480) {
                AudioChunk c;
                const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
                c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
                c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
                engine.pushAudio(c);
            }
            finals.clear();
            clock.restart();
            awaitFuture(engine.endSegment(), 1800000);
            if (finals.size() != 1 || finals[0].text.trimmed().isEmpty()) throw std::runtime_error("no final text");
            if (run > 0) out.push_back(double(clock.elapsed()));
        }
    }
    awaitFuture(engine.dispose(), 60000);
    return out;
}

// Where the CPU of a release's dictations went, a mean per dictation: by
// thread, and by decode kind (the program's CPU over each decode).
void printCpuAccount(const std::vector<Run>& all, qint64 pid) {
    if (all.empty()) return;
    const double n = double(all.size());
    std::map<QString, double> roles;
    std::map<QString, DecodeKind> kinds;
    double cpu = 0;
    for (const Run& r : all) {
        cpu += r.cpuMs;
        for (const auto& [role, ms] : threadRoles(r.threads, pid)) roles[role] += ms;
        for (const auto& [kind, k] : r.kinds) {
            kinds[kind].count += k.count;
            kinds[kind].wallMs += k.wallMs;
            kinds[kind].cpuMs += k.cpuMs;
        }
    }
    std::printf("CPU per dictation, mean of %zu: %.0f ms (user + system); by thread:\n", all.size(), cpu / n);
    std::vector<std::pair<double, QString>> byShare;
    for (const auto& [role, ms] : roles) byShare.emplace_back(ms, role);
    std::sort(byShare.rbegin(), byShare.rend());
    for (const auto& [ms, role] : byShare) {
        if (ms / n >= 1.0) std::printf("  %-28s %7.0f ms %5.1f %%\n", qPrintable(role), ms / n, cpu > 0 ? 100.0 * ms / cpu : 0.0);
    }
    std::printf("  by decode kind (the program's CPU over each decode): count, wall ms, CPU ms per dictation\n");
    for (const auto& [kind, k] : kinds) {
        std::printf("  %-28s %5.1f %7.0f %7.0f\n", qPrintable(kind), k.count / n, k.wallMs / n, k.cpuMs / n);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    std::vector<int> releases;
    for (int i = 2; i < argc; ++i) releases.push_back(std::max(0, atoi(argv[i])));
    if (releases.empty()) releases = {300, 50};
    std::vector<double> ours;  // key-up → text of every run at the first release
    std::vector<std::vector<float>> clips;
    try {
        E2eSession s(QStringLiteral("bench"));
        QString error;
        if (!s.writeDictationPreferences(true, &error)) throw std::runtime_error(error.toStdString());
        // The pill style decides whether previews are decoded at all.
        const QString pill = qEnvironmentVariable("VARNEL_BENCH_PILL", QStringLiteral("compact"));
        if (!s.writePreferences({QStringLiteral("overlay_pill_style=string:") + pill}, &error)) {
            throw std::runtime_error(error.toStdString());
        }
        const QString llmMode = qEnvironmentVariable("VARNEL_BENCH_LLM");
        if (!llmMode.isEmpty()) {
            const QString modelsDir = s.dataDir() + QStringLiteral("/models/llm");
            const QString model = modelsDir + QStringLiteral("/SmolLM2-135M-Instruct.Q4_1.gguf");
            if (!QDir().mkpath(modelsDir) || !QFile::copy(QStringLiteral(VARNEL_BENCH_SMOLLM2), model)) {
                throw std::runtime_error("the language model could not be copied");
            }
            if (!s.writePreferences({QStringLiteral("dictation_processing_mode=string:") + llmMode,
                                     QStringLiteral("llm_enabled=bool:true"), QStringLiteral("llm_model_path=string:") + model,
                                     QStringLiteral("llm_model_name=string:SmolLM2-135M-Instruct.Q4_1"),
                                     QStringLiteral("llm_memory_policy=string:alwaysLoaded"),
                                     QStringLiteral("llm_preload_on_startup=bool:true"), QStringLiteral("llm_n_ctx=int:8192"),
                                     QStringLiteral("llm.rescoring_enabled=bool:true")},
                                    &error)) {
                throw std::runtime_error(error.toStdString());
            }
        }
        s.startTarget();
        s.startProgram();
        if (!s.waitForEngineReady()) fail(s, "the engine never became ready");
        if (!llmMode.isEmpty() && s.waitForLine(QStringLiteral("[llm-coord] LLM готов к работе"), 0, 120000) < 0) {
            fail(s, "the language model was not preloaded");
        }
        QString engine = s.linesWith(QStringLiteral("[main] STT движок (")).value(0).trimmed();
        std::printf("dictation_latency: %d runs per sentence, %d cores; %s; language model: %s; pill: %s\n", runs,
                    QThread::idealThreadCount(), qPrintable(engine), llmMode.isEmpty() ? "off" : qPrintable(llmMode),
                    qPrintable(pill));
        QStringList sentences = E2eSession::referenceSentences();
        // VARNEL_BENCH_JOINED=1: one dictation of all the sentences said in a
        // row (about 10 s) in their place.
        if (!qEnvironmentVariableIsEmpty("VARNEL_BENCH_JOINED")) sentences = {sentences.join(u' ')};
        QStringList wavs;
        for (int i = 0; i < sentences.size(); ++i) {
            const QString wav = s.renderSpeech(QStringLiteral("bench-%1").arg(i + 1), sentences[i]);
            if (wav.isEmpty()) fail(s, "espeak-ng or sox failed");
            wavs << wav;
            // The same clip at 16 kHz for faster-whisper (espeak-ng writes 22.05 kHz).
            const QString at16k = QString(wav).replace(QStringLiteral(".wav"), QStringLiteral("-16k.wav"));
            if (QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QStringLiteral("16000"), at16k}) != 0) {
                fail(s, "sox failed");
            }
            clips.push_back(heron::test::readWav16k(at16k.toStdString()));
            if (clips.back().empty()) fail(s, "the 16 kHz clip is empty");
        }
        for (const int release : releases) {
            std::printf("\nkey released %d ms after the sentence (ms; p50 unless marked)\n", release);
            std::printf("%-8s %6s %6s | %6s %9s %5s %7s %7s %7s %7s | %6s %6s %7s\n", "sentence", "p50", "p95", "→stop",
                        "→cut(n)", "spec", "→final", "decode", "→paste", "→text", "WER", "slow", "CPU ms");
            std::vector<Run> all;
            for (int i = 0; i < sentences.size(); ++i) {
                const int slowBefore = countLog(s.appLog(), kPreviewSlow);
                std::vector<Run> results;
                for (int r = 0; r < runs; ++r) results.push_back(dictate(s, sentences[i], wavs[i], release));
                const int slow = countLog(s.appLog(), kPreviewSlow) - slowBefore;
                const std::vector<double> total = column(results, &Run::total);
                const std::vector<double> cuts = column(results, &Run::cut);
                const std::vector<double> starts = column(results, &Run::finalStart);
                const std::vector<double> decodes = column(results, &Run::decode);
                const long spec = std::count_if(results.begin(), results.end(), [](const Run& r) { return r.speculative; });
                std::printf("%-8d %6.0f %6.0f | %6.0f %6.0f(%zu) %5ld %7.0f %7.0f %7.0f %7.0f | %6.3f %6d %7.0f\n", i + 1,
                            bench::percentile(total, 0.5), bench::percentile(total, 0.95),
                            bench::median(column(results, &Run::stopStart)), cuts.empty() ? 0.0 : bench::median(cuts),
                            cuts.size(), spec, starts.empty() ? 0.0 : bench::median(starts),
                            decodes.empty() ? 0.0 : bench::median(decodes), bench::median(column(results, &Run::paste)),
                            bench::median(column(results, &Run::window)), bench::median(column(results, &Run::wer)), slow,
                            bench::median(column(results, &Run::cpuMs)));
                std::printf("         final: %s\n", qPrintable(results.back().finalLine.section(QStringLiteral("start: "), 1)));
                const auto worst = std::max_element(results.begin(), results.end(),
                                                    [](const Run& a, const Run& b) { return a.wer < b.wer; });
                if (worst->wer > 0) std::printf("         worst run's text (WER %.3f): %s\n", worst->wer, qPrintable(worst->pasted));
                const std::vector<double> specStarts = signedColumn(results, &Run::specStart);
                const std::vector<double> specDones = signedColumn(results, &Run::specDone);
                if (!specDones.empty()) {
                    // From key-up; the sentence ended `release` ms before it.
                    std::printf("         speculative decode from key-up: start %.0f, end %.0f (p95 %.0f) ms\n",
                                specStarts.empty() ? 0.0 : bench::median(specStarts), bench::median(specDones),
                                bench::percentile(specDones, 0.95));
                }
                const std::vector<double> sent = signedColumn(results, &Run::pauseSent);
                if (!sent.empty()) {
                    const std::vector<double> taken = signedColumn(results, &Run::pauseTaken);
                    const std::vector<double> fromEnd = signedColumn(results, &Run::specFromEnd);
                    std::printf("         from the sentence's end: pause chunk sent %.0f (raw quiet %.0f, smoothed %.0f)"
                                ", taken %.0f, speculative start %.0f ms\n",
                                bench::median(sent), bench::median(signedColumn(results, &Run::rawQuiet)),
                                bench::median(signedColumn(results, &Run::smoothedQuiet)),
                                taken.empty() ? 0.0 : bench::median(taken), fromEnd.empty() ? 0.0 : bench::median(fromEnd));
                }
                int cutRuns = 0, discardedRuns = 0;
                for (const Run& r : results) {
                    cutRuns += r.specCut;
                    discardedRuns += r.specDiscarded;
                }
                std::printf("         speculative decodes stale by speech resuming: %d cut, %d discarded after their end\n",
                            cutRuns, discardedRuns);
                std::fflush(stdout);
                all.insert(all.end(), results.begin(), results.end());
            }
            const std::vector<double> total = column(all, &Run::total);
            std::printf("%-8s %6.0f %6.0f   (%zu runs)\n", "all", bench::percentile(total, 0.5),
                        bench::percentile(total, 0.95), total.size());
            printCpuAccount(all, s.programPid());
            if (ours.empty()) ours = total;
        }
        // Idle after the dictations: the program's CPU over 3 s.
        const double idleBefore = cpuMsOf(s.programPid());
        s.idle(3000);
        std::printf("\nidle after the dictations: %.0f ms CPU in 3 s\n", cpuMsOf(s.programPid()) - idleBefore);
        s.terminateProgram();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_latency: %s\n", e.what());
        return 1;
    }
    try {
        std::printf("\nfaster-whisper base (our server, int8), the same clips, endSegment → final, %d runs each\n", runs);
        const std::vector<double> greedy = fasterWhisper(clips, 1, runs);
        const std::vector<double> beam = fasterWhisper(clips, 5, runs);
        const double ourP50 = bench::percentile(ours, 0.5);
        std::printf("%-22s %7s %7s %9s\n", "", "p50", "p95", "ours/it");
        std::printf("%-22s %7.0f %7.0f %9s\n", "ours key-up → text", ourP50, bench::percentile(ours, 0.95), "");
        std::printf("%-22s %7.0f %7.0f %9.2f\n", "faster-whisper greedy", bench::percentile(greedy, 0.5),
                    bench::percentile(greedy, 0.95), ourP50 / bench::percentile(greedy, 0.5));
        std::printf("%-22s %7.0f %7.0f %9.2f\n", "faster-whisper beam 5", bench::percentile(beam, 0.5),
                    bench::percentile(beam, 0.95), ourP50 / bench::percentile(beam, 0.5));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_latency: faster-whisper: %s\n", e.what());
        return 1;
    }
    return 0;
}
