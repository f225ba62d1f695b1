/*
 * Records a PulseAudio sink by letting a parec child process write raw samples to a file in a
 * temporary directory, then reduces samples to figures a test can compare. The file is the only
 * link between the two processes: start() returns once it holds data, heard() rereads it in full,
 * and stop() ends parec before the last read. The analysis functions keep no state; heardTones and
 * loudSpan cut the samples into 10 ms frames and skip those at or below an RMS threshold.
 * toneSequence condenses the runs from heardTones into text.
 */
#include "CueListening.h"

#include "audio/WavReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace varnel::test {

namespace {
// A file that cannot be opened reads as no samples. The halved size drops an odd last byte, which
// can occur while parec is still writing: 961 bytes give 480 samples. The plain copy relies on a
// little-endian host, matching s16le.
QList<qint16> samplesOfFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    QList<qint16> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

// The caller keeps from + n within the list and n above 0; n = 0 would divide zero by zero.
double frameRms(const QList<qint16>& s, qsizetype from, qsizetype n) {
    double sum = 0;
    for (qsizetype i = from; i < from + n; ++i) sum += (s[i] / 32768.0) * (s[i] / 32768.0);
    return std::sqrt(sum / double(n));
}

// Goertzel power of one frequency over a frame.
double goertzelPower(const QList<qint16>& s, qsizetype from, qsizetype n, int hz, int rate) {
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double a = 0, b = 0;
    for (qsizetype i = from; i < from + n; ++i) {
        const double c = s[i] / 32768.0 + k * a - b;
        b = a;
        a = c;
    }
    // Power comes from the last two states alone, so the tone's phase need not be known. A
    // 480-sample frame at 48 kHz resolves about 100 Hz, so closer candidates are hard to tell
    // apart.
    return a * a + b * b - k * a * b;
}
}  // namespace

// file_ is built from dir_, which works because the class declares dir_ first.
OutputListener::OutputListener(QString sink)
    : sink_(sink.isEmpty() ? qEnvironmentVariable("VARNEL_PULSE_OUT_SINK") : std::move(sink)),
      file_(dir_.filePath(QStringLiteral("heard.raw"))) {}

OutputListener::~OutputListener() { stop(); }

bool OutputListener::start() {
    const QString& sink = sink_;
    if (sink.isEmpty()) {
        ADD_FAILURE() << "VARNEL_PULSE_OUT_SINK is not set: the PulseAudio fixture is not running (scripts/test starts it)";
        return false;
    }
    parec_ = std::make_unique<QProcess>();
    parec_->setStandardOutputFile(file_);
    parec_->start(QStringLiteral("parec"), {QStringLiteral("--device=") + sink + QStringLiteral(".monitor"), QStringLiteral("--format=s16le"),
                                            QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                                            QStringLiteral("--latency-msec=10")});
    if (!parec_->waitForStarted(10000)) {
        ADD_FAILURE() << "parec did not start";
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // 960 bytes are 480 samples, or 10 ms of sound, so a caller plays its cue with the capture
    // already running.
    while (QFileInfo(file_).size() < 960) {
        if (clock.elapsed() > 10000 || parec_->state() != QProcess::Running) {
            ADD_FAILURE() << "parec heard nothing from " << sink.toStdString() << ".monitor: " << parec_->readAllStandardError().toStdString();
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

QList<qint16> OutputListener::heard() const { return samplesOfFile(file_); }

// May be called again, or without start(): with no process left it just rereads the file, which
// lasts as long as dir_.
QList<qint16> OutputListener::stop() {
    if (parec_ && parec_->state() != QProcess::NotRunning) {
        parec_->terminate();
        if (!parec_->waitForFinished(5000)) {
            parec_->kill();
            parec_->waitForFinished(5000);
        }
    }
    parec_.reset();
    return samplesOfFile(file_);
}

// Frequency 0 marks silence in current and best, so candidates must be nonzero. The rate must be
// at least 100, or the frame length is 0 and the loop never advances.
std::vector<HeardTone> heardTones(const QList<qint16>& s, const std::vector<int>& candidates, double threshold, int rate) {
    const qsizetype n = rate / 100;
    std::vector<HeardTone> runs;
    int current = 0;
    double start = 0;
    auto close = [&](double end) {
        if (current != 0 && end - start >= 0.03) runs.push_back({start, end, current});
        current = 0;
    };
    for (qsizetype from = 0; from + n <= s.size(); from += n) {
        const double t = double(from) / rate;
        int best = 0;
        if (frameRms(s, from, n) > threshold) {
            double bestPower = -1;
            for (int hz : candidates) {
                const double p = goertzelPower(s, from, n, hz, rate);
                if (p > bestPower) {
                    bestPower = p;
                    best = hz;
                }
            }
        }
        if (best != current) {
            // The old run must be closed before current and start are overwritten, because close()
            // reads both.
            close(t);
            current = best;
            start = t;
        }
    }
    close(double(s.size()) / rate);
    return runs;
}

// Equal neighbours merge even across silence: runs of 660, 660 and 990 give "660 990", so a
// repeated beep looks like one.
QString toneSequence(const std::vector<HeardTone>& tones) {
    QStringList out;
    for (const HeardTone& t : tones) {
        const QString hz = QString::number(t.hz);
        if (out.isEmpty() || out.last() != hz) out << hz;
    }
    return out.join(u' ');
}

double energyOf(const QList<qint16>& s) {
    double sum = 0;
    for (qint16 v : s) sum += (v / 32768.0) * (v / 32768.0);
    return sum;
}

double rmsOf(const QList<qint16>& s) { return s.isEmpty() ? 0.0 : std::sqrt(energyOf(s) / double(s.size())); }

// Quiet frames between loud ones count too: at 48 kHz, with only frames 2 and 9 loud, first is 960
// and last 4800, giving 0.08 s.
double loudSpan(const QList<qint16>& s, double threshold, int rate) {
    const qsizetype n = rate / 100;
    qsizetype first = -1, last = -1;
    for (qsizetype from = 0; from + n <= s.size(); from += n) {
        if (frameRms(s, from, n) > threshold) {
            if (first < 0) first = from;
            last = from + n;
        }
    }
    return first < 0 ? 0.0 : double(last - first) / rate;
}

QList<qint16> wavSamples(const QString& path, int* rate) {
    QFile f(path);
    std::optional<WavPcm16> pcm = f.open(QIODevice::ReadOnly) ? WavReader::readPcm16(f.readAll()) : std::nullopt;
    if (!pcm || pcm->channels != 1) {
        ADD_FAILURE() << path.toStdString() << " is not a mono 16-bit WAV";
        return {};
    }
    // Written only on success; after a failure the caller's value is unchanged.
    if (rate) *rate = pcm->sampleRate;
    QList<qint16> out(pcm->data.size() / 2);
    std::memcpy(out.data(), pcm->data.constData(), out.size() * 2);
    return out;
}

}  // namespace varnel::test
