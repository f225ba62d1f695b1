// The faster-whisper engine on our server (the staged
// build/experimental/faster_whisper_server/server.py) under the set-up's
// faster-whisper venv with the CTranslate2 tiny.en model: espeak-ng
// English and jfk.wav in 30 ms chunks. The time limits are raised far above
// the product's, since a loaded machine decodes many times slower than
// real time; the defaults are checked by the stand-in server's tests.
#include "HeronTestAudio.h"
#include "audio/AudioChunk.h"
#include "benchmark/TranscriptMetrics.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "stt/ExperimentalGate.h"
#include "stt/FasterWhisperAdapter.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

using namespace varnel;
using Micros = std::chrono::microseconds;

namespace {

// Each test gets its own adapter and server process: the fixture builds and initialises it,
// collects finals into finals_ through a signal connected before init, and disposes of it
// afterwards. A test turns 16 kHz samples into timestamped chunks, pushes them, then waits on the
// future of endSegment or endStream, by which time the final must have arrived. Text is judged by
// word error rate, timing against the chunk stamps, and start-up details through the debug log.
const char* const kEnglish = "The weather is warm and sunny today, so we will walk to the park after lunch.";
// Fifteen minutes, used both for the adapter's own limits and for the waits on its futures, so
// neither gives up before the other on a slow machine.
constexpr int kLongWaitMs = 900000;

// Cuts at 480 samples, 30 ms at 16 kHz. The last chunk keeps whatever remains, and empty input
// gives no chunks, hence no final flag either.
QList<AudioChunk> chunks(const std::vector<float>& pcm, Micros from) {
    QList<AudioChunk> out;
    for (std::size_t i = 0; i < pcm.size(); i += 480) {
        AudioChunk c;
        const std::size_t n = std::min<std::size_t>(480, pcm.size() - i);
        c.samples = QList<float>(pcm.begin() + std::ptrdiff_t(i), pcm.begin() + std::ptrdiff_t(i + n));
        // Counts whole 10 ms frames only: a tail of 100 samples has a frameCount of 0 although its
        // samples are still sent.
        c.frameCount = int(n / 160);
        // Computed from the sample index, so rounding never adds up, and multiplied first because
        // 480 / 16000 would be 0 in integers. Sample 480 gives 30000 microseconds after from.
        c.timestamp = from + Micros(qint64(i) * 1000000 / 16000);
        c.isFinal = i + n >= pcm.size();
        out << c;
    }
    return out;
}

Micros durationOf(const std::vector<float>& pcm) {
    // Rounded to whole milliseconds, which the exact comparisons with a final's end rely on: 16100
    // samples are 1006.25 ms and give 1006.
    return std::chrono::milliseconds(std::llround(double(pcm.size()) * 1000.0 / 16000.0));
}

class FasterWhisperSpeech : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here leaves adapter_ null; gtest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(QFileInfo(QStringLiteral(VARNEL_FW_PYTHON)).isExecutable()) << "run scripts/setup";
        ASSERT_TRUE(QFileInfo(QStringLiteral(VARNEL_FW_MODEL) + "/model.bin").isFile()) << "run scripts/setup";
        env_.set("FASTER_WHISPER_PYTHON", QStringLiteral(VARNEL_FW_PYTHON));
        logger_ = FileLogger::openPath(sandbox_.path(QStringLiteral("debug.log")));
        FasterWhisperAdapter::Limits limits;
        limits.bannerMs = limits.initRequestMs = kLongWaitMs;
        limits.transcribeMinMs = limits.transcribeMaxMs = kLongWaitMs;
        // The staged server, found from the program file two levels below it.
        adapter_ = std::make_unique<FasterWhisperAdapter>(
            std::make_shared<ExperimentalGate>(logger_, true), logger_,
            FasterWhisperAdapter::Options{limits, test::buildDir() + QStringLiteral("/bin/varnel"), {}});
        // The lambda writes to finals_ through this, so the adapter must be disposed of while the
        // fixture is still whole; TearDown sees to that.
        QObject::connect(adapter_.get(), &SttEngine::finalResults, [this](const FinalResult& r) { finals_ << r; });
        EngineConfig config;
        config.modelPath = QStringLiteral(VARNEL_FW_MODEL);
        config.language = QStringLiteral("en");
        awaitFuture(adapter_->init(config), kLongWaitMs);
    }
    void TearDown() override {
        // The first test has already disposed of the adapter itself, so dispose has to bear a
        // second call.
        if (adapter_) awaitFuture(adapter_->dispose(), 60000);
    }

    QString log() const {
        logger_->flush();
        return test::readTextFile(sandbox_.path(QStringLiteral("debug.log")));
    }
    void stream(const std::vector<float>& pcm, Micros from) {
        for (const AudioChunk& c : chunks(pcm, from)) adapter_->pushAudio(c);
    }
    static std::vector<float> speech(const char* text, const QString& path) {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. Callers check the samples they get.
        EXPECT_TRUE(heron::test::synthesize(text, "en-us", path.toStdString())) << "espeak-ng or sox failed";
        return heron::test::readWav16k(path.toStdString());
    }
    static double wer(const char* reference, const QString& hypothesis) {
        return TranscriptMetrics::compute(QString::fromUtf8(reference), hypothesis).wer;
    }

    test::UserDirsSandbox sandbox_;
    test::EnvGuard env_;
    std::shared_ptr<FileLogger> logger_;
    std::unique_ptr<FasterWhisperAdapter> adapter_;
    QList<FinalResult> finals_;
};

