// The faster-whisper engine against a scripted stand-in server
// (fw_stub_server.py, standard-library Python) run in the server's place:
// the audio file and protocol tables, init and its failures, malformed and
// missing replies, a dead or deaf server, and the clean-up of the child and
// of the temporary audio.
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "platform/linux/LinuxNativeLoader.h"
#include "runtime/FfiLoader.h"
#include "stt/ExperimentalGate.h"
#include "stt/FasterWhisperAdapter.h"
#include "stt/FasterWhisperProcess.h"
#include "stt/SttEngineFactory.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace varnel;
using namespace std::chrono_literals;
using Micros = std::chrono::microseconds;

namespace {

// VARNEL_FW_STUB has to expand to a string literal, because QStringLiteral accepts nothing else.
// Fixture tests run a copy of this file placed in their own folder tree.
const QString kStub = QStringLiteral(VARNEL_FW_STUB);

// Signal 0 delivers nothing and just asks whether the pid exists. A zombie still exists, so true
// also means that the child was reaped. ESRCH is required because another error, such as EPERM,
// comes from a process that is there. The guard keeps 0 and negative numbers, which address
// process groups, away from kill; a pid of 0, meaning none was found, therefore gives false and
// fails the expectation.
bool processGone(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH; }

// All samples share one value. The default 0.25 is exact in binary, so a test can compare it after
// the trip through the file and JSON. At 160 samples a frame, 480 samples make 3 frames and 320
// make 2; a remainder below 160 is not counted.
AudioChunk chunk(Micros timestamp, int samples, float value = 0.25f) {
    AudioChunk c;
    c.samples = QList<float>(samples, value);
    c.frameCount = samples / 160;
    c.timestamp = timestamp;
    return c;
}

// Lets the event loop run until the condition holds (or fails after limitMs).
bool waitUntil(const std::function<bool()>& condition, int limitMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // limit. Events are processed between two tests instead of sleeping, since work that depends
    // on this thread's event loop would otherwise stand still.
    while (!condition()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Reduces the outcome to one string: empty for success, a marker for a future that did not finish
// in time, otherwise the text of the error. The argument is evaluated before the try block, so an
// init() that threw directly instead of failing its future would escape and fail the test.
QString failureOf(QFuture<void> future, int limitMs = 60000) {
    try {
        awaitFuture(future, limitMs);
    } catch (const AwaitTimeout&) {
        return QStringLiteral("<still running>");
    } catch (...) {
        // The error text is taken from the exception being handled, so this call has to stay
        // inside the handler. The timeout handler must come first, or a timeout would be reported
        // as an error of the adapter.
        return currentErrorText();
    }
    return QString();
}

// Gives a test its own installation tree, with the stub at the place where the adapter looks for
// the server. A test picks a mode, creates an adapter and runs init; it then judges the result
// from three sources: the finals received by signal, the adapter's log, and the records that the
// stub writes about its start and the requests it got.
class FasterWhisperStub : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.path();
        ASSERT_TRUE(QDir().mkpath(root_ + "/app/bin"));
        ASSERT_TRUE(QDir().mkpath(root_ + "/app/experimental/faster_whisper_server"));
        // QFile::copy neither creates folders nor overwrites a file, so the target folder has to
        // be made first.
        ASSERT_TRUE(QFile::copy(kStub, script()));
        // The model folder stays empty: these tests need it to exist, not to hold a model.
        ASSERT_TRUE(QDir().mkpath(model()));
        env_.set("FASTER_WHISPER_PYTHON", QStringLiteral("/usr/bin/python3"));
        env_.set("FW_STUB_RECORD", root_ + "/record.jsonl");
        mode("ok");
        logger_ = FileLogger::openPath(root_ + "/debug.log");
    }

    // A child gets its environment when it starts, so the mode must be set before init(). Changing
    // it later does not reach a server that is already running.
    void mode(const char* m) { env_.set("FW_STUB_MODE", QString::fromLatin1(m)); }
    QString script() const { return root_ + "/app/experimental/faster_whisper_server/server.py"; }
    QString model() const { return root_ + "/model"; }

    // No file named varnel is created in app/bin; the path just serves as the starting point for
    // finding the script. With open set to false the gate is closed and init is refused.
    std::unique_ptr<FasterWhisperAdapter> adapter(FasterWhisperAdapter::Limits limits = {}, bool open = true) {
        auto a = std::make_unique<FasterWhisperAdapter>(std::make_shared<ExperimentalGate>(logger_, open), logger_,
                                                        FasterWhisperAdapter::Options{limits, root_ + "/app/bin/varnel", {}});
        // The connection captures the fixture and lasts as long as the adapter. The adapter must
        // therefore not outlive the test body, which holds it in a local variable.
        QObject::connect(a.get(), &SttEngine::finalResults, [this](const FinalResult& r) { finals_ << r; });
        return a;
    }
    // Passing std::nullopt leaves the language unset, which is a different case from the default
    // "en".
    EngineConfig config(std::optional<QString> language = QStringLiteral("en")) const {
        EngineConfig c;
        c.modelPath = model();
        c.language = language;
        return c;
    }

    QString log() const {
        // Flushing first brings lines the logger still holds into the file, so a check made right
        // after an event can see them.
        logger_->flush();
        return test::readTextFile(root_ + "/debug.log");
    }
    // Searches the whole log of the test so far, not just the lines since the last step. A text
    // that an earlier step already wrote will match again.
    bool logged(const QString& text) const { return log().contains(text); }

    // The stub's records, optionally only those of one event.
    std::vector<Json> records(const char* event = nullptr) const {
        std::vector<Json> out;
        // The file holds one JSON object per line. Empty parts are skipped because the piece after
        // the last newline would make Json::parse throw. A missing file is expected to read as
        // empty text, which gives no records.
        for (const QString& line : test::readTextFile(root_ + "/record.jsonl").split('\n', Qt::SkipEmptyParts)) {
            Json j = Json::parse(line.toStdString());
            // A null event lets all records through. Json compares its value with the characters
            // of event here, not with the pointer.
            if (!event || j["event"] == event) out.push_back(j);
        }
        return out;
    }
    // Keeps the order of the file, so at(0) is the oldest request of that method. The tests use
    // at() because it throws when there is none, which fails the test instead of reading past the
    // end.
    std::vector<Json> requests(const std::string& method) const {
        std::vector<Json> out;
        for (const Json& r : records("request")) {
            if (r["request"]["method"] == method) out.push_back(r);
        }
        return out;
    }
    // Takes the last start on record, and 0 if there is none, a value processGone() answers with
    // false.
    qint64 stubPid() const {
        auto starts = records("start");
        return starts.empty() ? 0 : starts.back()["pid"].get<qint64>();
    }
    // The server process the adapter started, from its own log line: known
    // also when the process was killed before the stub got to record itself.
    qint64 spawnedPid() const {
        static const QRegularExpression spawned(QStringLiteral("spawned pid=(\\d+)"));
        // match() stops at the first hit, so this is the first server in the log, whereas
        // stubPid() gives the last. The two agree as long as a test starts a single server.
        const QRegularExpressionMatch m = spawned.match(log());
        return m.hasMatch() ? m.captured(1).toLongLong() : 0;
    }

    // One segment of n samples from the given timestamp, in 480-sample chunks.
    static void push(FasterWhisperAdapter& a, Micros from, int n) {
        // Timestamps follow from the sample index at 16 kHz: i = 480 is 30000 microseconds after
        // from. The index is widened to 64 bits first, as i * 1000000 would overflow an int from i
        // = 2148 on. For n = 8000 this makes 17 chunks, the last one starting at 480 ms with the
        // remaining 320 samples.
        for (int i = 0; i < n; i += 480) a.pushAudio(chunk(from + Micros(qint64(i) * 1000000 / 16000), std::min(480, n - i)));
    }

    // Declared first and so destroyed last: the fixture's logger reference and environment guard
    // go before the folder that holds the log and the stub is deleted.
    QTemporaryDir tmp_;
    QString root_;
    test::EnvGuard env_;
    std::shared_ptr<FileLogger> logger_;
    QList<FinalResult> finals_;
};

// ---- tables ----

TEST(FasterWhisperTables, TheFloatWavFileHasTheFixedHeaderAndTheSamplesAsStored) {
    std::vector<float> samples(160000);
    // A ramp from -1.0 to 0.99 that repeats after 200 samples, so swapped, shifted or rescaled
    // samples would show in the byte comparison.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 200) / 100.0f - 1.0f;
    const QByteArray wav = FasterWhisperAdapter::floatWavBytes(samples);
    // 160000 samples of 4 bytes are 640000, plus a header of 44.
    ASSERT_EQ(wav.size(), 640044);
    auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
    EXPECT_EQ(wav.mid(0, 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 640044 - 8 = 640036.
    EXPECT_EQ(u32(4), 640036u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    // Format 3 is IEEE float in WAV files; with 1, integer PCM, a reader would misread the same
    // bytes.
    EXPECT_EQ(u16(20), 3u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 16000u);
    // Bytes per second: 16000 samples of 4 bytes on one channel.
    EXPECT_EQ(u32(28), 64000u);
    EXPECT_EQ(u16(32), 4u);
    EXPECT_EQ(u16(34), 32u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(u32(40), 640000u);
    // Compares with the floats as they lie in memory, which holds on a little-endian machine, WAV
    // being little-endian.
    EXPECT_EQ(std::memcmp(wav.constData() + 44, samples.data(), samples.size() * 4), 0);

    // No samples still give a complete header, with a RIFF size of 36 and nothing after it.
    const QByteArray empty = FasterWhisperAdapter::floatWavBytes({});
    EXPECT_EQ(empty.size(), 44);
    EXPECT_EQ(qFromLittleEndian<quint32>(empty.constData() + 4), 36u);
}

TEST(FasterWhisperTables, ConfidenceIsOnePlusTheMeanLogProbabilityWithinZeroAndOne) {
    struct Case {
        const char* reply;
        double confidence;
    } cases[] = {
        {R"({})", 0},
        {R"({"segments": []})", 0},
        {R"({"segments": {"avg_logprob": -0.1}})", 0},
        {R"({"segments": [{"text": "a"}, {"avg_logprob": "-0.1"}, 5, null]})", 0},
        {R"({"segments": [{"avg_logprob": -0.25}]})", 0.75},
        {R"({"segments": [{"avg_logprob": -0.2}, {"avg_logprob": -0.4}, {"text": "no number"}]})", 0.7},
        {R"({"segments": [{"avg_logprob": -1.5}, {"avg_logprob": -2}]})", 0},
        {R"({"segments": [{"avg_logprob": 0.3}]})", 1},
        {R"([1, 2])", 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(FasterWhisperAdapter::confidenceOf(Json::parse(c.reply)), c.confidence, 1e-9) << c.reply;
    }
}

// At 16 kHz, half a second and 10 s of audio would give 1.5 s and 30 s, both raised to 60 s. 30 s
// gives 90 s, inside the bounds; 200 s lands exactly on the upper bound, and 250 s would give 750
// s and is cut to 600 s.
TEST(FasterWhisperTables, TheTranscriptionLimitIsThreeTimesTheAudioWithinOneAndTenMinutes) {
    struct Case {
        std::ptrdiff_t samples;
        int limitMs;
    } cases[] = {{16000 / 2, 60000}, {160000, 60000}, {16000 * 30, 90000}, {16000 * 200, 600000}, {16000 * 250, 600000}};
    for (const Case& c : cases) EXPECT_EQ(FasterWhisperAdapter::transcribeLimitMs(c.samples), c.limitMs) << c.samples;
    FasterWhisperAdapter::Limits tight;
    tight.transcribeMinMs = 100;
    tight.transcribeMaxMs = 200;
    // 10 s of audio asks for 30000 ms, so the lowered maximum decides.
    EXPECT_EQ(FasterWhisperAdapter::transcribeLimitMs(160000, tight), 200);
}

// One counter serves all methods, so the number alone already tells two requests of an adapter
// apart. The full run below relies on the same sequence: init-0, transcribe-1, shutdown-2.
TEST(FasterWhisperTables, RequestIdsCountUpAcrossMethods) {
    FasterWhisperAdapter a(std::make_shared<ExperimentalGate>(nullptr, true));
    EXPECT_EQ(a.nextRequestId(QStringLiteral("init")), QStringLiteral("init-0"));
    EXPECT_EQ(a.nextRequestId(QStringLiteral("transcribe")), QStringLiteral("transcribe-1"));
}

// The file name and the bin folder are dropped from the program path, and the rest is the base for
// the script. This is path arithmetic: nothing has to exist under /opt/varnel.
TEST(FasterWhisperTables, TheServerScriptIsFoundTwoLevelsAboveTheProgramFile) {
    FasterWhisperAdapter a(std::make_shared<ExperimentalGate>(nullptr, true), nullptr,
                           {{}, QStringLiteral("/opt/varnel/bin/varnel"), {}});
    EXPECT_EQ(a.serverScriptPath(), QStringLiteral("/opt/varnel/experimental/faster_whisper_server/server.py"));
}

TEST(FasterWhisperTables, AnEmptyFinalAfterDisposePublishesNothing) {
    FasterWhisperAdapter a(std::make_shared<ExperimentalGate>(nullptr, true));
    QList<FinalResult> finals;
    QObject::connect(&a, &SttEngine::finalResults, [&](const FinalResult& r) { finals << r; });
    a.emitEmptyFinal(QStringLiteral("before"), 1s, 1.2345);
    ASSERT_EQ(finals.size(), 1);
    EXPECT_EQ(finals[0].text, QString());
    EXPECT_EQ(finals[0].confidence, 0);
    EXPECT_EQ(finals[0].start, Micros(1000000));
    // The length is rounded to whole milliseconds before it is added: 1.2345 s is 1234.5 ms and
    // becomes 1235 ms, not 1234500 microseconds.
    EXPECT_EQ(finals[0].end, Micros(1000000 + 1235000));
    EXPECT_EQ(finals[0].processingTime, Micros(0));
    EXPECT_EQ(finals[0].decodeType, SttDecodeType::whisper);
    // The connection is still in place after this, so the unchanged count shows that the adapter
    // itself holds results back once disposed.
    awaitFuture(a.dispose());
    a.emitEmptyFinal(QStringLiteral("after"), 1s, 1.0);
    EXPECT_EQ(finals.size(), 1);
}

TEST(FasterWhisperTables, ProcessAccessorsNeedAStartedChild) {
    FasterWhisperProcess p;
    // Wrapping the calls in functions lets one try block check all three for the same error and
    // message.
    for (const std::function<void()>& call : std::vector<std::function<void()>>{
             [&] { p.pid(); }, [&] { p.exitCode(); }, [&] { p.writeLine("{}"); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("stdio is not connected"));
        }
    }
    p.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(waitUntil([&] { return p.hasExited(); }));
    // The exit code stays readable after the child has ended, while writing to it is refused just
    // as it was before the start.
    EXPECT_EQ(awaitFuture(p.exitCode()), 0);
    EXPECT_THROW(p.writeLine("{}"), StateError);
}

// ---- the protocol with a well-behaved server ----

TEST_F(FasterWhisperStub, ASegmentBecomesOneWavRequestAndOneFinal) {
    auto a = adapter();
    awaitFuture(a->init(config()), 60000);
    EXPECT_TRUE(a->isInitialized());
    const qint64 pid = stubPid();
    ASSERT_GT(pid, 0);
    // The pid the stub reports for itself equals the one the adapter holds, so the interpreter is
    // the direct child, with no shell between them that would take the signals instead.
    EXPECT_EQ(a->serverPid(), pid);
    // This line logs the device that was asked for; the "init ok" line below logs the one named in
    // the server's reply. They differ here, cuda against cpu, so mixing up the two would be
    // noticed.
    EXPECT_TRUE(logged("init python=/usr/bin/python3 server=" + script() + " model=" + model() +
                       " device=cuda compute=int8"));
    EXPECT_TRUE(logged("spawned pid=" + QString::number(pid)));
    EXPECT_TRUE(logged("banner: pid=" + QString::number(pid) + " version=1"));
    EXPECT_TRUE(logged("init ok: load_ms=12 vram=0MB device=cpu"));
    const Json start = records("start").front();
    EXPECT_EQ(start["argv"], Json::array({script().toStdString(), "--log-level=info"}));

    a->startStream();
    push(*a, 5s, 8000);  // 0.5 s from 5 s on
    // The future finishes after the final has been published, so finals_ can be read at once.
    awaitFuture(a->endSegment(), 60000);
    ASSERT_EQ(finals_.size(), 1);
    EXPECT_EQ(finals_[0].text, QStringLiteral("stub words"));
    EXPECT_DOUBLE_EQ(finals_[0].confidence, 0.75);
    EXPECT_EQ(finals_[0].start, Micros(5000000));
    // 8000 samples at 16 kHz last 0.5 s, so the segment ends at 5.5 s.
    EXPECT_EQ(finals_[0].end, Micros(5500000));
    EXPECT_EQ(finals_[0].processingTime, Micros(42000));
    EXPECT_EQ(finals_[0].decodeType, SttDecodeType::whisper);

    const Json init = requests("init").at(0)["request"];
    EXPECT_EQ(init["id"], "init-0");
    Json expectedInit = Json::parse(R"({"protocol_version": "1", "device": "cuda", "compute_type": "int8", "language": "en"})");
    expectedInit["model_path"] = model().toStdString();
    EXPECT_EQ(init["params"], expectedInit);
    // The record carries the request and also what the stub saw of the audio file at that moment.
    // The file is gone by the time the test could open it, so its modes and header have to come
    // from here.
    const Json t = requests("transcribe").at(0);
    EXPECT_EQ(t["request"]["id"], "transcribe-1");
    Json params = t["request"]["params"];
    const std::string path = params["audio_path"].get<std::string>();
    // The path differs from run to run, so it is taken out and checked separately. The rest is
    // compared as a whole, which makes an additional parameter fail as well as a missing one.
    params.erase("audio_path");
    EXPECT_EQ(params, Json::parse(R"({"language": "en", "temperature": 0.0, "beam_size": 5, "best_of": 5,
                                      "vad_filter": false, "word_timestamps": false})"));
    const Json& audio = t["audio"];
    // Folder and file are open to their owner alone, because recorded speech lies in a temporary
    // directory that other users may share.
    EXPECT_EQ(audio["dir_mode"], "0o700");
    EXPECT_EQ(audio["file_mode"], "0o600");
    EXPECT_EQ(audio["file_name"], "chunk.wav");
    EXPECT_TRUE(QString::fromStdString(audio["dir_name"].get<std::string>()).startsWith("fw-"));
    EXPECT_TRUE(QString::fromStdString(path).startsWith(QDir::tempPath() + "/fw-"));
    EXPECT_EQ(audio["format"], 3);
    // The same rule as in the table test: 32000 bytes of samples plus 36.
    EXPECT_EQ(audio["riff_size"], 8000 * 4 + 36);
    EXPECT_EQ(audio["data_size"], 8000 * 4);
    EXPECT_EQ(audio["samples"], 8000);
    EXPECT_DOUBLE_EQ(audio["first"].get<double>(), 0.25);
    // The server is done with it: file and folder are gone.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(QString::fromStdString(path)).path()));
    EXPECT_EQ(a->bufferedSamples(), 0);

    awaitFuture(a->dispose(), 60000);
    EXPECT_EQ(requests("shutdown").at(0)["request"]["id"], "shutdown-2");
    EXPECT_TRUE(logged("] disposed"));
    EXPECT_TRUE(processGone(pid));
    EXPECT_FALSE(a->serverPid());
}

TEST_F(FasterWhisperStub, WithoutAConfiguredLanguageNoneIsSent) {
    auto a = adapter();
    awaitFuture(a->init(config(std::nullopt)), 60000);
    a->startStream();
    push(*a, 0s, 480);
    awaitFuture(a->endSegment(), 60000);
    // The key must be absent, not null or empty, hence contains() and not a comparison of values.
    EXPECT_FALSE(requests("init").at(0)["request"]["params"].contains("language"));
    EXPECT_FALSE(requests("transcribe").at(0)["request"]["params"].contains("language"));
    awaitFuture(a->dispose(), 60000);
}

TEST_F(FasterWhisperStub, TheBeamSizeTuningChoosesBeamSearchOrTheGreedyDecode) {
    struct Case {
        QVariant beam;  // invalid: not set
        int beamSize;
        int bestOf;
    };
    // Unset and 0 both fall back to 5 and 5. A beam of 1 means greedy decoding and lowers best_of
    // to 1 as well, while 3 changes the beam alone and leaves best_of at 5.
    const QList<Case> cases = {{QVariant(), 5, 5}, {1, 1, 1}, {3, 3, 5}, {0, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beam.toString().toStdString());
        // The record file is shared by all rounds; without removing it, at(0) below would return
        // the request of the first case again.
        QFile::remove(root_ + "/record.jsonl");
        auto a = adapter();
        EngineConfig cfg = config();
        if (c.beam.isValid()) cfg.tuning = {{QStringLiteral("beam_size"), c.beam}};
        awaitFuture(a->init(cfg), 60000);
        a->startStream();
        push(*a, 0s, 480);
        awaitFuture(a->endSegment(), 60000);
        const Json params = requests("transcribe").at(0)["request"]["params"];
        EXPECT_EQ(params["beam_size"], c.beamSize);
        EXPECT_EQ(params["best_of"], c.bestOf);
        awaitFuture(a->dispose(), 60000);
    }
}

TEST_F(FasterWhisperStub, SegmentTimesFollowTheChunksAndCancelDropsTheBuffer) {
    auto a = adapter();
    awaitFuture(a->init(config()), 60000);
    a->startStream();
    push(*a, 1s, 4800);
    // Cancelling discards the 4800 samples without a request or a final, but the stream stays
    // usable: the next push needs no new startStream().
    awaitFuture(a->cancelStream());
    EXPECT_EQ(a->bufferedSamples(), 0);
    EXPECT_TRUE(finals_.isEmpty());
    push(*a, 7s, 1600);
    awaitFuture(a->endSegment(), 60000);
    ASSERT_EQ(finals_.size(), 1);
    // The start comes from the first chunk after the cancel, not from the dropped audio at 1 s.
    // 1600 samples add 0.1 s.
    EXPECT_EQ(finals_[0].start, Micros(7000000));
    EXPECT_EQ(finals_[0].end, Micros(7100000));
    // Nothing buffered: no request, no final.
    awaitFuture(a->endSegment());
    awaitFuture(a->endStream());
    EXPECT_EQ(finals_.size(), 1);
    EXPECT_TRUE(logged("endSegment with empty buffer — skipping"));
    // endStream sends what is left.
    push(*a, 9s, 480);
    awaitFuture(a->endStream(), 60000);
    ASSERT_EQ(finals_.size(), 2);
    EXPECT_TRUE(logged("endStream flushing residual buffer"));
    // Two requests for five attempts: the cancelled segment and the two calls with an empty buffer
    // sent none.
    EXPECT_EQ(requests("transcribe").size(), 2u);
    awaitFuture(a->dispose(), 60000);
}

// ---- init failures ----

TEST_F(FasterWhisperStub, InitFailuresSayWhatIsMissingAndStartNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool open;
        // A function and not a string, since two of the messages contain paths that are known only
        // while the fixture runs.
        std::function<QString()> expected;
    } cases[] = {
        {"gate closed", [] {}, false,
         [] {
             return QStringLiteral("FasterWhisperAdapter отключён: EXPERIMENTAL_RUNTIMES=false. Пересоберите с "
                                   "-DVARNEL_EXPERIMENTAL_RUNTIMES=ON.");
         }},
        {"model folder missing", [this] { QDir(model()).removeRecursively(); }, true,
         [this] {
             return "CT2 model directory не найден: " + model() +
                    ". Модели CTranslate2 (tiny.en и base) ставит scripts/setup: фрагмент scripts/setup.d/whisper-models.sh "
                    "кладёт их в .deps/whisper-models/ct2-tiny.en и ct2-base.";
         }},
        {"script missing", [this] { QFile::remove(script()); }, true,
         [this] {
             return "Python server скрипт не найден: " + script() +
                    ". Проверьте, что experimental/faster_whisper_server/server.py присутствует в сборке.";
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what the previous case removed, so a case fails for its own reason alone. The
        // script is copied only if missing because QFile::copy fails on an existing target.
        ASSERT_TRUE(QDir().mkpath(model()));
        if (!QFileInfo::exists(script())) {
            ASSERT_TRUE(QFile::copy(kStub, script()));
        }
        c.arrange();
        auto a = adapter({}, c.open);
        const QString failure = failureOf(a->init(config()));
        EXPECT_EQ(failure, c.expected());
        // Every script a message sends the user to is one this checkout has.
        static const QRegularExpression named(QStringLiteral("scripts/[A-Za-z0-9_./-]*[A-Za-z0-9_]"));
        for (auto it = named.globalMatch(failure); it.hasNext();) {
            const QString path = it.next().captured();
            EXPECT_TRUE(QFileInfo::exists(test::sourceDir() + QLatin1Char('/') + path)) << path.toStdString();
        }
        EXPECT_FALSE(a->isInitialized());
        awaitFuture(a->dispose());
    }
    // Checked once after the loop, since the record file collects the starts of all cases.
    EXPECT_TRUE(records("start").empty());
}

TEST_F(FasterWhisperStub, AnInterpreterThatDoesNotStartFailsInit) {
    const QString python = root_ + "/no/python3";
    env_.set("FASTER_WHISPER_PYTHON", python);
    auto a = adapter();
    const QString error = failureOf(a->init(config()));
    // The text between this beginning and the ending below is the system's own reason, which
    // varies, so it is not compared.
    EXPECT_TRUE(error.startsWith("Не удалось запустить Python (" + python + "): ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(". Убедитесь, что Python и venv с faster-whisper установлены. См. "
                               "experimental/faster_whisper_server/README.md."))
        << error.toStdString();
    EXPECT_FALSE(a->isInitialized());
    EXPECT_FALSE(a->serverPid());
    // A later init may try again.
    env_.set("FASTER_WHISPER_PYTHON", QStringLiteral("/usr/bin/python3"));
    awaitFuture(a->init(config()), 60000);
    EXPECT_TRUE(a->isInitialized());
    awaitFuture(a->dispose(), 60000);
}

TEST_F(FasterWhisperStub, ASecondInitIsIgnoredAndAConcurrentOneRefused) {
    auto a = adapter();
    // Not awaited yet, so this init is still under way when the next call comes. That call must be
    // refused through its future and must not disturb the first.
    QFuture<void> first = a->init(config());
    EXPECT_EQ(failureOf(a->init(config())),
              QStringLiteral("FasterWhisperAdapter init уже выполняется (concurrent call). Дождитесь завершения "
                             "первого init() перед повторным вызовом."));
    awaitFuture(first, 60000);
    EXPECT_TRUE(a->isInitialized());
    // Once init has succeeded, another call succeeds too and does nothing: the log notes it, and
    // the record shows a single start.
    EXPECT_EQ(failureOf(a->init(config())), QString());
    EXPECT_TRUE(logged("init called twice — ignoring"));
    EXPECT_EQ(records("start").size(), 1u);
    awaitFuture(a->dispose(), 60000);
}

// ---- a misbehaving server ----

TEST_F(FasterWhisperStub, AServerWithoutABannerFailsInitAndIsKilled) {
    mode("no-banner");
    FasterWhisperAdapter::Limits limits;
    // Keeps the test short; the stub stays alive without a banner, so this bound is what ends the
    // wait.
    limits.bannerMs = 300;
    auto a = adapter(limits);
    EXPECT_EQ(failureOf(a->init(config())),
              QStringLiteral("Python server не отправил banner за 30с. Проверьте, что faster-whisper установлен (см. "
                             "experimental/faster_whisper_server/README.md)."));
    EXPECT_TRUE(logged("kill subprocess (banner timeout)"));
    EXPECT_FALSE(a->isInitialized());
    EXPECT_FALSE(a->serverPid());
    // A bound this short may end the server before the stub records its
    // start (a busy machine): the adapter's own line names the process.
    const qint64 pid = spawnedPid();
    ASSERT_GT(pid, 0) << log().toStdString();
    EXPECT_TRUE(processGone(pid));
}

TEST_F(FasterWhisperStub, MalformedLinesAreLoggedAndSkipped) {
    mode("noisy");
    auto a = adapter();
    // Success here already shows that the noise did not keep the adapter from finding the banner
    // and the init reply.
    awaitFuture(a->init(config()), 60000);
    a->startStream();
    push(*a, 0s, 480);
    awaitFuture(a->endSegment(), 60000);
    ASSERT_EQ(finals_.size(), 1);  // the reply to an id nobody asked for is ignored
    EXPECT_EQ(finals_[0].text, QStringLiteral("stub words"));
    const QString text = log();
    EXPECT_TRUE(text.contains("invalid JSON from server: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("; line={not json at all\n"));
    EXPECT_TRUE(text.contains("; line={broken\n"));
    // Long lines are cut at 160 characters.
    EXPECT_TRUE(text.contains("; line={" + QString(159, 'x') + "\n"));
    // The opening brace counts towards the 160 characters, so 159 of the x remain and a run of 160
    // must not appear.
    EXPECT_FALSE(text.contains(QString(160, 'x')));
    // A line that is not UTF-8 is a stream error; reading goes on.
    EXPECT_TRUE(text.contains("stdout stream error: malformed UTF-8 in a line of "));
    // Lines that do not start with "{" are not JSON objects and are dropped silently.
    EXPECT_FALSE(text.contains("line=[1, 2, 3]"));
    EXPECT_FALSE(text.contains("garbage before the banner"));
    awaitFuture(a->dispose(), 60000);
}

TEST_F(FasterWhisperStub, AnErrorReplyGivesAnEmptyFinalAndTheServerStays) {
    mode("error");
    auto a = adapter();
    awaitFuture(a->init(config()), 60000);
    a->startStream();
    push(*a, 2s, 1600);
    awaitFuture(a->endSegment(), 60000);
    // A failed segment still gets its final, with no text and a confidence of 0 but with the true
    // times, so a listener waiting for one result per segment is not left hanging.
    ASSERT_EQ(finals_.size(), 1);
    EXPECT_EQ(finals_[0].text, QString());
    EXPECT_EQ(finals_[0].confidence, 0);
    EXPECT_EQ(finals_[0].start, Micros(2000000));
    EXPECT_EQ(finals_[0].end, Micros(2100000));
    EXPECT_TRUE(logged("transcribe FAILED: server error E_STUB: scripted failure"));
    EXPECT_TRUE(logged("emitted empty FinalResult (transcribe failed: server error E_STUB: scripted failure)"));
    // An error reply shows that the server is alive and answering, so unlike after a timeout it is
    // kept, and the next segment reaches it.
    EXPECT_TRUE(a->isInitialized());
    push(*a, 3s, 480);
    awaitFuture(a->endSegment(), 60000);
    EXPECT_EQ(finals_.size(), 2);
    EXPECT_EQ(requests("transcribe").size(), 2u);
    awaitFuture(a->dispose(), 60000);
}

TEST_F(FasterWhisperStub, NoReplyTimesOutKillsTheServerAndCleansUp) {
    mode("silent");
    FasterWhisperAdapter::Limits limits;
    // Equal bounds fix the limit at 400 ms whatever the length of the audio; 0.2 s would otherwise
    // ask for 600 ms.
    limits.transcribeMinMs = limits.transcribeMaxMs = 400;
    auto a = adapter(limits);
    awaitFuture(a->init(config()), 60000);
    const qint64 pid = stubPid();
    a->startStream();
    push(*a, 4s, 3200);
    awaitFuture(a->endSegment(), 60000);
    ASSERT_EQ(finals_.size(), 1);
    EXPECT_EQ(finals_[0].text, QString());
    EXPECT_EQ(finals_[0].start, Micros(4000000));
    EXPECT_EQ(finals_[0].end, Micros(4200000));
    EXPECT_TRUE(logged("transcribe TIMEOUT audio=0.20s"));
    EXPECT_TRUE(logged("emitted empty FinalResult (transcribe timeout)"));
    EXPECT_TRUE(logged("kill subprocess (transcribe timeout)"));
    EXPECT_FALSE(a->isInitialized());
    EXPECT_TRUE(processGone(pid));
    // The stub noted the path when the request arrived, which proves that the file existed then.
    // The clean-up has to happen on the timeout path as well as after a reply.
    const QString path = QString::fromStdString(requests("transcribe").at(0)["audio"]["path"].get<std::string>());
    EXPECT_EQ(requests("transcribe").at(0)["audio"]["dir_mode"], "0o700");
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path()));

    // The adapter is no longer ready: audio is ignored and segments skipped.
    push(*a, 5s, 480);
    awaitFuture(a->endSegment());
    EXPECT_TRUE(logged("endSegment while not ready — skipping"));
    EXPECT_EQ(finals_.size(), 1);
    awaitFuture(a->dispose(), 60000);
}

TEST_F(FasterWhisperStub, AServerThatDiesFailsTheRequestAtOnce) {
    mode("crash");
    auto a = adapter();  // the product's limits: a wait for the reply would take a minute
    awaitFuture(a->init(config()), 60000);
    const qint64 pid = stubPid();
    a->startStream();
    push(*a, 0s, 1600);
    // This wait of 30 s is shorter than the smallest default transcription limit of 60 s, so the
    // test passes only if the exit itself fails the request.
    awaitFuture(a->endSegment(), 30000);
    ASSERT_EQ(finals_.size(), 1);
    EXPECT_EQ(finals_[0].text, QString());
    EXPECT_TRUE(logged("server exited (code=3)"));
    EXPECT_TRUE(logged("emitted empty FinalResult (transcribe failed: server exited (code=3))"));
    EXPECT_FALSE(a->isInitialized());
    EXPECT_TRUE(processGone(pid));
    push(*a, 1s, 480);
    awaitFuture(a->endSegment());
    EXPECT_TRUE(logged("endSegment while not ready — skipping"));
    awaitFuture(a->dispose(), 30000);
    EXPECT_TRUE(logged("] disposed"));
}

TEST_F(FasterWhisperStub, AServerIgnoringShutdownAndSigtermIsKilled) {
    mode("stubborn");
    FasterWhisperAdapter::Limits limits;
    // Dispose goes up in steps: a shutdown request, closing the child's input, SIGTERM, then
    // SIGKILL. These bounds shorten the waits between them, about 0.9 s in all for a server that
    // heeds none.
    limits.shutdownReplyMs = 300;
    limits.exitAfterCloseMs = 300;
    limits.exitAfterTermMs = 300;
    auto a = adapter(limits);
    awaitFuture(a->init(config()), 60000);
    const qint64 pid = stubPid();
    awaitFuture(a->dispose(), 60000);
    EXPECT_TRUE(logged("SIGTERM (graceful shutdown timeout)"));
    EXPECT_TRUE(logged("SIGKILL (SIGTERM unheeded)"));
    EXPECT_TRUE(logged("] disposed"));
    EXPECT_TRUE(processGone(pid));
}

TEST_F(FasterWhisperStub, DisposeDoesNotWaitForTheShutdownReplyOfAServerThatExited) {
    mode("quit");
    FasterWhisperAdapter::Limits limits;
    // Ten minutes against the 60 s that dispose is given below: waiting for the reply would fail
    // the test, so the exit has to end that wait.
    limits.shutdownReplyMs = 600000;  // longer than the wait below
    auto a = adapter(limits);
    awaitFuture(a->init(config()), 60000);
    const qint64 pid = stubPid();
    awaitFuture(a->dispose(), 60000);
    EXPECT_EQ(requests("shutdown").size(), 1u);
    EXPECT_TRUE(logged("] disposed"));
    // The server left by itself, so no signal may be sent.
    EXPECT_FALSE(logged("SIGTERM"));
    EXPECT_TRUE(processGone(pid));
}

TEST_F(FasterWhisperStub, DisposeFailsTheRequestStillWaiting) {
    mode("silent");
    FasterWhisperAdapter::Limits limits;
    // The transcription limit keeps its default of at least a minute, so it is dispose that ends
    // the waiting segment, not a timeout.
    limits.shutdownReplyMs = 300;
    auto a = adapter(limits);
    awaitFuture(a->init(config()), 60000);
    const qint64 pid = stubPid();
    a->startStream();
    push(*a, 0s, 1600);
    QFuture<void> segment = a->endSegment();
    // Dispose must meet a request that is already with the server. Without this wait it could come
    // before the request was sent, and the test would cover another case.
    ASSERT_TRUE(waitUntil([&] { return !requests("transcribe").empty(); }));
    EXPECT_FALSE(segment.isFinished());
    awaitFuture(a->dispose(), 60000);
    EXPECT_TRUE(segment.isFinished());
    EXPECT_TRUE(logged("transcribe FAILED: adapter disposed"));
    // The order inside dispose matters: the waiting request fails first and publishes its empty
    // final, and only then are the results closed. The other way round this final would be lost.
    ASSERT_EQ(finals_.size(), 1);
    EXPECT_EQ(finals_[0].text, QString());
    EXPECT_TRUE(a->resultsAreClosed());
    EXPECT_TRUE(processGone(pid));
    const QString path = QString::fromStdString(requests("transcribe").at(0)["audio"]["path"].get<std::string>());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path()));
    // Later segments do nothing.
    push(*a, 1s, 480);
    awaitFuture(a->endSegment());
    EXPECT_EQ(finals_.size(), 1);
}

TEST_F(FasterWhisperStub, StandardErrorLinesReachTheLogButEmptyOnesDoNot) {
    mode("chatty");
    auto a = adapter();
    awaitFuture(a->init(config()), 60000);
    awaitFuture(a->dispose(), 60000);
    const QString text = log();
    EXPECT_TRUE(text.contains("[py-stderr] hello from the stub\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("[py-stderr] second line\n"));
    // An empty line from the server would show as a log line that ends right after the tag, so all
    // lines are searched for that ending.
    for (const QString& line : text.split('\n')) {
        EXPECT_FALSE(line.trimmed().endsWith("[py-stderr]")) << line.toStdString();
    }
}

// ---- where the server comes from ----

TEST_F(FasterWhisperStub, AServerScriptInTheWorkingFolderIsNeverRun) {
    const QString cwd = root_ + "/cwd";
    const QString marker = root_ + "/marker";
    // A decoy at the same relative path as the real script. If it were run, it would create the
    // marker file, whatever else happened.
    ASSERT_TRUE(test::writeFile(cwd + "/experimental/faster_whisper_server/server.py",
                                ("open(" + QString("'%1'").arg(marker) + ", 'w').write('ran')\n").toUtf8()));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    auto a = adapter();
    const QString error = failureOf(a->init(config()));
    // The working folder belongs to the whole process, so it is restored before the first check
    // that could leave the test early and let later tests run in a folder that is about to be
    // deleted.
    QDir::setCurrent(before);
    EXPECT_EQ(error, QString());
    ASSERT_EQ(records("start").size(), 1u);
    EXPECT_EQ(records("start")[0]["argv"][0], script().toStdString());
    EXPECT_EQ(records("start")[0]["cwd"], cwd.toStdString());  // the working folder is inherited
    awaitFuture(a->dispose(), 60000);
    // Looked at after dispose, when the server has ended and can no longer create the marker.
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// Our server under an interpreter without faster-whisper exits at once: init
// fails on that exit, not after the banner wait.
TEST_F(FasterWhisperStub, OurServerWithoutFasterWhisperFailsInitAsItExits) {
    // A precondition of the test: the import has to fail in the same interpreter that SetUp chose,
    // since with the package present the server would not exit in the way expected here.
    ASSERT_NE(std::system("/usr/bin/python3 -c 'import faster_whisper' 2>/dev/null"), 0)
        << "this test needs a python3 without faster-whisper";
    FasterWhisperAdapter::Limits limits;
    limits.bannerMs = 600000;  // longer than the wait below
    // Built by hand because adapter() points at the stub. Starting from the program path in the
    // build folder, the adapter finds the real server script there.
    auto a = std::make_unique<FasterWhisperAdapter>(
        std::make_shared<ExperimentalGate>(logger_, true), logger_,
        FasterWhisperAdapter::Options{limits, test::buildDir() + "/bin/varnel", {}});
    // failureOf() waits 60 s, far less than the banner bound of ten minutes, so the message can
    // only come from noticing the exit.
    EXPECT_EQ(failureOf(a->init(config())),
              QStringLiteral("Python server завершился до banner (code=1). Проверьте, что faster-whisper установлен "
                             "(см. experimental/faster_whisper_server/README.md)."));
    EXPECT_TRUE(logged("[py-stderr] ERROR fw-server: faster-whisper cannot be imported: ModuleNotFoundError"));
    EXPECT_FALSE(a->serverPid());
}

TEST(FasterWhisperFactory, TheFactoryBuildsTheAdapterOnlyThroughAnOpenGate) {
    test::UserDirsSandbox sandbox;
    auto loader = std::make_shared<FfiLoader>(std::make_shared<LinuxNativeLoader>(),
                                              RuntimePathResolver(sandbox.path(QStringLiteral("runtime")),
                                                                  test::buildDir() + QStringLiteral("/assets/")));
    SttEngineFactory closed(loader);
    // With default options the gate is closed, and the factory answers with a null pointer instead
    // of throwing, so callers have to check for it.
    EXPECT_EQ(closed.instanceFor(SttEngineType::experimentalFasterWhisper), nullptr);
    SttEngineFactory::Options options;
    options.gate = std::make_shared<ExperimentalGate>(nullptr, true);
    SttEngineFactory open(loader, options);
    auto engine = open.instanceFor(SttEngineType::experimentalFasterWhisper);
    // A borrowed pointer, valid while engine holds the object. The cast also gives null for a null
    // engine, so the assertion below covers both a missing engine and one of another type.
    auto* fw = dynamic_cast<FasterWhisperAdapter*>(engine.get());
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(engine->engineType(), SttEngineType::experimentalFasterWhisper);
    // Building the engine does not start it; that takes a separate init().
    EXPECT_FALSE(fw->isInitialized());
}

}  // namespace
