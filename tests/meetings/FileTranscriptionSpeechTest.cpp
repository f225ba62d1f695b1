// Real speech through the real ffmpeg and ffprobe and the bundled whisper
// model "base": the five librivox recordings of pocketsphinx-testdata in
// every container and joined into one 61 s file, an espeak-ng sentence, as type whisper and as the
// realtime engine in a file session (the engine is loaded once per case);
// and silence skipped by the real Silero detector.
#include "HeronTestAudio.h"
#include "MeetingsMedia.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionService.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "runtime/RuntimePathResolver.h"
#include "runtime/SttEngineBindings.h"
#include "runtime/WhisperBindings.h"
#include "stt/EngineConfig.h"
#include "stt/RealtimeWhisper.h"
#include "stt/SessionContext.h"
#include "stt/VadSession.h"
#include "stt/WhisperAdapter.h"
#include "stt/WhisperStrategies.h"
#include "support/FixedAppPaths.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// The folder where the system package puts the recordings; the tests check that it is there and
// fail with a hint if not.
const QString kLibrivox = u"/usr/share/pocketsphinx/test/data/librivox"_s;

// The id is the name of the recording without ".wav", and the reference is what is spoken in it.
struct Utterance {
    QString id;
    QString reference;
};

// Reads lines of the form "<s> spoken words </s> (id)": the first group is the text, the second
// the id. Lines of another shape are passed over silently, so the caller checks the count. The
// order of the file is kept, and kJoinedStarts relies on it.
QList<Utterance> librivox() {
    QList<Utterance> out;
    static const QRegularExpression line(u"^<s> (.*) </s> \\((.*)\\)$"_s);
    for (const QString& l : readTextFile(kLibrivox + u"/transcription"_s).split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(l.trimmed());
        if (m.hasMatch()) out << Utterance{m.captured(2), m.captured(1)};
    }
    return out;
}

// Where each recording starts in the joined file: none of them crosses
// the 1 s overlaps at 29 s and 58 s, and the last window is silence.
const double kJoinedStarts[] = {1.0, 10.0, 15.0, 31.0, 45.0};
// Windows of 30 s that step by 29 s cover this as 0–30, 29–59 and 58–61.
constexpr int kJoinedSeconds = 61;

// Lays the recordings into a silent 16 kHz buffer at their start times and writes it as a WAV
// file. Takes at most as many utterances as kJoinedStarts has entries. Returns an empty path if
// the file can't be written.
QString joinedWav(const QList<Utterance>& utterances) {
    const QString path = QDir(MeetingsMedia::dir()).filePath(u"librivox-joined.wav"_s);
    // An existing file is used unchanged, so after editing the start times or the length the old
    // one has to be deleted.
    if (QFileInfo::exists(path)) return path;
    std::vector<qint16> pcm(std::size_t(kJoinedSeconds) * 16000, 0);
    for (int i = 0; i < utterances.size(); ++i) {
        const auto samples = heron::test::readWav16k((kLibrivox + u'/' + utterances[i].id + u".wav"_s).toStdString());
        // Seconds become a sample index: 10.0 s is sample 160,000.
        const std::size_t at = std::size_t(kJoinedStarts[i] * 16000);
        // Samples are assigned, not mixed, so a recording that ran into the next start would be
        // overwritten from there, and one that passed the end of the buffer would be cut. The
        // clamp is needed because 1.0 × 32768 doesn't fit into 16 bits.
        for (std::size_t k = 0; k < samples.size() && at + k < pcm.size(); ++k)
            pcm[at + k] = qint16(std::clamp(samples[k] * 32768.0f, -32768.0f, 32767.0f));
    }
    QByteArray wav("RIFF");
    // Appends the bytes as they lie in memory; WAV wants the low byte first, so this holds on
    // little-endian machines.
    const auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    const quint32 bytes = quint32(pcm.size() * 2);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36. For 61 s the samples take 1,952,000 bytes, so 1,952,036 is
    // written.
    u32(36 + bytes);
    wav += "WAVEfmt ";
    // In order: chunk size, PCM, one channel, 16,000 samples per second, 32,000 bytes per second,
    // 2 bytes per sample, 16 bits. The comma operator guarantees that the calls run from left to
    // right.
    u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
    wav += "data";
    u32(bytes);
    wav.append(reinterpret_cast<const char*>(pcm.data()), bytes);
    return writeFile(path, wav) ? path : QString();
}

