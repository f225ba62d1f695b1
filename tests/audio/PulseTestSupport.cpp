/*
 * Turns missing tools, files and variables into GoogleTest failures plus a plain return value, for
 * tests that need real programs and a real model. Every external program goes through one runner,
 * and the WAV builder chains three such runs so that the first failed step ends the work. The
 * failures are non-fatal, so the calling test keeps running and has to check the returned value
 * itself.
 */
#include "PulseTestSupport.h"

#include "AudioTestSupport.h"
#include "core/AppPaths.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace varnel::test {

QString requiredEnv(const char* name) {
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty()) {
        ADD_FAILURE() << name << " is not set: run the tests through scripts/test (it starts the PulseAudio fixture)";
    }
    // An unset variable and one set to nothing both come back as an empty string.
    return v;
}

bool runTool(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000)) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return false;
    }
    // On a timeout p is still running when it leaves scope, and QProcess's destructor then kills
    // it.
    const bool done = waitUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

bool stageSileroVad() {
    const QString model = sourceDir() + QStringLiteral("/.deps/models/stt/silero-vad-v5.onnx");
    if (!QFileInfo::exists(model)) {
        ADD_FAILURE() << "missing " << model.toStdString() << ": run scripts/setup";
        return false;
    }
    const QString folder = AppPaths::dataDir() + QStringLiteral("/models/stt");
    const QString staged = folder + QStringLiteral("/silero-vad-v5.onnx");
    // An existing copy is kept as it is; QFile::copy refuses to overwrite, so without this check a
    // second call would fail.
    if (QFileInfo::exists(staged)) return true;
    if (!AppPaths::ensureDir(folder) || !QFile::copy(model, staged)) {
        ADD_FAILURE() << "could not copy the VAD model to " << staged.toStdString();
        return false;
    }
    return true;
}

bool writeSpokenWav(const QString& path, const QString& sentence, double silenceSeconds) {
    const QString spoken = path + QStringLiteral(".speech.wav");
    const QString silence = path + QStringLiteral(".silence.wav");
    // sox joins its inputs end to end only when their rate and channel count agree, so the silence
    // is made at 22050 Hz mono, the format espeak-ng writes.
    return runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), spoken, sentence}) &&
           runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                           QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                           QStringLiteral("16"), silence, QStringLiteral("trim"), QStringLiteral("0.0"),
                                           QString::number(silenceSeconds)}) &&
           runTool(QStringLiteral("sox"), {spoken, silence, path});
}

QString fixtureMicSink() {
    // Called only for the failure it reports; the value is dropped.
    requiredEnv("PULSE_SERVER");
    return requiredEnv("VARNEL_PULSE_MIC_SINK");
}

}  // namespace varnel::test
