// Figures of the diarization and the meeting summary: for 10 and 60 minutes
// of two espeak-ng voices taking turns (1 s pauses), the wall time of one
// FfiDiarization call over the staged libsnipe, the peak resident memory the
// run adds (the channel itself is one buffer of 4 bytes a sample, about 230
// MB an hour) and the longest stall of the main loop meanwhile (a 5 ms timer);
// then the time of one summary of a one-hour transcript with SmolLM2-135M.
//
// Usage: build/bench/meetings/diarization_bench [--minutes 10,60] [--no-summary]
#include "ProcessMemory.h"

#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "llm/LlmCoordinator.h"
#include "meetings/FfiDiarization.h"
#include "meetings/MeetingSummary.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/DiarizationBindings.h"
#include "runtime/FfiLoader.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"
#include "runtime/RuntimePathResolver.h"
#include "support/FixedAppPaths.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace varnel;
using namespace varnel::test;
using varnel::bench::resetPeak;
using varnel::bench::statusKb;

namespace {

// One utterance as 16 kHz floats (espeak-ng, then sox).
QList<float> utterance(const QString& dir, const QString& name, const QString& voice, int pitch, const QString& text) {
    // Both files share the base name, so each call needs a name of its own within dir; main passes
    // a0, b0, a1 and b1.
    const QString wav = dir + u'/' + name + QStringLiteral(".wav"), raw = dir + u'/' + name + QStringLiteral(".f32");
    // QProcess::execute blocks until the program ends and returns a negative value when it cannot
    // start. A missing espeak-ng or sox therefore takes the same way out as a failed one: the
    // empty list that main checks for. sox runs only after espeak-ng has succeeded.
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-p"), QString::number(pitch),
                                                         QStringLiteral("-w"), wav, text}) != 0 ||
        QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-r"),
                                                  QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"), raw}) != 0)
        return {};
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    // The f32 output has no header, so the byte count divided by 4 is the sample count: 64,000
    // bytes give 16,000 samples, which is one second. An incomplete last sample is dropped by the
    // integer division.
    QList<float> out(bytes.size() / qsizetype(sizeof(float)));
    // The copy length is taken from out and not from bytes, so it cannot read or write past the
    // whole samples counted above.
    std::memcpy(out.data(), bytes.constData(), size_t(out.size()) * sizeof(float));
    return out;
}

