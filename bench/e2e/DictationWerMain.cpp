// Word-error-rate parity through the real program: every utterance of the
// parity corpus (espeak-ng dictations in three voices and speeds, and every
// transcribed recording of Debian's pocketsphinx-testdata) dictated with
// push-to-talk into the fixture's target window, against the same WAV files
// decoded straight through libheron with the program's model and settings,
// and through the project's faster-whisper server (base, its beam of 5).
// Prints each utterance's word error rate on the three roads, the worst ten
// of the program side by side, and the pooled figures. The program's WER may
// be at most the direct decode's plus 3 points; a larger gap, or a failed
// dictation, ends the benchmark with status 1 (artifacts kept in
// build/artifacts/e2e/bench-wer/).
//
//     tests/fixtures/pulse/with-pulse.sh build/bench/e2e/dictation_wer [--denoise=off] [--faster-whisper=off] [--direct=off] [NAME...]
//
// The program runs with the user's default settings (noise suppression on)
// unless --denoise=off. --faster-whisper=off and --direct=off leave those
// roads out (their figures do not change from run to run of the same files,
// and on a busy machine they take longer than the program's). --recordings=DIR keeps the program's recording of
// each dictation (unsealed) in DIR as <utterance>.wav, for a closer look.
// Under each utterance come the output guard's console lines of its
// dictation, and the pooled figures say in how many it spoke.
#include "E2eSession.h"
#include "HeronDirectDecoder.h"
#include "WerCorpus.h"

#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "stt/ExperimentalGate.h"
#include "stt/FasterWhisperAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

using namespace varnel;
using namespace varnel::e2e;

