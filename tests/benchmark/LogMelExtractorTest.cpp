// The calibration's log-mel features against the float64 reference that the
// speech engine's own feature tests use (tests/native/kestrel), so that the
// statistics fit the features the engine normalises.
#include "audio/WavReader.h"
#include "benchmark/LogMelExtractor.h"
#include "support/TestSupport.h"
#include "support/TranscriptSeams.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace varnel;
using namespace varnel::test;

namespace {

// The tests need VARNEL_SOURCE_DIR in the environment to find the script in the source tree.
QString referenceScript() {
    return qEnvironmentVariable("VARNEL_SOURCE_DIR") + QStringLiteral("/tests/native/kestrel/mel_reference.py");
}

// Reads raw float32 values in the machine's byte order. A file that can't be opened gives an empty
// vector, and bytes after the last whole float are dropped: 10 bytes give 2 values.
std::vector<float> readFloats(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> out(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

// Empty vectors and -1 frames mean that the script gave no result, so the callers' size and count
// comparisons fail instead of passing on nothing.
struct Reference {
    std::vector<float> filterbank;
    std::vector<float> logmel;
    int frames = -1;
};

// Runs the numpy reference over the samples.
Reference reference(const std::vector<float>& x) {
    // Removed on return, so all output has to be read into memory before that.
    QTemporaryDir dir;
    Reference r;
    QFile in(dir.filePath("x.f32"));
    if (!in.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write the samples";
        return r;
    }
    in.write(reinterpret_cast<const char*>(x.data()), qint64(x.size() * sizeof(float)));
    // Closing flushes the samples; the script must not start on a partly written file.
    in.close();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {referenceScript(), in.fileName(), dir.filePath("out")});
    // Also false when Python couldn't be started or took longer than two minutes.
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    EXPECT_TRUE(ok) << "the numpy reference failed: " << p.readAllStandardError().toStdString();
    if (!ok) return r;
    r.filterbank = readFloats(dir.filePath("out/fb64.f32"));
    r.logmel = readFloats(dir.filePath("out/logmel.f32"));
    QFile frames(dir.filePath("out/frames.txt"));
    // Takes the first number of a space-separated line.
    if (frames.open(QIODevice::ReadOnly)) r.frames = QString::fromLatin1(frames.readAll()).split(u' ').value(0).toInt();
    return r;
}

// Half amplitude at 16 kHz: at 1000 Hz a period is 16 samples, and sample 4 is the peak, 0.5.
std::vector<float> sine(double hz, int n) {
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / 16000.0));
    return x;
}

// The first LibriVox clip of pocketsphinx-testdata (16 kHz mono).
std::vector<float> librivoxSpeech() {
    QString error;
    const QList<LibrivoxClip> clips = librivoxClips(&error);
    if (clips.isEmpty()) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    QFile f(clips.first().wav);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const auto wav = WavReader::readPcm16(f.readAll());
    // The samples go to the extractor without resampling or mixing, so any other format would
    // distort the comparison.
    if (!wav || wav->sampleRate != 16000 || wav->channels != 1) {
        ADD_FAILURE() << "not a 16 kHz mono WAV: " << f.fileName().toStdString();
        return {};
    }
    std::vector<float> x(static_cast<std::size_t>(wav->data.size() / 2));
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Scales to -1 up to just below 1: 16384 becomes 0.5 and -32768 becomes -1.
        x[i] = qFromLittleEndian<qint16>(wav->data.constData() + 2 * i) / 32768.0f;
    }
    return x;
}

// Stops after five bad values, so that a wholly wrong result doesn't flood the output.
void expectNear(const std::vector<double>& got, const std::vector<float>& want, double tolerance, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int bad = 0;
    for (std::size_t i = 0; i < got.size() && bad < 5; ++i) {
        // Written as a negated "<=" so that NaN, for which every comparison is false, counts as a
        // failure.
        if (!(std::fabs(got[i] - double(want[i])) <= tolerance)) {
            ADD_FAILURE() << what << "[" << i << "] = " << got[i] << ", reference " << want[i];
            ++bad;
        }
    }
}

}  // namespace

