// A new user's first run, end to end: the real program in a fresh HOME with
// no preferences, driven only by keys (Enter on the focused primary button
// of each onboarding page), then a
// dictation with the toggle combination the program registered, pasted into
// the target window; a restart opens the main window at once.
#include "E2eCase.h"

#include "benchmark/TranscriptMetrics.h"
#include "core/enums/EnumSupport.h"
#include "stt/SttEngineRegistry.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <iostream>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString kSetup = QStringLiteral("[OnboardingController] ");

class FirstRun : public E2eCase {
protected:
    void picture(const QString& name) {
        const QString dir = varnel::test::buildDir() + QStringLiteral("/artifacts/screens/onboarding");
        QDir().mkpath(dir);
        EXPECT_EQ(session->runAsProgram({QStringLiteral("/usr/bin/import"), QStringLiteral("-window"), QStringLiteral("root"),
                                         dir + u'/' + name + QStringLiteral(".png")},
                                        30000),
                  0);
    }
    bool key(const char* name) { return session->desktop().xdotool({"key", name}) == 0; }
    // The text after `prefix` on the last console line from `from` on that has it.
    QString lastAfter(const QString& prefix, qsizetype from) const {
        const QStringList lines = session->linesWith(prefix, from);
        return lines.isEmpty() ? QString() : lines.last().section(prefix, 1).trimmed();
    }
    // Waits for the step change, then for its page to settle.
    qsizetype moveTo(const char* step, int index, qsizetype from) {
        const qsizetype moved = session->waitForLine(kSetup + QStringLiteral("Переход: -> ") + QString::fromLatin1(step), from, 60000);
        if (moved < 0) return -1;
        const qsizetype shown = session->waitForLine(
            QStringLiteral("[onboarding-host] page: ") + QString::fromLatin1(step) + QStringLiteral(" (%1/").arg(index), moved, 30000);
        session->idle(600);  // past the 400 ms page transition
        return shown;
    }
};

