// The canary engine end to end: the real program with "stt_engine_type"
// canary180mFlash and the generated canary model in the user's model folder
// loads libplover in its engine worker, and a push-to-talk dictation of the
// low-passed speech pastes the text the model gives for it into the target.
#include "E2eCase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <iostream>

using namespace varnel;
using namespace varnel::e2e;

namespace {

// Runs the model generator with these arguments; its error output on failure.
QString canaryGenerate(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(VARNEL_PLOVER_MODELS_SCRIPT)} + args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return QStringLiteral("make_plover_models.py failed: ") + QString::fromUtf8(p.readAllStandardError());
    }
    return {};
}

class CanaryDictation : public E2eCase {};

TEST_F(CanaryDictation, ThePushToTalkDictationPastesTheModelsText) {
    const QString models = session->dataDir() + QStringLiteral("/models/canary-180m-flash");
    ASSERT_TRUE(QDir().mkpath(models));
    ASSERT_EQ(canaryGenerate({models}), QString());
    // Speech, so that the capture's voice detector passes it on, low-passed
    // below 700 Hz: every frame the model hears is loudest in its lowest band
    // group (up to about 750 Hz), class 1, "Hello world." in English. At
    // 600 Hz the detector's smoothed probability of the first word ran from
    // 0.32 to 0.70 with where the capture's 32-ms frames fell on the speech
    // (the threshold there being 0.40), so a capture that started a few
    // milliseconds later, as on a loaded machine, heard no speech and pasted
    // nothing; at 700 Hz it was 0.65 to 0.88 over every offset tried.
    const QString speech = session->renderSpeech(QStringLiteral("canary-speech"), QStringLiteral("Hello world, how are you today?"));
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng or sox failed";
    const QString wav = QFileInfo(speech).dir().filePath(QStringLiteral("canary-class1.wav"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {speech, wav, QStringLiteral("lowpass"), QStringLiteral("700"),
                                                        QStringLiteral("lowpass"), QStringLiteral("700")}),
              0);

    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    ASSERT_TRUE(session->writePreferences({QStringLiteral("stt_engine_type=string:canary180mFlash")}, &error))
        << error.toStdString();
    session->startTarget();
    session->startProgram();
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    EXPECT_GE(session->findLine(QStringLiteral("[canary] Инициализирован (") + models + u')'), 0)
        << session->console().toStdString();
    EXPECT_GE(session->findLine(QStringLiteral("[main] STT движок (Canary 180M Flash) готов")), 0)
        << session->console().toStdString();

    const std::optional<QString> before = dictateWavOverTarget(wav, 30000);
    ASSERT_TRUE(before.has_value());
    const QString added = addedText(*before, session->targetText());
    std::cout << "[e2e] canary pasted \"" << added.toStdString() << "\"" << std::endl;
    EXPECT_EQ(added, QStringLiteral("Hello world.")) << session->console().toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);
}

}  // namespace