TEST(LogMelExtractor, TheFilterbankIsTheReferences) {
    QFile script(referenceScript());
    ASSERT_TRUE(script.open(QIODevice::ReadOnly)) << referenceScript().toStdString();
    const QString text = QString::fromUtf8(script.readAll());
    // The expected bins are read from the script itself, so the two can't drift apart.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("EXPECTED_BINS = \\[([0-9,\\s]+)\\]")).match(text);
    ASSERT_TRUE(m.hasMatch());
    std::vector<int> expected;
    for (const QString& piece : m.captured(1).split(u',', Qt::SkipEmptyParts)) expected.push_back(piece.trimmed().toInt());
    EXPECT_EQ(LogMelExtractor::filterBins(), expected);
    // With 8000 Hz at bin 256, a bin is 31.25 Hz wide.
    EXPECT_EQ(LogMelExtractor::filterBins().back(), 256) << "8000 Hz is the spectrum's last bin";

    const LogMelExtractor extractor;
    // The filterbank doesn't depend on the signal; the samples are there because the script needs
    // some input.
    const Reference r = reference(sine(1000, 1000));
    ASSERT_EQ(r.filterbank.size(), extractor.filterbank().size());
    for (std::size_t i = 0; i < r.filterbank.size(); ++i) {
        // The relative part allows for the reference being stored as float32, the absolute part
        // for weights at or near zero. For a weight of 0.5 the tolerance is 6e-7.
        EXPECT_NEAR(extractor.filterbank()[i], r.filterbank[i], 1e-7 + 1e-6 * std::fabs(r.filterbank[i])) << i;
    }
    EXPECT_DOUBLE_EQ(extractor.window().front(), 0.0);
    // A periodic window would not return to zero at its last sample.
    EXPECT_DOUBLE_EQ(extractor.window().back(), 0.0) << "a symmetric window: j / 399";
}

TEST(LogMelExtractor, SineAndSpeechMatchTheReference) {
    const LogMelExtractor extractor;
    struct Row {
        const char* what;
        std::vector<float> samples;
    };
    const Row rows[] = {{"1 kHz sine", sine(1000, 16000)}, {"LibriVox speech", librivoxSpeech()}};
    for (const Row& row : rows) {
        // Also stops here if the recording couldn't be loaded, since librivoxSpeech() then returns
        // no samples.
        ASSERT_GE(row.samples.size(), 16000u) << row.what;
        const Reference r = reference(row.samples);
        const std::vector<double> got = extractor.compute(row.samples);
        EXPECT_EQ(r.frames, int(LogMelExtractor::frameCount(row.samples.size()))) << row.what;
        // 64 mel bands per frame.
        EXPECT_EQ(got.size(), 64 * LogMelExtractor::frameCount(row.samples.size())) << row.what;
        expectNear(got, r.logmel, 1e-4, row.what);
    }
}

TEST(LogMelExtractor, FramesStartAtFourHundredSamples) {
    const LogMelExtractor extractor;
    const std::vector<float> x = sine(440, 1000);
    // A frame is 400 samples and the next starts 160 later, giving 1 + (n - 400) / 160 in whole
    // numbers. 559 is one short of a second frame, and 1000 gives 1 + 3 = 4; the incomplete rest
    // is not padded.
    for (const auto& [n, frames] : {std::pair{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {1000, 4}}) {
        EXPECT_EQ(LogMelExtractor::frameCount(std::size_t(n)), std::size_t(frames)) << n;
        EXPECT_EQ(extractor.compute(x.data(), std::size_t(n)).size(), std::size_t(64 * frames)) << n;
    }
    // Digital silence sits at the floor, log(2^-24), in every band.
    const std::vector<double> quiet = extractor.compute(std::vector<float>(400, 0.0f));
    // The floor keeps the logarithm of zero energy finite.
    for (double v : quiet) EXPECT_DOUBLE_EQ(v, std::log(5.960464477539063e-8));
}
