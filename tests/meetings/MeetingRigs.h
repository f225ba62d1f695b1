/*
 * Lets a meeting test drive capture and transcription by hand and then look at what came out. A
 * test starts CaptureRig, pushes samples and VAD events straight into the engines' streams, and
 * reads the log lines, hints and files collected on the way. The manual clock moves only when the
 * test advances it. The remaining fakes serve the transcription side: they answer with futures
 * that are already finished, take their answers from public fields filled in before the call, and
 * note what they were given.
 */
#pragma once

// The fakes and fixtures of the meeting tests: a capture over scripted audio
// workers and the real recorder, scripted file jobs, diarization and echo
// canceller, and the stereo fixture made by ffmpeg.
#include "MeetingsMedia.h"
#include "audio/AecResult.h"
#include "audio/AudioEngineV3.h"
#include "audio/AudioRecorderService.h"
#include "audio/EchoCancellerPort.h"
#include "core/Async.h"
#include "meetings/DiarizationPort.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "meetings/MeetingCaptureController.h"
#include "meetings/SystemSnapshotDecoder.h"
#include "platform/AudioDevicePort.h"
#include "storage/MeetingTranscriptSegment.h"
#include "support/ManualEngineClock.h"
#include "support/ScriptedSttEngine.h"
#include "../audio/AudioTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/stat.h>

namespace varnel {
// A declaration is enough here, since shared_ptr can hold and copy a pointer to an incomplete
// type. A test that creates these services includes their headers itself.
class EncryptionService;
class SettingsService;
}  // namespace varnel

namespace varnel::test {

class FakeDevices : public AudioDevicePort {
public:
    QFuture<QList<AudioDeviceInfo>> listInputDevices() override { return readyFuture(QList<AudioDeviceInfo>()); }
    AudioCapabilities capabilities() override { return {}; }
    QFuture<bool> selectDevice(const QString&) override { return readyFuture(true); }
    // Keeps order and repeats, so a test can tell one routing from two.
    void routeActiveCaptureTo(const QString& id) override { routed << id; }
    // Reads the field at call time, so a test may clear the source after the rig is built, as long
    // as it does so before the start.
    QFuture<std::optional<QString>> systemAudioSourceId() override { return readyFuture(source); }
    std::optional<QString> source = QStringLiteral("null_out.monitor");
    QStringList routed;
};

// Replaces only startStereo(). The inherited constructors let the rig build it with the same
// arguments as the real recorder, and the other calls, isRecording() among them, stay the real
// ones.
class FailingRecorder : public AudioRecorderService {
public:
    using AudioRecorderService::AudioRecorderService;
    QFuture<void> startStereo(BroadcastStream<TimestampedPcm>&, BroadcastStream<TimestampedPcm>&, qint64) override {
        // The error travels inside the returned future and is not thrown from the call, so it
        // reaches the caller's asynchronous failure path.
        return failedFuture<void>(std::make_exception_ptr(StateError(QStringLiteral("диск полон"))));
    }
};

// Two scripted capture workers, the recorder in a folder of the test's own
// and a decoder whose engines run the script.
struct CaptureRig {
    // encryption and settings: the recorder's (none: it seals nothing).
    explicit CaptureRig(ScriptedWorker::Script systemScript = {}, bool failingRecorder = false,
                        std::shared_ptr<EncryptionService> encryption = nullptr,
                        std::shared_ptr<SettingsService> settings = nullptr)
        : micWorker(ScriptedWorker::Script{}), systemWorker(systemScript) {
        // The worker's entry is handed over at construction, so each engine is real while the
        // worker behind it follows a script.
        mic = std::make_shared<AudioEngineV3>(nullptr, std::nullopt, micWorker.entry());
        system = std::make_shared<AudioEngineV3>(nullptr, std::nullopt, systemWorker.entry());
        recorder = failingRecorder ? std::make_shared<FailingRecorder>(encryption, settings, dir.path())
                                   : std::make_shared<AudioRecorderService>(encryption, settings, dir.path());
        SystemSnapshotDecoder::Parts parts;
        parts.engineType = [] { return SttEngineType::whisper; };
        // Looks at hasConfig on each call, so a test can change it after construction. An empty
        // configuration will do, because the scripted engine is built from the type and the script
        // alone.
        parts.configFor = [this](SttEngineType) -> std::optional<EngineConfig> {
            if (!hasConfig) return std::nullopt;
            return EngineConfig{};
        };
        // The rig itself writes "create", which gives tests a count to set against "dispose". All
        // engines share one script and one journal, so the counts cover every burst of the rig.
        parts.create = [this](SttEngineType type, const EngineConfig&) {
            script->journal->record(QStringLiteral("create"));
            auto engine = std::make_shared<ScriptedSttEngine>(type, script);
            return readyFuture(std::static_pointer_cast<SttEngine>(engine));
        };
        parts.clock = clock;
        parts.log = [this](const QString& line) { lines << line; };
        decoder = std::make_shared<SystemSnapshotDecoder>(parts);
        // Writes to the same list as the decoder, so lines holds the messages of both in the order
        // they were logged.
        controller = std::make_shared<MeetingCaptureController>(mic, system, devices, recorder, decoder,
                                                                [this](const QString& line) { lines << line; });
        controller->hints().listen([this](const MeetingLiveHint& hint) { hints << hint.text; });
    }
    // Waits for both engines while the workers are still alive: members are destroyed only after
    // this body has run.
    ~CaptureRig() {
        awaitFuture(mic->dispose(), 5000);
        awaitFuture(system->dispose(), 5000);
    }
    bool start() { return awaitFuture(controller->start(), 15000); }
    // Acts out one stretch of speech as the system engine would report it. The events go directly
    // into its streams, so the scripted worker takes no part.
    void burst(const QList<float>& samples) {
        system->vadEvents().add(VadEvent{VadEventType::speechStart, {}, 0.9});
        if (!samples.isEmpty()) system->timestampedRawPcm().add(TimestampedPcm{samples, nowUs()});
        system->vadEvents().add(VadEvent{VadEventType::speechEnd, {}, 0.1});
    }
    // Wall-clock time, unrelated to the manual clock. The unit is microseconds, but the value
    // moves in steps of 1000 because its source counts milliseconds.
    static qint64 nowUs() { return QDateTime::currentMSecsSinceEpoch() * 1000; }
    // Names without the folder; QDir::Files alone leaves hidden files out.
    QStringList recordings() const { return QDir(dir.path()).entryList(QDir::Files); }
    bool logged(const QString& text) const { return !lines.filter(text).isEmpty(); }

