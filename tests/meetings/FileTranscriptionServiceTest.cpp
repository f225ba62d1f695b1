/*
 * Takes media files through the whole transcription service: probe, decode, cut into pieces, feed
 * an engine, and join the finals into text. ffmpeg is the real one, while the engine is scripted,
 * so what it "hears" comes from a list of actions and not from the audio. Harness wires these
 * together and records what crosses each border: chunks pushed, log lines, and PCM buffers handed
 * to the release hooks. The tests compare those records with the expected plan, and also cover
 * silence skipping, refused files and cancellation during the probe and the decode.
 */
#include "MeetingsMedia.h"
#include "core/Async.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionErrors.h"
#include "meetings/FileTranscriptionService.h"
#include "stt/VadSession.h"
#include "support/FixedAppPaths.h"
#include "support/ScriptedSttEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

using Action = ScriptedSttEngineScript::Action;

// Emits its texts before returning a finished future, so the finals are out by the time endSegment
// completes. Two texts give one piece a surplus final, and an empty list gives it none.
Action finals(QStringList texts) {
    return [texts](ScriptedSttEngine* e) {
        for (const QString& t : texts) e->emitFinal(ScriptedSttEngine::finalResult(t));
        return readyFuture();
    };
}

// The parts of a pushed chunk that the plans fix; sample values are left out, so a whole run can
// be compared as one list.
struct Push {
    qsizetype samples;
    bool isFinal;
    qint64 offsetMs;
    // Stays 1.0 when the service has no detector.
    double vadConfidence;
    bool operator==(const Push&) const = default;
};

// googletest finds this by argument lookup and prints the fields in a failed comparison instead of
// raw bytes.
void PrintTo(const Push& p, std::ostream* os) {
    *os << "{" << p.samples << ", " << p.isFinal << ", " << p.offsetMs << ", " << p.vadConfidence << "}";
}

// A service over the real ffmpeg and a scripted engine whose endSegment
// runs the next of `pieces` (nothing once they are used up).
struct Harness {
    // Holds no tools at first, so the runner uses the system's; stubProbe puts a script in.
    QTemporaryDir bundle;
    QStringList lines;
    std::shared_ptr<ScriptedSttEngineScript> script = std::make_shared<ScriptedSttEngineScript>();
    std::unique_ptr<ScriptedSttEngine> engine;
    std::shared_ptr<FfmpegRunner> runner;
    std::unique_ptr<FileTranscriptionService> service;
    QList<Push> pushes;
    // Empty until the hook runs, which tells "never released" apart from "released with no bytes".
    std::optional<QByteArray> released;
    std::optional<QByteArray> wipedByDecoder;
    // Counts the endSegment calls over the harness's whole life, so a second run would go on with
    // the next action and not start again.
    int piece = 0;

