/*
 * Runs the Python generator, then turns the WAV files it leaves into float samples and energy
 * figures. A load first settles the output directory, running the script only if its files are not
 * there yet, then parses the two-channel mix and the local talker's track and fills in the paths
 * for playback. Every failure is recorded with GoogleTest and comes back as an empty value rather
 * than an exception, so callers must check for emptiness.
 */
#include "AecFixture.h"

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace varnel::test {

namespace {

QString aecFixtureDir() {
    // The static runs the lambda once per process and keeps its result, the empty string of a
    // failure included: later loads neither retry nor report again.
    static const QString dir = [] {
        const QString script = sourceDir() + QStringLiteral("/tests/audio/make_aec_fixture.py");
        QFile f(script);
        if (!f.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << script.toStdString();
            return QString();
        }
        // The directory name carries 12 hex digits of the script's hash, so an edited script gets
        // a new directory instead of stale audio.
        const QString stamp = QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex().left(12));
        const QString out = buildDir() + QStringLiteral("/test-data/aec-fixture-") + stamp;
        // This one file stands for the whole set.
        if (QFile::exists(out + QStringLiteral("/aec_d100_g50_near.wav"))) return out;
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {script, out});
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            ADD_FAILURE() << "make_aec_fixture.py failed (needs espeak-ng and python3-numpy): "
                          << p.readAllStandardError().toStdString();
            return QString();
        }
        return out;
    }();
    return dir;
}

}  // namespace

QList<float> readFloatWav(const QString& path, int* channels) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return {};
    }
    const QByteArray bytes = f.readAll();
    // Without the quint8 casts a byte such as 0xFF could sign-extend to -1 and spoil the result.
    auto u16 = [&bytes](qsizetype at) { return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8); };
    auto u32 = [&u16](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        ADD_FAILURE() << path.toStdString() << " is not a WAV file";
        return {};
    }
    int format = 0, ch = 0, bits = 0;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const qsizetype size = u32(at + 4);
        if (id == "fmt ") {
            format = u16(at + 8);
            ch = u16(at + 10);
            bits = u16(at + 22);
        } else if (id == "data") {
            // Format 3 is IEEE float. The "fmt " chunk must come before "data", since format is
            // still 0 until then.
            if (format != 3 || bits != 32 || at + 8 + size > bytes.size()) break;
            QList<float> out(size / 4);
            std::memcpy(out.data(), bytes.constData() + at + 8, size_t(out.size()) * 4);
            if (channels) *channels = ch;
            return out;
        }
        // RIFF pads chunks to even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << path.toStdString() << " is not a float32 WAV file";
    return {};
}

AecFixture loadAecFixture(const QString& name) {
    const QString dir = aecFixtureDir();
    if (dir.isEmpty()) return {};
    AecFixture fixture;
    int channels = 0;
    fixture.interleaved = readFloatWav(dir + u'/' + name + QStringLiteral(".wav"), &channels);
    EXPECT_EQ(channels, 2);
    fixture.local = readFloatWav(dir + u'/' + name + QStringLiteral("_local.wav"));
    fixture.nearWavPath = dir + u'/' + name + QStringLiteral("_near.wav");
    fixture.localWavPath = dir + u'/' + name + QStringLiteral("_local.wav");
    fixture.farWavPath = dir + QStringLiteral("/aec_far.wav");
    return fixture;
}

double energyOver(const QList<float>& samples, double fromSeconds, double toSeconds) {
    const qsizetype from = qsizetype(std::llround(fromSeconds * 16000));
    // An end past the last sample is cut back to it.
    const qsizetype to = std::min<qsizetype>(samples.size(), qsizetype(std::llround(toSeconds * 16000)));
    double sum = 0.0;
    for (qsizetype i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return sum;
}

// The factor 10 suits energies: a ratio of 100 gives 20 dB.
double decibels(double a, double b) { return 10.0 * std::log10(a / b); }

}  // namespace varnel::test