// The recording in a container; mkv and mp4 get a small test picture.
QString inContainer(const QString& id, const QString& ext) {
    // The id is used as a file name, so it must match the recording exactly.
    const QString wav = kLibrivox + u'/' + id + u".wav"_s;
    // The original is returned without a conversion, which makes the wav runs the baseline for the
    // other containers.
    if (ext == u"wav"_s) return wav;
    QStringList args{u"-v"_s, u"error"_s, u"-i"_s, wav};
    // The test picture has no end of its own, so "-shortest" is what stops ffmpeg when the speech
    // is over.
    if (ext == u"mkv"_s || ext == u"mp4"_s)
        args << u"-f"_s << u"lavfi"_s << u"-i"_s << u"testsrc=size=64x48:rate=5"_s << u"-c:v"_s << u"mpeg4"_s
             << u"-shortest"_s;
    // Other containers take ffmpeg's default audio codec for their extension.
    if (ext == u"mp4"_s || ext == u"m4a"_s) args << u"-c:a"_s << u"aac"_s;
    args << u"%o"_s;
    return MeetingsMedia::made(id + u'.' + ext, u"ffmpeg"_s, args);
}

// Pooled word errors over many files.
struct Pool {
    // Edits and words are summed before dividing, so long recordings weigh more: 1 error in 2
    // words and 0 in 8 give 0.1, where the mean of the two rates would be 0.25.
    int edits = 0;
    int words = 0;
    void add(const QString& reference, const QString& hypothesis) {
        const TranscriptMetrics m = TranscriptMetrics::compute(reference, hypothesis);
        edits += m.substitutions + m.deletions + m.insertions;
        words += m.refWords;
    }
    // With no reference words the rate is 1.0, so a run in which every file was missing can't pass
    // as perfect.
    double wer() const { return words > 0 ? double(edits) / words : 1.0; }
};

// sclite's pooled error rate (percent) for pre-normalised pairs.
std::optional<double> scliteErrorPercent(const QStringList& references, const QStringList& hypotheses) {
    // Both files live here only until the function returns, which is long enough because the tool
    // is run to its end below.
    QTemporaryDir dir;
    QString ref, hyp;
    // Each line of a trn file is the text followed by an id in brackets; the equal number on both
    // sides is what pairs the two. The lists must have the same length.
    for (int i = 0; i < references.size(); ++i) {
        ref += references[i] + u" (u"_s + QString::number(i) + u")\n"_s;
        hyp += hypotheses[i] + u" (u"_s + QString::number(i) + u")\n"_s;
    }
    writeFile(dir.filePath(u"ref.trn"_s), ref.toUtf8());
    writeFile(dir.filePath(u"hyp.trn"_s), hyp.toUtf8());
    QString out;
    // Any exit code but zero gives an empty result, which the test treats as a missing tool.
    if (MeetingsMedia::run(u"sctk"_s, {u"sclite"_s, u"-r"_s, dir.filePath(u"ref.trn"_s), u"trn"_s, u"-h"_s,
                                       dir.filePath(u"hyp.trn"_s), u"trn"_s, u"-i"_s, u"rm"_s, u"-o"_s, u"sum"_s,
                                       u"stdout"_s}, &out) != 0)
        return std::nullopt;
    for (const QString& l : out.split(u'\n')) {
        if (!l.contains(u"Sum/Avg"_s)) continue;
        const QStringList cells = l.split(u'|');
        if (cells.size() < 4) return std::nullopt;
        // Split at the bars, cell 3 holds the percentages in the order correct, substitutions,
        // deletions, insertions, errors and sentence errors, so the fifth figure is the word error
        // rate.
        const QStringList figures = cells[3].split(u' ', Qt::SkipEmptyParts);
        if (figures.size() < 5) return std::nullopt;
        return figures[4].toDouble();
    }
    return std::nullopt;
}

// Everything but a–z, digits and apostrophes becomes a space, and runs of spaces shrink to one:
// "Well-known, it's" gives "well known it's". This keeps the comparison with sclite free of
// differences in case and punctuation.
QString normalisedWords(const QString& text) {
    QString t = text.toLower();
    t.replace(QRegularExpression(u"[^a-z0-9' ]"_s), u" "_s);
    return t.simplified();
}