    // The hooks below capture this, so a Harness must not be moved or copied. They are all set
    // before any run starts.
    Harness(SttEngineType type, QList<Action> pieces, std::shared_ptr<VadSession> vad = nullptr,
            FileTranscriptionService::Limits limits = {}) {
        script->actions[u"endSegment"_s] = [this, pieces](ScriptedSttEngine* e) {
            const int i = piece++;
            return i < pieces.size() ? pieces[i](e) : readyFuture();
        };
        script->onChunk = [this](ScriptedSttEngine&, const AudioChunk& c) {
            EXPECT_EQ(c.source, CaptureSource::file);
            // One frame is 160 samples, 10 ms at 16 kHz, so a full 480,000-sample piece counts
            // 3,000 frames; a piece shorter than one frame still counts 1.
            EXPECT_EQ(c.frameCount, std::max<qsizetype>(c.samples.size() / 160, 1));
            // The timestamp counts microseconds: 30,000,000 becomes an offset of 30,000 ms.
            pushes << Push{c.samples.size(), c.isFinal, qint64(c.timestamp.count() / 1000), c.vadConfidence};
        };
        engine = std::make_unique<ScriptedSttEngine>(type, script);
        auto log = [this](const QString& line) { lines << line; };
        FfmpegRunner::Options options;
        options.onBufferWiped = [this](const QByteArray& pcm) { wipedByDecoder = pcm; };
        runner = std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), bundle.path() + u'/'), log,
                                                options);
        service = std::make_unique<FileTranscriptionService>(runner, log, std::move(vad), limits);
        service->onPcmReleased = [this](const QByteArray& pcm) { released = pcm; };
    }

    // The service works on the harness's engine by reference, so the harness must live until the
    // future is done. The empty argument is the progress callback.
    QFuture<FileTranscriptionResult> start(FileTranscriptionService::Request request) {
        return service->transcribeFile(*engine, {}, std::move(request));
    }
    FileTranscriptionResult transcribe(FileTranscriptionService::Request request) {
        return awaitFuture(start(std::move(request)), 120000);
    }
    std::optional<QString> failure(FileTranscriptionService::Request request) {
        try {
            transcribe(std::move(request));
        } catch (const std::exception& e) {
            return errorText(e);
        }
        return std::nullopt;
    }
    // Only ffprobe is replaced, so decoding still runs on the real file whatever duration is
    // claimed here. Call it before the first run, because the runner remembers the tool it found.
    // The duration is written with one decimal, as in "10800.5".
    void stubProbe(double duration) {
        QDir().mkpath(bundle.path() + u"/libs-ffmpeg"_s);
        const QString path = bundle.path() + u"/libs-ffmpeg/ffprobe"_s;
        writeFile(path, "#!/bin/sh\necho '{\"streams\": [{\"codec_type\": \"audio\", \"index\": 0}], "
                        "\"format\": {\"duration\": \"" + QByteArray::number(duration, 'f', 1) + "\"}}'\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// True for an empty array as well, so the callers check the size separately.
bool allZero(const QByteArray& bytes) {
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

}  // namespace

// How the pieces of a file reach the engine and how their finals make the text.
TEST(FileTranscriptionServiceTest, PlansFeedTheEngineOnePieceAtATime) {
    const auto error = [](const QString& message) { return ScriptedSttEngine::failing(message); };
    // Plain engines get 30 s chunks of 480,000 samples: 70 s gives two and a rest of 160,000.
    // Whisper types get 30 s windows that step by 29 s, so 61 s starts at 0, 29 and 58 s and
    // leaves 48,000 samples. Words repeated in the overlap are dropped regardless of case and
    // punctuation: after "привет мир", "мир. как дела" keeps "как дела". Empty pieces add neither
    // a segment nor a start. The log figures follow: 70 × 32,000 bytes is 2,187 whole KB.
    const struct {
        const char* name;
        SttEngineType type;
        int seconds;
        QList<Action> pieces;
        FileTranscriptionService::Limits limits;
        QList<Push> pushes;
        QStringList segments;
        QList<qint64> starts;
        QStringList logged;
        // Set only where the run must fail; the segments and starts of such a row are not looked
        // at.
        std::optional<QString> error = {};
    } cases[] = {
        {"70 s in 30 s chunks", SttEngineType::gigaamRnnt, 70,
         {finals({u" один "_s}), finals({u"два"_s}), finals({u"три"_s})}, {},
         {{480000, false, 0, 1.0}, {480000, false, 30000, 1.0}, {160000, true, 60000, 1.0}},
         {u"один"_s, u"два"_s, u"три"_s}, {0, 30000, 60000},
         {u"[FileTranscription] чанк 2: 160000 семплов (10.0с), isFinal=true"_s,
          u"[FileTranscription] сегмент 0 → 4 символов"_s, u"[FileTranscription] PCM буфер: 2187 КБ, ~70с аудио"_s,
          u"[FileTranscription] завершено: 3 сегментов, 12 символов"_s, u"[FileTranscription] transcribing: 100%"_s}},
        {"61 s in whisper windows", SttEngineType::whisper, 61,
         {finals({u"привет мир"_s}), finals({u"мир. как дела"_s}), finals({u"Дела идут"_s})}, {},
         {{480000, false, 0, 1.0}, {480000, false, 29000, 1.0}, {48000, true, 58000, 1.0}},
         {u"привет мир"_s, u"как дела"_s, u"идут"_s}, {0, 29000, 58000},
         {u"[FileTranscription] Whisper long-form: 3 окон, 30с window, 1с overlap"_s,
          u"[FileTranscription] whisper-window 1: 480000 семплов (30.0с), isFinal=false"_s}},
        {"an unmatched window drops nothing", SttEngineType::realtimeWhisper, 61,
         {finals({u"один два"_s}), finals({u"три четыре"_s}), finals({u""_s})}, {},
         {{480000, false, 0, 1.0}, {480000, false, 29000, 1.0}, {48000, true, 58000, 1.0}},
         {u"один два"_s, u"три четыре"_s}, {0, 29000},
         {u"[FileTranscription] сегмент 2 → (пусто)"_s}},
        {"a second final for a piece is dropped", SttEngineType::gigaamRnnt, 40,
         {finals({u"первый"_s, u"лишний"_s}), finals({u"второй"_s})}, {},
         {{480000, false, 0, 1.0}, {160000, true, 30000, 1.0}},
         {u"первый"_s, u"второй"_s}, {0, 30000},
         {u"[FileTranscription] WARN: extra FinalResult после 1 (нет pending slot'а, dropped=1) — игнорирую"_s,
          u"[FileTranscription] завершено: 2 сегментов, 13 символов, extraFinalsDropped=1"_s}},
        {"a piece without a final in time gives no text", SttEngineType::gigaamRnnt, 40,
         {finals({}), finals({u"второй"_s})}, {.finalWaitMs = 300},
         {{480000, false, 0, 1.0}, {160000, true, 30000, 1.0}},
         {u"второй"_s}, {30000},
         {u"[FileTranscription] WARN: таймаут ожидания результата для чанк 0"_s}},
        {"an error on the results ends the run", SttEngineType::gigaamRnnt, 70,
         {finals({u"первый"_s}), error(u"decoder died"_s)}, {},
         {{480000, false, 0, 1.0}, {480000, false, 30000, 1.0}}, {}, {},
         {u"[FileTranscription] WARN: finalResults onError: decoder died"_s}, u"decoder died"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no detector nothing is skipped, which is what lets files of pure silence exercise
        // the plans.
        Harness h(c.type, c.pieces, nullptr, c.limits);
        const QString path = MeetingsMedia::silence(c.seconds);
        ASSERT_FALSE(path.isEmpty());
        std::optional<FileTranscriptionResult> result;
        std::optional<QString> failure;
        try {
            // Only the path is given, so the track choice and the duration check keep their
            // defaults.
            result = h.transcribe({.source = {path}});
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        EXPECT_EQ(failure, c.error);
        // Checked for failed runs too: after "decoder died" the third piece must not have been
        // pushed.
        EXPECT_EQ(h.pushes, c.pushes);
        if (result) {
            EXPECT_EQ(result->segments, c.segments);
            EXPECT_EQ(result->segmentStartsMs, c.starts);
            // The text is the kept segments joined by single spaces, so the spaces around " один "
            // must already be trimmed off.
            EXPECT_EQ(result->text, c.segments.join(u' '));
            EXPECT_EQ(result->durationSeconds, c.seconds);
            EXPECT_EQ(result->sourceKind, MediaKind::audio);
            EXPECT_EQ(result->textForm(), u"FileTranscriptionResult(file=silence-%1s.wav, %1s, %2 сегментов, %3 символов)"_s
                                              .arg(c.seconds).arg(c.segments.size()).arg(result->text.size()));
        }
        for (const QString& line : c.logged) EXPECT_TRUE(h.lines.contains(line)) << line.toStdString() << "\n" << h.lines.join(u'\n').toStdString();
        // The recognised words stay out of the log.
        for (const QString& s : c.segments) EXPECT_TRUE(h.lines.filter(s).isEmpty()) << s.toStdString();
        EXPECT_EQ(h.script->journal->count(u"startStream"_s), 1);
        // The stream is closed exactly once even when a result error ends the run.
        EXPECT_EQ(h.script->journal->count(u"endStream"_s), 1);
        ASSERT_TRUE(h.released);
        // The whole buffer has to be released: 32,000 bytes for each second of 16 kHz mono 16-bit
        // audio.
        EXPECT_EQ(h.released->size(), c.seconds * 32000);
        // By the time of release the samples are overwritten, after success and after failure
        // alike.
        EXPECT_TRUE(allZero(*h.released));
    }
}

// The detector's smoothed maximum of a chunk decides; 0.5 is speech.
TEST(FileTranscriptionServiceTest, ChunksBelowTheSpeechThresholdAreSkipped) {
    // The two values lie on either side of the limit, so a change from "below" to "at or below"
    // would show.
    for (const double p : {0.5, 0.4999}) {
        SCOPED_TRACE(p);
        // A constant answer stays the same under smoothing and maximum, so the decision rests on p
        // alone.
        auto vad = std::make_shared<VadSession>([p](const float*, int length) {
            EXPECT_EQ(length, 576);
            return float(p);
        });
        Harness h(SttEngineType::gigaamRnnt, {finals({u"речь"_s})}, vad);
        const FileTranscriptionResult result = h.transcribe({.source = {MeetingsMedia::silence(10)}});
        const bool skipped = p < 0.5;
        EXPECT_EQ(h.pushes.size(), skipped ? 0 : 1);
        if (!skipped) {
            // The detector returns a float, so both sides are compared at float precision.
            EXPECT_FLOAT_EQ(float(h.pushes[0].vadConfidence), float(p));
        }
        EXPECT_EQ(result.text, skipped ? u""_s : u"речь"_s);
        // The log rounds to three decimals, so 0.4999 is shown as 0.500 although the unrounded
        // value fell below the limit.
        EXPECT_EQ(h.lines.contains(u"[FileTranscriptionService.vadTrim] пропущен тихий сегмент offset=0ms duration=10.0с prob=0.500"_s),
                  skipped);
        // The summary is logged even when nothing was skipped, with zeros in it.
        EXPECT_TRUE(h.lines.contains(u"[FileTranscriptionService.vadTrim] итого: пропущено %1 сегментов (~%2с) как тишина из 10с общей длительности"_s
                                         .arg(skipped ? 1 : 0).arg(skipped ? 10 : 0)))
            << h.lines.join(u'\n').toStdString();
    }
}

// What is refused before decoding and what the track choice does.
TEST(FileTranscriptionServiceTest, FilesAndErrors) {
    QTemporaryDir work;
    // Without a source the file holds only "text", which is enough for the names refused by their
    // extension. Missing parent folders are created, as "a.b/file" needs.
    const auto file = [&](const QString& relative, const QString& copyOf = {}) {
        const QString path = work.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        if (copyOf.isEmpty()) writeFile(path, "text");
        else QFile::copy(copyOf, path);
        return path;
    };
    const QString meeting = file(u"Meeting.MP3"_s, MeetingsMedia::tone(u"mp3"_s));
    const QString twoTracks = MeetingsMedia::twoTrackMkv();
    const QString wav = MeetingsMedia::tone(u"wav"_s);
    // The limit is three hours, 10,800 s: exactly that passes, and 10,800.5 needs
    // durationConfirmed, though the message rounds it to 3.0. An index given for a file with a
    // single track is ignored, so neither "-map" nor a result track appears. The extension is
    // taken from the file name without regard to case, so the dot in "a.b/file" doesn't count.
    const struct {
        const char* name;
        QString path;
        std::optional<int> track;
        bool confirmed = false;
        std::optional<double> probedDuration;  // a stub ffprobe that reports it
        std::optional<QString> error = {};
        // Has to occur in exactly one log line of the run.
        QString logged = {};
        std::optional<int> resultTrack = {};
        MediaKind kind = MediaKind::audio;
    } cases[] = {
        {"upper-case extension", meeting, {}, false, {}, {}, u"source=ffprobe sizeBytes="_s},
        {"txt", file(u"notes.txt"_s), {}, false, {}, u"UnsupportedMediaFormatException(%1)"_s.arg(work.filePath(u"notes.txt"_s))},
        {"no extension", file(u"archive"_s), {}, false, {}, u"UnsupportedMediaFormatException(%1)"_s.arg(work.filePath(u"archive"_s))},
        {"a dot at the end", file(u"file."_s), {}, false, {}, u"UnsupportedMediaFormatException(%1)"_s.arg(work.filePath(u"file."_s))},
        {"a dot in a folder", file(u"a.b/file"_s), {}, false, {}, u"UnsupportedMediaFormatException(%1)"_s.arg(work.filePath(u"a.b/file"_s))},
        {"missing", work.filePath(u"gone.mp3"_s), {}, false, {}, u"Файл не найден: "_s + work.filePath(u"gone.mp3"_s)},
        {"video without audio", MeetingsMedia::videoWithoutAudio(), {}, false, {},
         u"В этом файле нет аудиодорожки — транскрибировать нечего."_s},
        {"two tracks, none chosen", twoTracks, {}, false, {}, u"MultipleAudioTracksException(2 дорожек)"_s},
        {"two tracks, the second chosen", twoTracks, 1, false, {}, {}, u" -map 0:1 -vn"_s, 1},
        {"one track and an index", wav, 3, false, {}, {}, u" -i "_s + wav + u" -vn"_s, std::nullopt},
        {"a video", MeetingsMedia::tone(u"mkv"_s), {}, false, {}, {}, u"hasVideo=true"_s, std::nullopt, MediaKind::video},
        {"over three hours", wav, {}, false, 10800.5, u"DurationWarningException(3.0ч)"_s},
        {"exactly three hours", wav, {}, false, 10800.0, {}, u"duration=10800.0 source=ffprobe"_s},
        {"over three hours, confirmed", wav, {}, true, 10800.5, {}, u"duration=10800.5 source=ffprobe"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(SttEngineType::gigaamRnnt, {finals({u"ok"_s})});
        // Has to come before transcribe, which looks ffprobe up.
        if (c.probedDuration) h.stubProbe(*c.probedDuration);
        std::optional<FileMediaMetadata> metadata;
        std::optional<FileTranscriptionResult> result;
        std::optional<QString> failure;
        try {
            result = h.transcribe({.source = {c.path}, .audioTrackIndex = c.track, .durationConfirmed = c.confirmed,
                                   .onMetadata = [&](const FileMediaMetadata& m) { metadata = m; }});
        } catch (const MultipleAudioTracksException& e) {
            // This handler stands before the general one because the tracks can only be read from
            // the specific type.
            failure = e.message();
            ASSERT_EQ(e.tracks().size(), 2);
            EXPECT_EQ(e.tracks()[1].index, 1);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        EXPECT_EQ(failure, c.error);
        if (!c.logged.isEmpty()) {
            EXPECT_EQ(h.lines.filter(c.logged).size(), 1) << h.lines.join(u'\n').toStdString();
        }
        // A refused file has no result, so the checks below are for finished runs.
        if (!result) continue;
        EXPECT_EQ(result->text, u"ok"_s);
        EXPECT_EQ(result->audioTrackIndex, c.resultTrack);
        EXPECT_EQ(result->sourceKind, c.kind);
        EXPECT_EQ(result->filePath, c.path);
        EXPECT_EQ(result->fileName, QFileInfo(c.path).fileName());
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->sizeBytes, QFileInfo(c.path).size());
        // The durations here come from ffprobe, so none may be marked as an estimate.
        EXPECT_FALSE(metadata->durationIsEstimated);
    }
}

TEST(FileTranscriptionServiceTest, AFileNamedLikeAnOptionIsDecoded) {
    QTemporaryDir work;
    ASSERT_TRUE(QFile::copy(MeetingsMedia::tone(u"mp3"_s), work.filePath(u"-x.mp3"_s)));
    const QString previous = QDir::currentPath();
    // The bare name "-x.mp3" is only found from inside its folder, so the directory is switched
    // for the run and restored before the checks.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    Harness h(SttEngineType::gigaamRnnt, {finals({u"ok"_s})});
    const FileTranscriptionResult result = h.transcribe({.source = {u"-x.mp3"_s}});
    QDir::setCurrent(previous);
    EXPECT_EQ(result.text, u"ok"_s);
    // The command must carry the absolute path, which ffmpeg can't take for an option.
    EXPECT_EQ(h.lines.filter(u" -y -i "_s + QDir::cleanPath(work.filePath(u"-x.mp3"_s)) + u" -vn"_s).size(), 1);
}

namespace {

// The ffmpeg processes whose parent is this test program.
int ffmpegChildren() {
    // A killed child that nobody has waited for keeps its /proc entry and name, so zero means that
    // the process has ended and was also reaped.
    int n = 0;
    const QString self = QString::number(getpid());
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        const QByteArray stat = readTextFile(u"/proc/"_s + pid + u"/stat"_s).toUtf8();
        // The line reads "pid (name) state parent ...", and the name may itself hold spaces and
        // brackets, so the last closing bracket marks its end.
        const qsizetype close = stat.lastIndexOf(')');
        // Folders that are no process end here; for the entry "." the path is /proc/stat, which
        // has no brackets.
        if (close < 0) continue;
        // Skipping the bracket and the space leaves the state at index 0 and the parent's pid at
        // index 1.
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1] == self.toUtf8() && stat.contains("(ffmpeg)")) ++n;
    }
    return n;
}

}  // namespace

TEST(FileTranscriptionServiceTest, CancelDuringTheDecodeStopsFfmpeg) {
    // Two hours of a tone, 8-bit at 8 kHz (58 MB): ffmpeg makes it in a second.
    const QString longFile = MeetingsMedia::made(
        u"two-hours.wav"_s, u"ffmpeg"_s,
        {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=300:sample_rate=8000:duration=7200"_s,
         u"-c:a"_s, u"pcm_u8"_s, u"%o"_s});
    ASSERT_FALSE(longFile.isEmpty());
    // No actions are scripted, because the run must end before any piece reaches the engine.
    Harness h(SttEngineType::gigaamRnnt, {});
    double extracted = 0;
    // -1 means not cancelled yet; the callback uses it to act on the first extracting report only.
    int childrenAtCancel = -1;
    // Cancelled at the decoder's first progress, while it runs.
    QFuture<FileTranscriptionResult> run =
        h.service->transcribeFile(*h.engine, [&](FileTranscriptionPhase phase, double v) {
            if (phase != FileTranscriptionPhase::extracting || childrenAtCancel >= 0) return;
            extracted = v;
            // Counted before the cancel: a 1 here proves that the decoder really was running, and
            // without it the zero afterwards would prove nothing.
            childrenAtCancel = ffmpegChildren();
            // Called from inside the progress callback, so cancel has to work while the service is
            // in the middle of reporting.
            h.service->cancel();
        }, {.source = {longFile}});
    try {
        awaitFuture(run, 60000);
        ADD_FAILURE() << "not cancelled";
    } catch (const FileTranscriptionCancelled& e) {
        EXPECT_EQ(e.message(), u"FileTranscriptionCancelledException"_s);
    }
    // A value of 1.0 would mean that the decode had already finished and the cancel came too late.
    EXPECT_LT(extracted, 1.0);
    EXPECT_EQ(childrenAtCancel, 1);
    EXPECT_EQ(ffmpegChildren(), 0);
    ASSERT_TRUE(h.wipedByDecoder);
    // Some PCM must have arrived, or the check for zeros would pass on an empty buffer.
    EXPECT_GT(h.wipedByDecoder->size(), 0);
    EXPECT_TRUE(allZero(*h.wipedByDecoder));
    EXPECT_TRUE(h.lines.contains(u"[FfmpegRunner] cancel() запрошен, sigterm отправлен активному процессу"_s));
    EXPECT_EQ(h.script->journal->count(u"pushAudio"_s), 0);
}

TEST(FileTranscriptionServiceTest, CancelDuringTheProbeStartsNoDecoder) {
    // The engine would answer "ok", so a lost cancel shows up as a finished run.
    Harness h(SttEngineType::gigaamRnnt, {finals({u"ok"_s})});
    h.stubProbe(2.0);
    QFuture<FileTranscriptionResult> run = h.start({.source = {MeetingsMedia::tone(u"wav"_s)}});
    // Called right after start, before anything waits on the future, so the service has to
    // remember the request until the probe is over.
    h.service->cancel();
    try {
        awaitFuture(run, 60000);
        ADD_FAILURE() << "not cancelled";
    } catch (const FileTranscriptionCancelled&) {
    }
    EXPECT_TRUE(h.lines.filter(u"decodeToBuffer"_s).isEmpty()) << h.lines.join(u'\n').toStdString();
    // The engine must not have been opened either, so there is no stream left to close.
    EXPECT_EQ(h.script->journal->count(u"startStream"_s), 0);
}