namespace {

struct Row {
    WerUtterance utterance;
    QString app, direct, faster;
};

// The project's faster-whisper server on each WAV, one segment each.
QStringList fasterWhisper(const QList<WerUtterance>& corpus) {
    qputenv("FASTER_WHISPER_PYTHON", VARNEL_BENCH_PYTHON);
    FasterWhisperAdapter::Limits limits;
    limits.bannerMs = limits.initRequestMs = limits.transcribeMinMs = limits.transcribeMaxMs = 1800000;
    FasterWhisperAdapter engine(std::make_shared<ExperimentalGate>(nullptr, true), nullptr,
                                {limits, QStringLiteral(VARNEL_BENCH_BUILD "/bin/varnel"), {}});
    QStringList texts;
    QObject::connect(&engine, &SttEngine::finalResults, [&](const FinalResult& r) { texts << r.text; });
    EngineConfig config;
    config.modelPath = QStringLiteral(VARNEL_BENCH_FW_MODEL);
    config.language = QStringLiteral("en");
    awaitFuture(engine.init(config), 1800000);
    QStringList out;
    for (const WerUtterance& u : corpus) {
        const std::vector<float> pcm = HeronDirectDecoder::readWav16k(u.wav);
        engine.startStream();
        for (std::size_t i = 0; i < pcm.size(); i += 480) {
            AudioChunk c;
            const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
            c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
            c.timestamp = std::chrono::microseconds(qint64(i) * 1000000 / 16000);
            engine.pushAudio(c);
        }
        texts.clear();
        awaitFuture(engine.endSegment(), 1800000);
        awaitFuture(engine.endStream(), 60000);
        out << texts.join(u' ');
    }
    awaitFuture(engine.dispose(), 60000);
    return out;
}

QString cut(const QString& text, int width) {
    return text.size() <= width ? text : text.left(width - 1) + QStringLiteral("…");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList only;
    bool denoise = true;
    bool faster = true;
    bool directRoad = true;
    QString recordings;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == u"--denoise=off") {
            denoise = false;
        } else if (arg == u"--faster-whisper=off") {
            faster = false;
        } else if (arg == u"--direct=off") {
            directRoad = false;
        } else if (arg.startsWith(u"--recordings=")) {
            recordings = arg.section(u'=', 1);
        } else {
            only << arg;
        }
    }
    try {
        QTemporaryDir scratch;
        QString error;
        const QList<WerUtterance> corpus = werCorpus(scratch.path(), only, &error);
        if (corpus.isEmpty()) throw std::runtime_error("no utterances: " + error.toStdString());
        QList<Row> rows;
        for (const WerUtterance& u : corpus) rows.append(Row{u, {}, {}, {}});

        HeronDirectDecoder::Settings direct;
        {
            HeronDirectDecoder decoder(direct);
            direct = decoder.settings();
            if (directRoad) {
                for (Row& r : rows) r.direct = decoder.decodeFile(r.utterance.wav);
            }
        }
        if (faster) {
            const QStringList texts = fasterWhisper(corpus);
            for (qsizetype i = 0; i < rows.size(); ++i) rows[i].faster = texts.value(i);
        }

        E2eSession s(QStringLiteral("bench-wer"));
        if (!s.writeDictationPreferences(true, &error) ||
            (!denoise && !s.writePreferences({QStringLiteral("denoise_enabled=bool:false")}, &error)) ||
            (!recordings.isEmpty() &&
             !s.writePreferences({QStringLiteral("debug_disable_recording_encryption=bool:true")}, &error))) {
            throw std::runtime_error(error.toStdString());
        }
        s.startTarget();
        s.startProgram();
        if (!s.waitForEngineReady()) {
            s.keepArtifacts();
            throw std::runtime_error("the engine never became ready");
        }
        const QString engine = s.linesWith(QStringLiteral("[main] STT движок (")).value(0).trimmed();
        std::printf("dictation_wer: %lld utterances, %d cores, noise suppression %s; program: %s\n", (long long)rows.size(),
                    QThread::idealThreadCount(), denoise ? "on" : "off", qPrintable(engine));
        std::printf("direct: libheron %s, %s, %d threads, %d ms of leading zeros, language %s; "
                    "faster-whisper: the project's server, ct2 base, beam 5\n",
                    qPrintable(QFileInfo(direct.modelPath).fileName()),
                    direct.beamSize > 0 ? qPrintable(QStringLiteral("beam %1").arg(direct.beamSize)) : "greedy",
                    direct.threads, direct.prePadMs, qPrintable(direct.language));
        std::printf("%-20s %7s %7s %7s\n", "utterance", "app %", "direct", "f-w %");
        WerTally appAll, directAll, fasterAll, appRec, directRec, fasterRec;
        int guarded = 0;
        for (Row& r : rows) {
            const qsizetype from = s.consoleSize();
            const std::optional<QString> heard = dictateThroughProgram(s, r.utterance.wav, &error);
            if (!heard) {
                s.keepArtifacts();
                throw std::runtime_error(r.utterance.name.toStdString() + ": " + error.toStdString() + " (artifacts in " +
                                         s.artifactsDir().toStdString() + ")");
            }
            r.app = *heard;
            if (!recordings.isEmpty()) {
                // The newest recording is this dictation's (written at its stop).
                s.waitUntil([] { return false; }, 500);
                const QFileInfoList wavs = QDir(s.dataDir() + QStringLiteral("/recordings"))
                                               .entryInfoList({QStringLiteral("rec_*.wav")}, QDir::Files, QDir::Time);
                QDir().mkpath(recordings);
                if (!wavs.isEmpty()) {
                    QFile::copy(wavs.first().filePath(),
                                recordings + u'/' + QString(r.utterance.name).replace(u'/', u'_') + QStringLiteral(".wav"));
                }
            }
            const QString& ref = r.utterance.reference;
            appAll.add(ref, r.app);
            directAll.add(ref, r.direct);
            fasterAll.add(ref, r.faster);
            if (r.utterance.recording) {
                appRec.add(ref, r.app);
                directRec.add(ref, r.direct);
                fasterRec.add(ref, r.faster);
            }
            std::printf("%-20s %7.1f %7.1f %7.1f\n", qPrintable(r.utterance.name), WerTally::percentOf(ref, r.app),
                        directRoad ? WerTally::percentOf(ref, r.direct) : NAN,
                        faster ? WerTally::percentOf(ref, r.faster) : NAN);
            // Where the program heard worse than the model, both texts at once.
            if (directRoad && WerTally::percentOf(ref, r.app) > WerTally::percentOf(ref, r.direct)) {
                std::printf("  app    %s\n  direct %s\n", qPrintable(r.app), qPrintable(r.direct));
            }
            // What the output guard rejected or cut in this dictation (its
            // previews' decodes too), so a change of the app's figure can be
            // told from the road's own spread.
            bool touched = false;
            for (const QString& line : s.linesWith(QStringLiteral("[guard] "), from)) {
                if (line.contains(QStringLiteral("[guard] FINAL PASSED"))) continue;
                std::printf("  guard  %s\n", qPrintable(line.mid(line.indexOf(QStringLiteral("[guard] ")))));
                touched = true;
            }
            guarded += touched;
            std::fflush(stdout);
        }
        const bool apart = directRoad && appAll.percent() > directAll.percent() + 3.0;
        if (apart) s.keepArtifacts();  // the app log (and with STT_DEBUG the debug logs) of the run
        s.terminateProgram();

        // The worst ten of the program, by its errors beyond the direct decode's.
        QList<Row> worst = rows;
        auto excess = [](const Row& r) {
            return WerTally::percentOf(r.utterance.reference, r.app) - WerTally::percentOf(r.utterance.reference, r.direct);
        };
        std::stable_sort(worst.begin(), worst.end(), [&](const Row& a, const Row& b) {
            const double ea = WerTally::percentOf(a.utterance.reference, a.app);
            const double eb = WerTally::percentOf(b.utterance.reference, b.app);
            return ea != eb ? ea > eb : excess(a) > excess(b);
        });
        std::printf("\nthe worst ten of the program (reference / app / direct / faster-whisper):\n");
        for (qsizetype i = 0; i < std::min<qsizetype>(10, worst.size()); ++i) {
            const Row& r = worst[i];
            std::printf("%s  app %.0f%% direct %.0f%% f-w %.0f%%\n  ref    %s\n  app    %s\n  direct %s\n  f-w    %s\n",
                        qPrintable(r.utterance.name), WerTally::percentOf(r.utterance.reference, r.app),
                        WerTally::percentOf(r.utterance.reference, r.direct),
                        faster ? WerTally::percentOf(r.utterance.reference, r.faster) : NAN,
                        qPrintable(cut(r.utterance.reference, 110)),
                        qPrintable(cut(r.app, 110)), qPrintable(cut(r.direct, 110)), qPrintable(cut(r.faster, 110)));
        }
        std::printf("\nWER over %d words: app %.1f %%, direct libheron %.1f %%, faster-whisper %.1f %%\n", appAll.words,
                    appAll.percent(), directRoad ? directAll.percent() : NAN, faster ? fasterAll.percent() : NAN);
        std::printf("  recordings only (%d words): app %.1f %%, direct %.1f %%, faster-whisper %.1f %%\n", appRec.words,
                    appRec.percent(), directRoad ? directRec.percent() : NAN, faster ? fasterRec.percent() : NAN);
        std::printf("  the output guard spoke in %d of %lld dictations (lines above)\n", guarded, (long long)rows.size());
        if (apart) {
            std::fprintf(stderr, "dictation_wer: the program's WER is more than 3 points above the direct decode's "
                                 "(artifacts in %s)\n", qPrintable(s.artifactsDir()));
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation_wer: %s\n", e.what());
        return 1;
    }
    return 0;
}