// Shared base for the tests with a real whisper model: it owns the file pipeline and the library
// loader, while each test builds its engine, initialises it, and disposes of it at the end.
class FileSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo::exists(kLibrivox + u"/transcription"_s)) << "pocketsphinx-testdata is not installed (run scripts/setup)";
        utterances = librivox();
        // The five start times of the joined file need five utterances.
        ASSERT_EQ(utterances.size(), 5);
        loader = std::make_unique<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                             RuntimePathResolver(sandbox.path(u"runtime"_s), buildDir() + u"/assets/"_s));
        // The bundle folder in the sandbox gets no tools, so the system's ffmpeg and ffprobe are
        // used. Runner and service write into the same list, which lets a test search the log of
        // both at once.
        runner = std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), sandbox.path(u"bundle/"_s)),
                                                [this](const QString& line) { lines << line; });
        service = std::make_unique<FileTranscriptionService>(runner, [this](const QString& line) { lines << line; });
    }

    // The tuning keys differ between the two engines; model and language stay the same so that
    // their error rates can be compared.
    EngineConfig config(const QVariantMap& tuning) const {
        EngineConfig c;
        c.modelPath = QString::fromStdString(heron::test::modelPath("ggml-base.bin"));
        c.language = u"en"_s;
        c.tuning = tuning;
        return c;
    }

    // The limit is ten minutes, because a real model works on the processor for far longer than
    // the scripted engine.
    FileTranscriptionResult transcribe(SttEngine& engine, const QString& path) {
        return awaitFuture(service->transcribeFile(engine, {}, {.source = {path}}), 600000);
    }

    // The pooled rate of the five recordings in one container.
    Pool run(SttEngine& engine, const QString& ext, QStringList* hypotheses = nullptr) {
        // Hypotheses are appended in the order of the utterances. A container that couldn't be
        // made fails the test but is left out of the pool and the list, so the remaining files are
        // still reported.
        Pool pool;
        for (const Utterance& u : utterances) {
            const QString path = inContainer(u.id, ext);
            EXPECT_FALSE(path.isEmpty());
            if (path.isEmpty()) continue;
            const QString text = transcribe(engine, path).text;
            // The last four characters of the id are the number of the recording, such as 0870.
            std::cout << "[file-speech] " << ext.toStdString() << " " << u.id.right(4).toStdString() << ": "
                      << text.toStdString() << "\n";
            pool.add(u.reference, text);
            if (hypotheses) *hypotheses << text;
        }
        return pool;
    }

    // The joined file: one final per window, its whole text.
    Pool runJoined(SttEngine& engine, FileTranscriptionResult* out) {
        // The references are joined into one text and scored against the whole result, so it
        // doesn't matter at which window a word was recognised.
        QStringList all;
        for (const Utterance& u : utterances) all << u.reference;
        const FileTranscriptionResult result = transcribe(engine, joinedWav(utterances));
        *out = result;
        for (const QString& segment : result.segments) std::cout << "[file-speech] joined: " << segment.toStdString() << "\n";
        Pool pool;
        pool.add(all.join(u' '), result.text);
        return pool;
    }

    // Declared first and so destroyed last, after the members that were given paths inside it.
    UserDirsSandbox sandbox;
    QList<Utterance> utterances;
    std::unique_ptr<FfiLoader> loader;
    std::shared_ptr<FfmpegRunner> runner;
    std::unique_ptr<FileTranscriptionService> service;
    // Grows over the whole test and is never cleared, so a search also finds lines from earlier
    // files.
    QStringList lines;
};

}  // namespace