TEST_F(FirstRun, KeysAloneTakeANewUserToAPastedDictationAndARestartOpensTheMainWindow) {
    session->startTarget();
    session->startProgram();
    ASSERT_GE(session->waitForLine(QStringLiteral("[onboarding-host] page: welcome (1/"), 0, 120000), 0) << session->console().toStdString();
    ASSERT_GE(session->waitForLine(QStringLiteral("[AppShell] home: onboarding-host")), 0);
    ASSERT_TRUE(session->waitUntil([&] { return session->activeWindowName() == QStringLiteral("Varnel"); }, 30000))
        << session->activeWindowName().toStdString();
    session->idle(1500);  // past the welcome's entrance

    // Welcome: Enter on "Start setup".
    qsizetype at = session->consoleSize();
    ASSERT_TRUE(key("Return"));
    at = moveTo("permissions", 2, at);
    ASSERT_GE(at, 0) << session->console().toStdString();
    ASSERT_GE(session->waitForLine(QStringLiteral("[permissions-screen] cards: mic=Ready, axs=Ready"), 0, 30000), 0)
        << session->console().toStdString();

    // Permissions: both cards ready, Enter on Next.
    qsizetype before = session->consoleSize();
    ASSERT_TRUE(key("Return"));
    at = moveTo("engineModels", 3, before);
    ASSERT_GE(at, 0) << session->console().mid(before).toStdString();

    // Engines and models: a bundled whisper model is chosen.
    const QString chosenPrefix = kSetup + QStringLiteral("Выбрана STT-модель: ");
    ASSERT_TRUE(session->waitUntil([&] { return !lastAfter(chosenPrefix, before).isEmpty(); }, 30000))
        << "no speech model was chosen on the engines page:\n" << session->console().mid(before).toStdString();
    const QString chosen = lastAfter(chosenPrefix, before);
    // The test desktop has no GPU: the low-end proposal is the bundled
    // whisper model, already among the downloaded ones and selected.
    ASSERT_TRUE(chosen.startsWith(QStringLiteral("realtime-whisper-"))) << chosen.toStdString();
    const QString engine = chosen.section(QStringLiteral("(движок "), 1).section(u',', 0, 0);
    ASSERT_FALSE(engine.isEmpty()) << chosen.toStdString();
    session->idle(500);
    picture(QStringLiteral("e2e-first-run-engines"));
    before = session->consoleSize();
    ASSERT_TRUE(key("Return"));
    at = moveTo("summary", 4, before);
    ASSERT_GE(at, 0) << session->console().mid(before).toStdString();

    // Summary: the engine by the name the catalogue shows, Enter on "Get started".
    const std::optional<SttEngineType> type = enumFromName<SttEngineType>(engine);
    ASSERT_TRUE(type.has_value()) << engine.toStdString();
    EXPECT_GE(session->findLine(QStringLiteral("[summary-screen] rows: *STT engine: ") + SttEngineRegistry::displayName(*type) +
                                QStringLiteral(" | ")),
              0)
        << session->linesWith(QStringLiteral("[summary-screen]")).join(u'\n').toStdString();
    session->idle(1000);  // past the 900 ms entrance
    picture(QStringLiteral("e2e-first-run-summary"));
    before = session->consoleSize();
    ASSERT_TRUE(key("Return"));
    ASSERT_GE(session->waitForLine(kSetup + QStringLiteral("Онбординг завершён"), before, 30000), 0)
        << session->console().mid(before).toStdString();
    EXPECT_GE(session->waitForLine(kSetup + QStringLiteral("STT движок сохранён: ") + engine, before, 30000), 0);
    EXPECT_GE(session->waitForLine(QStringLiteral("[hotkey] onboardingCompleted=true"), before, 30000), 0);
    EXPECT_GE(session->waitForLine(QStringLiteral("[AppShell] home: home-screen"), before, 30000), 0)
        << "the main window replaces the onboarding";
    ASSERT_GE(session->waitForLine(QStringLiteral("[onboarding] STT загружен после онбординга: ") + engine + QStringLiteral(" → "),
                                   before, 240000),
              0)
        << session->console().mid(before).toStdString();
    ASSERT_GE(session->waitForLine(QStringLiteral("[hotkey] Зарегистрирован: * (mode=toggle)"), before, 60000), 0)
        << session->console().mid(before).toStdString();
    const QString registered = lastAfter(QStringLiteral("[hotkey] Зарегистрирован: "), before);
    const QString combination = registered.section(QStringLiteral(" (mode="), 0, 0);
    ASSERT_FALSE(combination.isEmpty()) << registered.toStdString();
    session->idle(500);
    picture(QStringLiteral("e2e-first-run-home"));

    // A sentence with the toggle combination: pressed, spoken, pressed again.
    const QString sentence = E2eSession::referenceSentences().first();
    const QString wav = session->renderSpeech(QStringLiteral("first-run"), sentence);
    ASSERT_FALSE(wav.isEmpty()) << "espeak-ng or sox failed";
    ASSERT_TRUE(session->activateTarget());
    const QString textBefore = session->targetText();
    before = session->consoleSize();
    ASSERT_TRUE(session->keyDown(combination));
    ASSERT_TRUE(session->keyUp(combination));
    ASSERT_GE(session->waitForLine(kE2eOverlayEntered, before, 20000), 0)
        << "the combination " << combination.toStdString() << " did not start a dictation:\n"
        << session->console().mid(before).toStdString();
    ASSERT_TRUE(session->play(wav));
    session->idle(300);
    ASSERT_TRUE(session->keyDown(combination));
    ASSERT_TRUE(session->keyUp(combination));
    ASSERT_TRUE(session->waitForTargetChange(textBefore)) << session->console().mid(before).toStdString();
    EXPECT_GE(session->waitForLine(kE2ePasteSent, before, 30000), 0);
    const QString added = addedText(textBefore, session->targetText());
    const TranscriptMetrics m = TranscriptMetrics::compute(sentence, added);
    std::cout << "[e2e] first-run sentence: WER " << m.wer << " \"" << added.toStdString() << "\"" << std::endl;
    EXPECT_LE(m.wer, 0.35) << "heard \"" << added.toStdString() << "\": " << m.toString().toStdString();
    ASSERT_EQ(session->terminateProgram(), 0) << session->console().toStdString();

    // The next start opens the main window at once.
    session->startProgram();
    ASSERT_GE(session->waitForLine(QStringLiteral("[AppShell] home: "), 0, 120000), 0) << session->console().toStdString();
    for (const QString& line : session->linesWith(QStringLiteral("[AppShell] home: "))) {
        EXPECT_TRUE(line.endsWith(QStringLiteral("home: home-screen"))) << line.toStdString();
    }
    EXPECT_LT(session->findLine(QStringLiteral("[onboarding-host] page: ")), 0) << "no onboarding page after a completed run";
    EXPECT_EQ(session->terminateProgram(), 0) << session->console().toStdString();
}

}  // namespace
