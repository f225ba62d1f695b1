#pragma once

// The gtest side of an end-to-end case: a clean E2eSession per case, named
// after the case, whose artifacts are kept when the case fails.
#include "E2eSession.h"
#include "HomeDock.h"
#include "core/Json.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace varnel::e2e {

// A library built for the tests (a scripted stand-in) in the program's
// runtime folder, listed with its digest in the runtime manifest as a
// downloaded component would be (one component: the manifest is written
// anew); its path there. The runtime folder's copy wins over the bundle's.
inline QString installRuntimeLibrary(const E2eSession& session, const QString& built, const char* componentId,
                                     const char* kind) {
    const QString libs = session.dataDir() + QStringLiteral("/runtime/libs");
    EXPECT_TRUE(QDir().mkpath(libs));
    const QString name = built.section(u'/', -1);
    const QString installed = libs + u'/' + name;
    EXPECT_TRUE(QFile::copy(built, installed)) << built.toStdString();
    QFile lib(installed);
    EXPECT_TRUE(lib.open(QIODevice::ReadOnly));
    const QByteArray bytes = lib.readAll();
    const std::string sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    const Json manifest = {{"schema_version", 1},
                           {"version", "1.0.0"},
                           {"signature", "c2ln"},
                           {"components",
                            {{componentId,
                              {{"display_name", "Test runtime"},
                               {"kind", kind},
                               {"url", "https://example.invalid/runtime/" + name.toStdString()},
                               {"sha256", sha},
                               {"size_bytes", bytes.size()}}}}}};
    EXPECT_TRUE(test::writeFile(session.dataDir() + QStringLiteral("/runtime/manifest.json"),
                                QByteArray::fromStdString(manifest.dump())));
    return installed;
}

class E2eCase : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        session = std::make_unique<E2eSession>(QString::fromLatin1(info->test_suite_name()) + u'.' + QString::fromLatin1(info->name()));
    }
    void TearDown() override {
        if (HasFailure() && session) session->keepArtifacts();
        session.reset();
    }

    // Preferences of the usual user, then the program up to its ready engine.
    void startDictationReadyProgram(bool onboardingCompleted = true) {
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(onboardingCompleted, &error)) << error.toStdString();
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady())
            << "the default engine never reported ready (\"[main] STT движок (<name>) готов\"); console:\n"
            << session->console().toStdString();
    }

    // The usual user (in the Russian interface when asked) with the target
    // window, from the home screen to the settings page by the dock's
    // Settings button; the main window's rectangle and id.
    void openSettingsFromHome(QRect* window, QString* windowId, bool russian = false) {
        session->startTarget();
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
        if (russian) {
            ASSERT_TRUE(session->writePreferences({QStringLiteral("ui.locale=string:ru")}, &error)) << error.toStdString();
        }
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
        ASSERT_TRUE(session->waitForMainWindow(window, windowId)) << "no main window";
        session->idle(800);
        // The window's top left corner: the home's title and banner, then
        // the settings page's sidebar.
        const QRect corner(window->x(), window->y() + 20, 285, 160);
        const QImage home = session->screenshot(QStringLiteral("e2e-settings-home")).copy(corner);
        ASSERT_FALSE(home.isNull());
        const qsizetype at = session->consoleSize();
        ASSERT_TRUE(session->clickAt(dockSettingsButton(*window)));
        ASSERT_GE(session->waitForLine(QStringLiteral("[NavigationAdapter] DEBUG fallback route=settings source=floating_dock"), at, 30000), 0)
            << session->console().mid(at).toStdString();
        // The page is built after that line, and on a loaded machine it
        // reaches the screen a second or more later: the corner is no longer
        // the home's and holds still.
        QImage last;
        const bool shown = session->waitUntil(
            [&] {
                session->idle(300);
                const QImage now = session->screenshot(QStringLiteral("e2e-settings-open")).copy(corner);
                const bool settled = now != home && now == last;
                last = now;
                return settled;
            },
            30000);
        ASSERT_TRUE(shown) << "the settings page did not reach the screen";
    }

    // The clipboard set to "S", the target focused, the key pressed and the
    // pill up; the console position before the press, or -1 (with the
    // failure recorded).
    qsizetype pressOverTarget() {
        // An earlier EXPECT of the case must not stop this press.
        if (!session->setClipboard(QStringLiteral("S"))) {
            ADD_FAILURE() << "xclip did not take the clipboard";
            return -1;
        }
        if (!session->activateTarget()) {
            ADD_FAILURE() << "the target window could not be activated";
            return -1;
        }
        const qsizetype from = session->consoleSize();
        if (!session->keyDown()) {
            ADD_FAILURE() << "xdotool keydown failed";
            return -1;
        }
        if (session->waitForLine(kE2eOverlayEntered, from, 20000) < 0) {
            ADD_FAILURE() << "the press did not open the pill (no \"" << kE2eOverlayEntered.toStdString()
                          << "\"): the hotkey service or the overlay service did not start a dictation; since the press:\n"
                          << session->console().mid(from).toStdString();
            return -1;
        }
        return from;
    }

    // One WAV spoken over the target: the press, the WAV played into `sink`
    // (the microphone's when empty) and the key released 300 ms after it;
    // the console position before the press, or -1 (with the failure
    // recorded).
    qsizetype speakWavOverTarget(const QString& wav, const QString& sink = QString()) {
        return playAndRelease(pressOverTarget(), wav, sink);
    }
    // After a press at console position `from` (-1: a failed press, passed
    // on), the WAV played into `sink` and the key released 300 ms after it;
    // `from`, or -1 with the failure recorded.
    qsizetype playAndRelease(qsizetype from, const QString& wav, const QString& sink = QString()) {
        if (from < 0) return -1;
        if (!session->play(wav, sink)) {
            ADD_FAILURE() << "paplay failed";
            return -1;
        }
        session->idle(300);
        if (!session->keyUp()) {
            ADD_FAILURE() << "xdotool keyup failed";
            return -1;
        }
        return from;
    }

    // One WAV over the target (speakWavOverTarget), then the wait for the
    // target's text and the paste line. The target's text before the
    // press, or none with the failure recorded; `pressedAt` gets the
    // console position before the press.
    std::optional<QString> dictateWavOverTarget(const QString& wav, int textWaitMs = 60000, const QString& sink = QString(),
                                                qsizetype* pressedAt = nullptr) {
        const QString before = session->targetText();
        const qsizetype from = speakWavOverTarget(wav, sink);
        if (pressedAt) *pressedAt = from;
        if (from < 0) return std::nullopt;
        if (!session->waitForTargetChange(before, textWaitMs)) {
            ADD_FAILURE() << "no text reached the target window:\n" << session->console().mid(from).toStdString();
            return std::nullopt;
        }
        if (session->waitForLine(kE2ePasteSent, from, 30000) < 0) {
            ADD_FAILURE() << "no \"" << kE2ePasteSent.toStdString() << "\"";
            return std::nullopt;
        }
        return before;
    }

    std::unique_ptr<E2eSession> session;
};

}  // namespace varnel::e2e