TEST_F(FileSpeech, WhisperReadsEveryContainerAsWellAsTheWav) {
    WhisperAdapter engine(std::make_shared<WhisperBindings>(*loader), nullptr, SttEngineType::whisper);
    awaitFuture(engine.init(config({{u"medium_threshold"_s, 480000}, {u"long_threshold"_s, 480000},
                                    {u"max_aggregation_s"_s, 30}, {u"n_threads"_s, 4},
                                    {u"threads_follow_load"_s, true}})), 600000);
    QStringList hypotheses;
    // The reference point for the rest of the test: each other container may differ from it by
    // 0.05 at most, in either direction.
    const Pool wav = run(engine, u"wav"_s, &hypotheses);
    std::cout << "[file-speech] whisper wav WER=" << wav.wer() << " (" << wav.edits << "/" << wav.words << ")\n";
    EXPECT_LE(wav.wer(), 0.25);

    // Checked once against sclite on the same words.
    QStringList refs, hyps;
    Pool normalised;
    for (int i = 0; i < utterances.size(); ++i) {
        refs << normalisedWords(utterances[i].reference);
        // value() gives an empty text if a recording produced no hypothesis, where an index past
        // the end would abort.
        hyps << normalisedWords(hypotheses.value(i));
        normalised.add(refs.last(), hyps.last());
    }
    const auto sclite = scliteErrorPercent(refs, hyps);
    ASSERT_TRUE(sclite) << "sctk (sclite) is required";
    // sclite prints percent with one decimal, so the rate is multiplied by 100 and allowed 0.1 of
    // rounding.
    EXPECT_NEAR(normalised.wer() * 100, *sclite, 0.1);

    for (const QString& ext : {u"mp3"_s, u"m4a"_s, u"ogg"_s, u"flac"_s, u"mkv"_s, u"mp4"_s}) {
        const Pool pool = run(engine, ext);
        std::cout << "[file-speech] whisper " << ext.toStdString() << " WER=" << pool.wer() << "\n";
        EXPECT_NEAR(pool.wer(), wav.wer(), 0.05) << ext.toStdString();
    }
    // An espeak-ng sentence in ogg.
    const QString sentence = u"The weather is warm and sunny today, so we will walk to the park after lunch."_s;
    const QString spoken = sandbox.path(u"sentence.wav"_s);
    std::cout << std::flush;  // the synthesiser's child would print what is buffered again
    ASSERT_TRUE(heron::test::synthesize(sentence.toStdString(), "en-us", spoken.toStdString()));
    const QString ogg = MeetingsMedia::made(u"sentence.ogg"_s, u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, spoken, u"%o"_s});
    ASSERT_FALSE(ogg.isEmpty());
    const QString synthetic = transcribe(engine, ogg).text;
    std::cout << "[file-speech] espeak-ng ogg: " << synthetic.toStdString() << "\n";
    // At most one word in four may be wrong; the sentence has 16 words, so up to 4 edits pass.
    EXPECT_LE(TranscriptMetrics::compute(sentence, synthetic).wer, 0.25);

    FileTranscriptionResult joined;
    const Pool all = runJoined(engine, &joined);
    std::cout << "[file-speech] whisper joined 61 s WER=" << all.wer() << " segments=" << joined.segments.size() << "\n";
    EXPECT_NEAR(all.wer(), wav.wer(), 0.05);
    // The duration is that of the file itself, including the silence after the last recording.
    EXPECT_EQ(joined.durationSeconds, kJoinedSeconds);
    // Only the first two windows must give text: the third covers silence, and whether the model
    // writes something there is left open.
    ASSERT_GE(joined.segmentStartsMs.size(), 2);
    EXPECT_EQ(joined.segmentStartsMs.mid(0, 2), (QList<qint64>{0, 29000}));
    EXPECT_TRUE(lines.contains(u"[FileTranscription] Whisper long-form: 3 окон, 30с window, 1с overlap"_s));
    // Awaited while the engine, the bindings and the fixture's loader all still exist.
    awaitFuture(engine.dispose(), 60000);
}

TEST_F(FileSpeech, TheRealtimeEngineInAFileSessionGivesOneFinalPerWindow) {
    // Unlike the whisper test, this one takes the engine built for live sessions, and the service
    // has to drive it with the same windows.
    RealtimeWhisper engine(std::make_shared<WhisperBindings>(*loader), SessionContext{true, false, false},
                           sandbox.path(u"sessions"_s), nullptr, nullptr, RealtimeWhisper::TermSource(),
                           SttEngineType::realtimeWhisper, nullptr, WhisperStrategies::maker());
    awaitFuture(engine.init(config({{u"n_threads"_s, 4}, {u"threads_follow_load"_s, true},
                                    {u"final_deadline_base_ms"_s, 0}, {u"final_deadline_per_second_ms"_s, 0}})),
                600000);
    // The same recordings and the same bound of 0.25 as for the whisper type, so both engines are
    // held to one standard.
    const Pool wav = run(engine, u"wav"_s);
    std::cout << "[file-speech] realtime wav WER=" << wav.wer() << "\n";
    EXPECT_LE(wav.wer(), 0.25);
    const Pool mp3 = run(engine, u"mp3"_s);
    // One compressed container is enough here, since decoding is shared with the whisper test,
    // which goes through them all.
    EXPECT_NEAR(mp3.wer(), wav.wer(), 0.05);
    FileTranscriptionResult joined;
    const Pool all = runJoined(engine, &joined);
    std::cout << "[file-speech] realtime joined 61 s WER=" << all.wer() << " segments=" << joined.segments.size() << "\n";
    // Alone, the 3 s recording 0880 comes back empty from the long strategy
    // (its guard rejects it); in the joined file it is read. So the joined
    // file may do better than the single files, never worse.
    EXPECT_LE(all.wer(), wav.wer() + 0.05);
    // The first window holds three recordings: they come back as one final.
    ASSERT_GE(joined.segments.size(), 2);
    // The recordings that start at 1, 10 and 15 s fall into the window from 0 to 30 s; the fourth
    // starts at 31 s.
    QStringList firstThree;
    for (int i = 0; i < 3; ++i) firstThree << utterances[i].reference;
    EXPECT_LE(TranscriptMetrics::compute(firstThree.join(u' '), joined.segments[0]).wer, 0.3)
        << joined.segments[0].toStdString();
    // The stream's end brings one more (empty) final, dropped; no piece waits in vain.
    EXPECT_EQ(lines.filter(u"[FileTranscription] WARN: таймаут"_s), QStringList());
    awaitFuture(engine.dispose(), 60000);
}

