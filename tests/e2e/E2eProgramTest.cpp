// End-to-end cases that need no dictation: the real program's start-up and
// exit on a desktop of its own, and the artifacts a failing case leaves.
#include "E2eCase.h"
#include "core/AppLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace varnel::e2e;

namespace {

using ProgramExit = E2eCase;

TEST_F(ProgramExit, SigtermRunsEveryTeardownStepAndLeavesNoProcess) {
    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    session->startProgram();
    // Right after the first screen (an engine may still be loading: the
    // dictation cases end with the same checks after their dictations).
    ASSERT_GE(session->waitForLine(QStringLiteral("[AppRoot] setContent: переключаю фазу"), 0, 120000), 0) << session->console().toStdString();
    // This build configures no service URL: the runtime update check says it
    // skips, and nothing is fetched.
    EXPECT_GE(session->waitForLine(QStringLiteral("[main] auto-update: пропускаем (manifest URL не сконфигурирован)"), 0, 30000), 0)
        << session->console().toStdString();
    EXPECT_EQ(session->countLines(QStringLiteral("[ManifestService] fetch start")), 0) << session->console().toStdString();
    const qsizetype before = session->consoleSize();
    EXPECT_EQ(session->terminateProgram(), 0) << session->console().toStdString();
    EXPECT_EQ(session->firstOutOfOrder(E2eSession::sigtermTeardownLines(), before), QString()) << session->console().mid(before).toStdString();
    EXPECT_TRUE(session->programGroupGone()) << "outlived the program: " << session->programGroupMembers().join(u',').toStdString();
    EXPECT_TRUE(session->appLog().contains(QStringLiteral("[debugPrint    ] [AppLifecycle] ✓ socket (")))
        << "the teardown's lines reach the app log file too";
}

// A user who completed the onboarding without keyboard access in a Wayland
// session (its input folder has no event node) starts dictation with
// `varnel --toggle-recording` on a desktop shortcut: the start does not send
// them back to the permissions step, and the hotkey service takes the
// command.
using OnboardingAtStart = E2eCase;

TEST_F(OnboardingAtStart, NoKeyboardAccessOnWaylandKeepsTheHomeForTheToggleCommand) {
    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    QTemporaryDir noInput;
    session->setProgramVariable(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    session->setProgramVariable(QStringLiteral("VARNEL_INPUT_DIR"), noInput.path());
    session->startProgram();
    ASSERT_GE(session->waitForLine(QStringLiteral("[AppShell] home: home-screen"), 0, 120000), 0) << session->console().toStdString();
    EXPECT_GE(session->findLine(QStringLiteral("[hotkey] onboardingCompleted=true")), 0) << session->console().toStdString();
    EXPECT_GE(session->findLine(QStringLiteral("[permissions/linux] checkAccessibility → PermissionStatus.denied")), 0);
    EXPECT_LT(session->findLine(QStringLiteral("forced re-onboarding")), 0) << session->console().toStdString();
    EXPECT_LT(session->findLine(QStringLiteral("needsAttention=true")), 0);
    EXPECT_EQ(session->terminateProgram(), 0) << session->console().toStdString();
}

// A first run in a fresh HOME: the welcome page shows, Enter presses the
// focused "Start setup", and the permissions step finds both permissions
// granted on this desktop (the run's PulseAudio source, XInput 2 and XTEST).
using OnboardingFirstRun = E2eCase;

TEST_F(OnboardingFirstRun, EnterOnStartSetupOpensThePermissionsStepWithBothCardsReady) {
    const QString pictures = varnel::test::buildDir() + QStringLiteral("/artifacts/screens/onboarding");
    QDir().mkpath(pictures);
    const auto picture = [&](const QString& name) {
        EXPECT_EQ(session->runAsProgram({QStringLiteral("/usr/bin/import"), QStringLiteral("-window"), QStringLiteral("root"),
                                         pictures + u'/' + name + QStringLiteral(".png")}, 30000),
                  0);
    };
    session->startProgram();
    ASSERT_GE(session->waitForLine(QStringLiteral("[onboarding-host] page: welcome (1/"), 0, 120000), 0) << session->console().toStdString();
    ASSERT_GE(session->waitForLine(QStringLiteral("[AppRoot] setContent: переключаю фазу"), 0, 60000), 0);
    ASSERT_TRUE(session->waitUntil([&] { return session->activeWindowName() == QStringLiteral("Varnel"); }, 30000))
        << session->activeWindowName().toStdString();
    session->idle(1500);  // past the 1.2 s entrance
    picture(QStringLiteral("e2e-welcome"));
    const qsizetype before = session->consoleSize();
    ASSERT_EQ(session->desktop().xdotool({"key", "Return"}), 0);
    const qsizetype moved = session->waitForLine(QStringLiteral("[OnboardingController] Переход: -> permissions"), before, 60000);
    ASSERT_GE(moved, 0) << session->console().mid(before).toStdString();
    EXPECT_GE(session->waitForLine(QStringLiteral("[OnboardingController/permissions] poll: mic=granted, axs=granted"), moved, 30000), 0)
        << session->console().mid(before).toStdString();
    EXPECT_GE(session->waitForLine(QStringLiteral("[permissions-screen] cards: mic=Ready, axs=Ready"), moved, 30000), 0)
        << session->console().mid(before).toStdString();
    EXPECT_GE(session->waitForLine(QStringLiteral("[onboarding-host] page: permissions (2/"), moved, 30000), 0);
    session->idle(700);  // past the page transition
    picture(QStringLiteral("e2e-permissions-ready"));
    EXPECT_EQ(session->terminateProgram(), 0) << session->console().toStdString();
}

// A first start as a user meets it in a terminal (no STT_DEBUG, an English
// session): of the program's own log lines the console shows only those
// that read as a warning or an error, and no line of the diarization
// library's binding; the app log keeps every line, and says once that it
// bound. The hotkey library's own lines on standard error
// follow the same rule. (The other native libraries and the sound
// libraries under them still write to the terminal themselves.)
using QuietConsole = E2eCase;

TEST_F(QuietConsole, AFirstStartPrintsOnlyWarningsAndTheAppLogKeepsEveryLine) {
    session->setProgramVariable(QStringLiteral("STT_DEBUG"), QString());
    session->startProgram();
    ASSERT_TRUE(session->waitUntil([&] { return session->appLog().contains(QStringLiteral("[onboarding-host] page: welcome (1/")); },
                                   120000))
        << session->appLog().toStdString();
    ASSERT_TRUE(session->waitUntil([&] { return session->appLog().contains(QStringLiteral("[DiarizationBindings] загружены")); },
                                   60000))
        << session->appLog().toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);
    const QString console = session->console();
    const QString log = session->appLog();
    const QStringList logLines = log.split(u'\n', Qt::SkipEmptyParts);
    // The console lines that came through the program's log.
    int logged = 0;
    for (const QString& line : console.split(u'\n', Qt::SkipEmptyParts)) {
        if (!log.contains(QStringLiteral("] ") + line)) continue;
        ++logged;
        EXPECT_TRUE(varnel::AppLog::consoleShows(line, false)) << line.toStdString();
    }
    EXPECT_LT(logged, 5) << console.toStdString();
    for (const QString& line : console.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("[hotkey-linux] "))) {
            EXPECT_TRUE(varnel::AppLog::consoleShows(line, false)) << line.toStdString();
        }
    }
    EXPECT_FALSE(console.contains(QStringLiteral("libsnipe"))) << console.toStdString();
    EXPECT_FALSE(console.contains(QStringLiteral("DiarizationBindings"))) << console.toStdString();

    EXPECT_TRUE(log.contains(QStringLiteral("[main] App-логирование: "))) << "the log keeps the lines as they are";
    EXPECT_EQ(log.count(QStringLiteral("[DiarizationBindings] загружены")), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("нет в этой сборке: libsnipe.so"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("ошибка загрузки libsnipe.so"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("DiarizationBindings недоступны"))) << log.toStdString();
    EXPECT_GT(logLines.size(), 100) << "every line is in the log";
}