TEST_F(FasterWhisperSpeech, EnglishSpeechGivesOneFinalPerSegmentAndDisposeLeavesNoChild) {
    const QString text = log();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("banner: pid=\\d+ version=1\n")).match(text).hasMatch())
        << text.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("init ok: load_ms=\\d+ vram=0MB device=cpu\n")).match(text).hasMatch())
        << text.toStdString();
    // No CUDA device here: the server says so once on standard error.
    EXPECT_EQ(text.count("[py-stderr] WARNING fw-server: no CUDA device visible to ctranslate2; running on the CPU"), 1);

    const std::vector<float> pcm = speech(kEnglish, sandbox_.path(QStringLiteral("en.wav")));
    ASSERT_GT(pcm.size(), 16000u);
    adapter_->startStream();
    // A start other than zero shows that the final's times come from the chunk stamps and not from
    // a count begun at 0.
    stream(pcm, Micros(2500000));
    // Ends only the segment: the stream stays open, and the pushes further down go on without
    // another startStream.
    awaitFuture(adapter_->endSegment(), kLongWaitMs);
    ASSERT_EQ(finals_.size(), 1);
    const FinalResult& r = finals_[0];
    const double w = wer(kEnglish, r.text);
    std::printf("[figures] espeak-ng en: WER=%.3f conf=%.3f latency=%lld ms text=\"%s\"\n", w, r.confidence,
                (long long)(r.processingTime.count() / 1000), r.text.toUtf8().constData());
    // The sentence has 16 words, so 0.35 allows five word errors (0.3125) but not six (0.375).
    EXPECT_LE(w, 0.35) << r.text.toStdString();
    EXPECT_GT(r.confidence, 0);
    EXPECT_LE(r.confidence, 1);
    EXPECT_EQ(r.start, Micros(2500000));
    EXPECT_EQ(r.end, r.start + durationOf(pcm));
    EXPECT_EQ(r.decodeType, SttDecodeType::whisper);
    const auto done = QRegularExpression(QStringLiteral("transcribe done: latency_infer=(\\d+)ms")).match(log());
    ASSERT_TRUE(done.hasMatch());
    // The final must carry the very figure the log gives, in whole milliseconds, not a time
    // measured around the call.
    EXPECT_EQ(r.processingTime, std::chrono::milliseconds(done.captured(1).toLongLong()));

    // A cancelled stretch leaves nothing behind: the next final starts at
    // its own first chunk.
    stream(std::vector<float>(16000, 0.1f), Micros(20000000));
    awaitFuture(adapter_->cancelStream());
    stream(pcm, Micros(30000000));
    awaitFuture(adapter_->endStream(), kLongWaitMs);
    ASSERT_EQ(finals_.size(), 2);
    // Had the cancelled second stayed in the buffer, this start would be 20 s.
    EXPECT_EQ(finals_[1].start, Micros(30000000));
    EXPECT_EQ(finals_[1].end, Micros(30000000) + durationOf(pcm));
    EXPECT_LE(wer(kEnglish, finals_[1].text), 0.35) << finals_[1].text.toStdString();

    // Taken before dispose, after which the adapter no longer gives a pid.
    const std::optional<qint64> pid = adapter_->serverPid();
    ASSERT_TRUE(pid);
    awaitFuture(adapter_->dispose(), 60000);
    EXPECT_TRUE(log().contains("] disposed\n"));
    EXPECT_FALSE(adapter_->serverPid());
    // Signal 0 delivers nothing and only asks whether the process exists. A child that has exited
    // but was not reaped still exists, so ESRCH also shows that it was waited for.
    EXPECT_TRUE(::kill(pid_t(*pid), 0) == -1 && errno == ESRCH) << "the server is still there";
    EXPECT_TRUE(adapter_->resultsAreClosed());
}

TEST_F(FasterWhisperSpeech, JfkSample) {
    const std::vector<float> pcm = heron::test::readWav16k(heron::test::jfkWavPath());
    ASSERT_FALSE(pcm.empty());
    adapter_->startStream();
    stream(pcm, Micros(0));
    awaitFuture(adapter_->endStream(), kLongWaitMs);
    ASSERT_EQ(finals_.size(), 1);
    const double w = wer(heron::test::kJfkText, finals_[0].text);
    std::printf("[figures] jfk.wav: WER=%.3f conf=%.3f latency=%lld ms text=\"%s\"\n", w, finals_[0].confidence,
                (long long)(finals_[0].processingTime.count() / 1000), finals_[0].text.toUtf8().constData());
    EXPECT_LE(w, 0.10) << finals_[0].text.toStdString();
}

}  // namespace