// The real Silero detector: 30 s of silence, then a recording. The silent
// chunk never reaches the engine; the speech does.
TEST(FileSpeechSilence, TheSilentChunkIsSkippedAndTheSpeechDecoded) {
    const QString speech = kLibrivox + u"/sense_and_sensibility_01_austen_64kb-0870.wav"_s;
    ASSERT_TRUE(QFileInfo::exists(speech)) << "pocketsphinx-testdata is not installed (run scripts/setup)";
    // sox writes its inputs one after the other, so the speech begins exactly at 30 s, on the
    // border between the first and the second chunk.
    const QString file = MeetingsMedia::made(u"silence-then-speech.wav"_s, u"sox"_s,
                                             {MeetingsMedia::silence(30), speech, u"%o"_s});
    ASSERT_FALSE(file.isEmpty());
    UserDirsSandbox sandbox;
    FfiLoader loader(std::make_shared<LinuxNativeLoader>(), RuntimePathResolver::forAppPaths(buildDir() + u"/assets/"_s));
    auto bindings = std::make_shared<SttEngineBindings>(loader);
    ASSERT_TRUE(bindings->isBound());
    // The only real model in this test; what the engine returns is scripted, so the outcome
    // depends on the detector's decision alone.
    std::shared_ptr<VadSession> vad = bindings->createVad(buildDir() + u"/assets/vad/silero-vad-v5.onnx"_s);
    ASSERT_NE(vad, nullptr);

    auto script = std::make_shared<ScriptedSttEngineScript>();
    QList<AudioChunk> pushed;
    // The chunks are kept whole, because the checks below read the time, the confidence and the
    // final flag.
    script->onChunk = [&](ScriptedSttEngine&, const AudioChunk& c) { pushed << c; };
    script->actions[u"endSegment"_s] = ScriptedSttEngine::emittingFinal(u"speech"_s);
    // This type is fed chunks without an overlap; windows that step by 29 s would put the last
    // second of silence and the speech together.
    ScriptedSttEngine engine(SttEngineType::gigaamRnnt, script);
    QStringList lines;
    auto runner = std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), sandbox.path(u"bundle/"_s)));
    FileTranscriptionService service(runner, [&](const QString& line) { lines << line; }, vad);
    const FileTranscriptionResult result = awaitFuture(service.transcribeFile(engine, {}, {.source = {file}}), 120000);
    EXPECT_EQ(result.text, u"speech"_s);
    // The start is the place in the file: the skipped chunk still moves the clock on, though it
    // adds no segment.
    EXPECT_EQ(result.segmentStartsMs, QList<qint64>{30000});
    ASSERT_EQ(pushed.size(), 1);
    EXPECT_EQ(pushed[0].timestamp, std::chrono::seconds(30));
    EXPECT_GE(pushed[0].vadConfidence, 0.5);
    // The one pushed chunk is also the last of the file, so it has to carry the final flag.
    EXPECT_TRUE(pushed[0].isFinal);
    // The filter stops after "prob=0." because the exact value belongs to the real detector.
    const QStringList skipped = lines.filter(u"[FileTranscriptionService.vadTrim] пропущен тихий сегмент offset=0ms duration=30.0с prob=0."_s);
    EXPECT_EQ(skipped.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_EQ(service.skippedCount(), 1);
    // Counted in seconds of skipped audio, the length of the one silent chunk.
    EXPECT_EQ(service.skippedSeconds(), 30);
    EXPECT_TRUE(lines.contains(u"[FileTranscriptionService.vadTrim] итого: пропущено 1 сегментов (~30с) как тишина из 37с общей длительности"_s))
        << lines.join(u'\n').toStdString();
}