// Gives an empty string when the file cannot be opened, so the header line is still printed, only
// without a load.
QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().trimmed()) : QString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> minutesList{10, 60};
    bool summary = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // The bound on i + 1 means that a trailing --minutes without a value is ignored and the
        // default lengths stay. The index is not moved past the value, which is simply looked at
        // as an argument in the next round.
        if (args[i] == QStringLiteral("--minutes") && i + 1 < args.size()) {
            minutesList.clear();
            for (const QString& m : args[i + 1].split(u',')) minutesList << m.toInt();
        }
        // This flag takes no value, which is why the loop runs up to the last argument and only
        // --minutes checks for a following one.
        if (args[i] == QStringLiteral("--no-summary")) summary = false;
    }
    QTemporaryDir dir;
    std::printf("diarization, %d cores, load %s\n", QThread::idealThreadCount(), qPrintable(loadAverage()));
    const QStringList textsA{QStringLiteral("The quarterly numbers came in this morning and they look better than we expected."),
                             QStringLiteral("Then let us move two people onto logistics before the end of the month.")};
    const QStringList textsB{QStringLiteral("I agree, but the shipping delays are still hurting the customers in the north."),
                             QStringLiteral("We should ask the warehouse team for a plan by Friday.")};
    // Filled in the order a0, b0, a1, b1, so walking through the list makes the two voices
    // alternate. The voices differ in both variant and pitch, 30 against 70.
    QList<QList<float>> turns;
    for (int i = 0; i < 2; ++i) {
        turns << utterance(dir.path(), QStringLiteral("a%1").arg(i), QStringLiteral("en-us"), 30, textsA[i]);
        turns << utterance(dir.path(), QStringLiteral("b%1").arg(i), QStringLiteral("en+f3"), 70, textsB[i]);
    }
    // One check covers all four utterances, because each kind of failure in utterance ends in an
    // empty list. An empty turn must not get further, or the channel would hold silence where a
    // voice should be.
    for (const auto& t : turns) {
        if (t.isEmpty()) {
            std::fprintf(stderr, "espeak-ng or sox failed\n");
            return 1;
        }
    }

    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(buildDir() + QStringLiteral("/assets")));
    // The bindings and the registry are made once and shared by the runs of all lengths; only the
    // FfiDiarization is new each time.
    auto bindings = std::make_shared<DiarizationBindings>(loader);
    auto registry = std::make_shared<ModelRegistry>(ModelRegistry::Options{QString(), {}});
    registry->init(std::make_shared<FixedAppPaths>(dir.path() + QStringLiteral("/data"), buildDir() + QStringLiteral("/assets/")));

    for (const int minutes : minutesList) {
        QList<float> channel;
        // The cast comes first so that the whole product is computed in qsizetype. Ten minutes are
        // 10 * 60 * 16000 = 9,600,000 samples, an hour is 57,600,000.
        const qsizetype want = qsizetype(minutes) * 60 * 16000;
        channel.reserve(want);
        // k counts turns, not samples. With four turns, k = 5 picks index 1, the voice b0 again.
        // The 16,000 zeros after each turn are the one-second pause.
        for (qsizetype k = 0; channel.size() < want; ++k) {
            channel.append(turns[k % turns.size()]);
            channel.append(QList<float>(16000, 0.0f));
        }
        // Whole turns and pauses are added, so the last round usually passes the mark; cutting
        // back here gives exactly the length that the printed figures are divided by.
        channel.resize(want);
        auto diarization = std::make_shared<FfiDiarization>(bindings, nullptr, registry);
        // The context is made first, so the figures are of the call alone.
        awaitFuture(diarization->ensureContext(), 60000);
        // The peak is reset only once the channel and the context exist. Earlier, the building of
        // the channel or a previous longer run could set the high-water mark, and the difference
        // printed below would not belong to this call.
        resetPeak();
        const qint64 baseKb = statusKb("VmRSS:");
        QElapsedTimer tick;
        qint64 longestStallMs = 0;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // restart returns the milliseconds since the previous tick, so the figure includes the
            // timer's own 5 ms interval: an idle loop shows about 5, and a loop blocked for 80 ms
            // shows at least 80.
            longestStallMs = std::max(longestStallMs, tick.restart());
        });
        // The tick clock has to be running before the timer can fire, since restart on a
        // QElapsedTimer that was never started has no defined result.
        tick.start();
        timer.start();
        QElapsedTimer clock;
        clock.start();
        const QList<SpeakerSegment> segments = awaitFuture(diarization->diarize(channel, 16000), 7200000);
        // Read before the timer is stopped and the speakers are counted, so neither is part of the
        // wall time.
        const double wallS = double(clock.elapsed()) / 1000.0;
        timer.stop();
        // A set keeps each speaker number once: segments with the speakers 0, 1, 0, 1 print as 4
        // turns and 2 speakers.
        QSet<int> speakers;
        for (const auto& s : segments) speakers.insert(s.speaker);
        // Both memory readings are in kB. A high-water mark of 512,000 over a base of 409,600
        // prints as 102,400 / 1024 = 100.0 MB. The channel is already in the base, so its size is
        // shown separately; for ten minutes that is 36.6 MB.
        std::printf("%3d min: %7.1f s (%5.2f s per audio minute), peak +%6.1f MB over the channel's %6.1f MB, "
                    "longest main-loop stall %4lld ms, %lld turns, %lld speakers\n",
                    minutes, wallS, wallS / minutes, double(statusKb("VmHWM:") - baseKb) / 1024.0,
                    double(want) * 4.0 / 1048576.0, static_cast<long long>(longestStallMs),
                    static_cast<long long>(segments.size()), static_cast<long long>(speakers.size()));
        // Shows each length's line at once even when the output goes to a pipe, as the next length
        // can take long.
        std::fflush(stdout);
        diarization->release();
    }

    if (summary) {
        // One hour of meeting: about 9,000 words in 1,500 lines of two speakers.
        QList<MeetingTranscriptSegment> meeting;
        const QStringList lines{QStringLiteral("Давай обсудим релиз и сроки по установщику на следующей неделе."),
                                QStringLiteral("Сборка готова, осталось проверить установщик и написать заметки к выпуску.")};
        for (int i = 0; i < 1500; ++i) {
            MeetingTranscriptSegment s;
            s.text = lines[i % 2];
            // Even lines come from the microphone and carry no speaker id; odd ones get speaker 0.
            // That makes 750 lines for each side.
            s.isMic = i % 2 == 0;
            if (!s.isMic) s.speakerIds = {0};
            meeting << s;
        }
        UserDirsSandbox users;
        auto prefs = std::make_shared<PreferencesStore>(users.path("prefs.json"));
        // Both settings are awaited before the coordinator is given the store, so they are in
        // place whenever it first reads them.
        awaitFuture(prefs->setString("llm_memory_policy", "alwaysLoaded"));
        awaitFuture(prefs->setInt("llm_n_gpu_layers", 0));
        LlmCoordinator::Collaborators parts;
        parts.prefs = prefs;
        parts.resolver = std::make_shared<RuntimePathResolver>(users.path("runtime"), buildDir() + "/assets");
        auto llm = std::make_shared<LlmCoordinator>(std::move(parts));
        // The model path is set before the coordinator is enabled, so that enabling already finds
        // it.
        llm->modelPath = QStringLiteral(VARNEL_SMOLLM2_MODEL);
        llm->setEnabled(true, false);
        QStringList log;
        // The lambdas hold the coordinator by value, which keeps it alive as long as the summary
        // exists. The log is held by reference and must outlive the summary; it is declared first
        // and so destroyed later.
        auto s = std::make_shared<MeetingSummary>(
            [llm](const QString& text, ProcessingMode mode, int max) { return llm->process(text, mode, max); },
            [llm] { return llm->loadedNCtx(); }, [&log](const QString& line) { log << line; });
        QElapsedTimer clock;
        clock.start();
        const auto content = awaitFuture(s->summarize({}, meeting, {}), 7200000);
        // Only the first log line containing the search word is printed. value(0) gives an empty
        // string when no line matches, where indexing would go out of range.
        std::printf("summary of a one-hour transcript (%lld lines): %.1f s, %s; %s\n", static_cast<long long>(meeting.size()),
                    double(clock.elapsed()) / 1000.0, content ? "a content" : "none",
                    qPrintable(log.filter(QStringLiteral("чанков")).value(0)));
        // Awaited so that the coordinator has finished its disposal before the sandbox and the
        // preferences it was given go out of scope.
        awaitFuture(llm->dispose(), 20000);
    }
    return 0;
}