// Made to fail on purpose by FailingCase.KeepsItsFourArtifacts, which runs
// it in a child process; disabled in the normal run.
using FailingOnPurpose = E2eCase;

TEST_F(FailingOnPurpose, DISABLED_FailsAfterADictationAttempt) {
    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    session->startTarget();
    session->startProgram();
    ASSERT_GE(session->waitForLine(QStringLiteral("[AppRoot] setContent: переключаю фазу"), 0, 120000), 0);
    ASSERT_TRUE(session->activateTarget());
    ASSERT_TRUE(session->typeIntoTarget(QStringLiteral("typed by the failing case")));
    ASSERT_TRUE(session->target()->waitForLine("text typed%20by%20the%20failing%20case"));
    ASSERT_TRUE(session->keyDown());
    ASSERT_TRUE(session->keyUp());
    ADD_FAILURE() << "made to fail on purpose";
}

TEST(FailingCase, KeepsItsFourArtifacts) {
    QTemporaryDir artifacts;
    ASSERT_TRUE(artifacts.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VARNEL_E2E_ARTIFACTS_DIR"), artifacts.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=FailingOnPurpose.DISABLED_FailsAfterADictationAttempt")});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_NE(child.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains(QStringLiteral("made to fail on purpose"))) << output.toStdString();

    const QString dir = artifacts.path() + QStringLiteral("/FailingOnPurpose.DISABLED_FailsAfterADictationAttempt");
    const QString log = varnel::test::readTextFile(dir + QStringLiteral("/app.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("[debugPrint    ] [AppRoot] setContent"))) << "app.log is the program's log file:\n" << log.toStdString();
    EXPECT_EQ(varnel::test::readTextFile(dir + QStringLiteral("/target-text.txt")), QStringLiteral("typed by the failing case"));
    const QString timeline = varnel::test::readTextFile(dir + QStringLiteral("/timeline.txt"));
    EXPECT_TRUE(timeline.contains(QStringLiteral(" keydown Alt_R\n"))) << timeline.toStdString();
    EXPECT_LT(timeline.indexOf(QStringLiteral(" keydown Alt_R")), timeline.indexOf(QStringLiteral(" keyup Alt_R")));
    QFile png(dir + QStringLiteral("/screen.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly)) << "no screenshot";
    const QByteArray head = png.read(24);
    ASSERT_TRUE(head.startsWith("\x89PNG\r\n\x1a\n")) << "screen.png is not a PNG";
    // IHDR: the whole root window of the case's desktop.
    const auto be32 = [&](int at) {
        return (quint32(quint8(head[at])) << 24) | (quint32(quint8(head[at + 1])) << 16) | (quint32(quint8(head[at + 2])) << 8) |
               quint32(quint8(head[at + 3]));
    };
    EXPECT_EQ(be32(16), 1280u);
    EXPECT_EQ(be32(20), 800u);
}

}  // namespace