    // Declared first and so destroyed last: the folder is removed only after the recorder that
    // writes into it is gone.
    QTemporaryDir dir;
    ScriptedWorker micWorker;
    ScriptedWorker systemWorker;
    std::shared_ptr<AudioEngineV3> mic;
    std::shared_ptr<AudioEngineV3> system;
    // Initialised here, as are the clock and the script, so all three exist before the constructor
    // body passes them on.
    std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
    std::shared_ptr<AudioRecorderService> recorder;
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    std::shared_ptr<ScriptedSttEngineScript> script = std::make_shared<ScriptedSttEngineScript>();
    bool hasConfig = true;
    std::shared_ptr<SystemSnapshotDecoder> decoder;
    std::shared_ptr<MeetingCaptureController> controller;
    QStringList lines;
    QStringList hints;
};

// A file that cannot be opened gives the same empty array as an empty file.
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mask drops the file type and special bits: a regular file with st_mode 0100600 gives 0600. A
// failed stat gives 0, which also is what a file without any permissions gives.
inline unsigned modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Four seconds: the user (220 Hz) for two, with the speakers' sound 20 dB
// down on the left; on the right one speaker (440 Hz) from 2 s, another
// (660 Hz) from 3 s.
inline QString stereoFixture() {
    // Commas inside a filter's arguments are escaped.
    const QString right = QStringLiteral("0.5*sin(2*PI*440*t)*between(t\\,2\\,3)+0.5*sin(2*PI*660*t)*gt(t\\,3)");
    // The user's tone ends at 2 s, when the right channel's sound begins. That sound is mixed in
    // at a tenth, so its peak of 0.5 becomes 0.05 here.
    const QString left = QStringLiteral("0.5*sin(2*PI*220*t)*lt(t\\,2)+0.1*(") + right + u')';
    // Two mono sources are merged, the first becoming the left channel. The bitexact flags and the
    // dropped metadata keep the encoder's own details out of the file. Four seconds at 16000 Hz
    // make 64000 frames, or 256000 bytes of 16-bit stereo samples.
    return MeetingsMedia::made(
        QStringLiteral("meeting-4s.wav"), QStringLiteral("ffmpeg"),
        {"-y", "-v", "error", "-f", "lavfi", "-i", "aevalsrc=" + left + ":s=16000:d=4", "-f", "lavfi", "-i",
         "aevalsrc=" + right + ":s=16000:d=4", "-filter_complex", "[0:a][1:a]amerge=inputs=2", "-ac", "2", "-c:a",
         "pcm_s16le", "-fflags", "+bitexact", "-flags:a", "+bitexact", "-map_metadata", "-1", "%o"});
}

// Segments and starts belong together by index, so pass lists of equal length. The text is
// derived: "a" and "b" give "a b", and no segments give an empty text.
inline FileTranscriptionResult resultOf(const QStringList& segments, const QList<qint64>& starts) {
    FileTranscriptionResult r;
    r.segments = segments;
    r.segmentStartsMs = starts;
    r.text = segments.join(u' ');
    return r;
}

// Jobs answered from a script, in call order; each file is looked at while
// the job runs.
class ScriptedJobs : public FileTranscriptionWorkerRunner {
public:
    struct Seen {
        QString path;
        unsigned fileMode = 0;
        unsigned folderMode = 0;
        int channels = 0;
        qsizetype samples = 0;
    };
    QFuture<FileTranscriptionResult> runWithLiveEngineReleased(Progress progress, const FileTranscriptionRequest& request,
                                                               Metadata) override {
        // The file is noted before the scripted failure is considered, so a failed job also
        // appears in seen.
        look(request.path);
        if (progress) progress(FileTranscriptionPhase::transcribing, 0.5);
        // Compares first and counts afterwards: failWhole = 0 fails the first call. The default of
        // -1 matches no call, because the counter starts at 0.
        if (failWhole == wholeCalls++) {
            return failedFuture<FileTranscriptionResult>(std::make_exception_ptr(StateError(QStringLiteral("job failed"))));
        }
        // The counter has already moved on, hence the -1. Past the end of the list value() gives a
        // default result instead of failing.
        return readyFuture(wholeResults.value(wholeCalls - 1));
    }
    QFuture<QList<FileTranscriptionResult>> runSlicesWithLiveEngineReleased(SliceProgress progress,
                                                                           QList<AudioFileSource> sources) override {
        for (const auto& s : sources) look(s.path);
        for (int i = 0; i < sources.size(); ++i) {
            if (progress) progress(i, FileTranscriptionPhase::transcribing, 1.0);
        }
        // Comes after all progress calls, so a failing run has still reported each slice as
        // complete.
        if (failSlices) return failedFuture<QList<FileTranscriptionResult>>(std::make_exception_ptr(StateError("slices failed")));
        return readyFuture(sliceResults);
    }
    void look(const QString& path) {
        // Runs before the file is examined, and once for each file, so a slice job with three
        // sources calls it three times.
        if (onJob) onJob();
        Seen s;
        s.path = path;
        s.fileMode = modeOf(path);
        s.folderMode = modeOf(QFileInfo(path).absolutePath());
        const QByteArray bytes = readAll(path);
        // Assumes a plain 44-byte WAV header, with the channel count at offset 22 and 16-bit
        // samples after it. A file of 6444 bytes gives 3200 samples, counted over all channels.
        // Anything shorter than the header leaves both fields at 0.
        if (bytes.size() >= 44) {
            s.channels = qFromLittleEndian<quint16>(bytes.constData() + 22);
            s.samples = (bytes.size() - 44) / 2;
        }
        seen.append(s);
    }
    QList<FileTranscriptionResult> wholeResults;
    QList<FileTranscriptionResult> sliceResults;
    std::function<void()> onJob;
    int failWhole = -1;
    bool failSlices = false;
    int wholeCalls = 0;
    QList<Seen> seen;
};

class ScriptedDiarization : public DiarizationPort {
public:
    QFuture<QList<SpeakerSegment>> diarize(const QList<float>& samples, int) override {
        diarized = samples.size();
        return readyFuture(turns);
    }
    void release() override { ++releases; }
    QList<SpeakerSegment> turns;
    // Stays at -1 until diarize() is called, which keeps "not called" apart from "called with no
    // samples".
    qsizetype diarized = -1;
    int releases = 0;
};

// Leaves the microphone as it is and calls every frame echo.
class ScriptedEcho : public EchoCancellerPort {
public:
    AecResult cancelEcho(const QList<float>& far, const QList<float>& near, int) override {
        farSamples = far.size();
        AecResult r;
        r.cleaned = near;
        r.cancelledRatio = 0.25;
        // One score per frame, with the number of frames worked out from the microphone's length
        // and not from the far side's.
        r.frameScores = QList<float>(AecResult::frameCount(near.size()), 0.9f);
        return r;
    }
    void release() override { ++releases; }
    qsizetype farSamples = -1;
    int releases = 0;
};

// With the defaults the segment has no speakers and no echo score; an unset score is different
// from a score of 0.
inline MeetingTranscriptSegment seg(qint64 start, qint64 end, const QString& text, bool isMic, QList<int> speakers = {},
                             std::optional<double> echoScore = std::nullopt, bool suspect = false) {
    MeetingTranscriptSegment s;
    s.startMs = start;
    s.endMs = end;
    s.text = text;
    s.isMic = isMic;
    s.speakerIds = speakers;
    s.echoScore = echoScore;
    s.echoSuspect = suspect;
    return s;
}

}  // namespace varnel::test
