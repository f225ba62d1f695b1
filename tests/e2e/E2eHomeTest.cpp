// The home screen through the real program of a user past the onboarding:
// the home's "Ready" face with its dock,
// a dictation started and stopped with the record button while a sentence
// plays into the microphone, the result equal to the newest history row,
// Copy, and the dock's Settings button opening the settings route. The
// screen is read from screenshots (`import -window root`) of the private
// desktop; the pictures are kept in build/artifacts/screens/e2e-home-*.png.
#include "E2eCase.h"
#include "HomeDock.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString kHomeOverlayEntered = QStringLiteral("[overlay] Вход в overlay-режим (mode=Dictate)");

class Home : public E2eCase {
protected:
    bool findWindow() { return session->waitForMainWindow(&window, &windowId); }
    QImage screenshot(const QString& name) {
        session->idle(600);  // past the dock's fold and the face's entrance
        const QImage shot = session->screenshot(QStringLiteral("e2e-home-") + name);
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        return shot;
    }
    // Points of the window, in screen coordinates.
    QPoint centreX(int fromBottom, int dx = 0) const { return {window.x() + window.width() / 2 + dx, window.y() + window.height() - fromBottom}; }
    bool clickAt(const QPoint& p) { return session->clickAt(p); }
    QPoint recordButton(bool recording) const { return dockRecordButton(window, recording); }
    QPoint copyButton() const { return dockCopyButton(window); }
    QPoint settingsButton() const { return dockSettingsButton(window); }

    // Pixels of the icons in the dock's row further than 46 px from its
    // centre (the record button's widget is 76 px wide).
    int sideIconPixels(const QImage& shot) const {
        int n = 0;
        const int cx = window.x() + window.width() / 2;
        for (int y = window.bottom() - 40 - 60; y < window.bottom() - 40 - 16; ++y) {
            for (int x = cx - 200; x < cx + 200; ++x) {
                if (std::abs(x - cx) < 46) continue;
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 120 && c.green() > 120 && c.blue() > 120) ++n;
            }
        }
        return n;
    }
    // Red pixels of the timer row, 120 px above the bottom.
    int timerPixels(const QImage& shot) const {
        int n = 0;
        const int cx = window.x() + window.width() / 2;
        for (int y = window.bottom() - 120 - 24; y < window.bottom() - 120; ++y) {
            for (int x = cx - 60; x < cx + 60; ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 180 && c.green() < 120 && c.blue() < 120) ++n;
            }
        }
        return n;
    }
    // Light grey to white text pixels in the panel, below the banners and
    // above the window's middle (the quality chip's coloured values and its
    // dim captions do not count).
    int textPixels(const QImage& shot) const {
        int n = 0;
        for (int y = window.y() + 190; y < window.y() + window.height() / 2 + 20; ++y) {
            for (int x = window.x() + 40; x < window.right() - 40; ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 130 && c.green() > 130 && c.blue() > 130) ++n;
            }
        }
        return n;
    }
    // The mean difference of the two pictures' channels over the rectangle.
    static double meanDifference(const QImage& a, const QImage& b, const QRect& r) {
        double sum = 0;
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); y += 2) {
            for (int x = r.left(); x <= r.right(); x += 2) {
                const QColor p = a.pixelColor(x, y);
                const QColor q = b.pixelColor(x, y);
                sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
                ++n;
            }
        }
        return n ? sum / (3.0 * n) : 0;
    }
    // The home screen of a user whose onboarding is done, once the default
    // engine is ready (the first run's pages have their own cases).
    void openHome() {
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
        ASSERT_TRUE(findWindow()) << "no main window";
        session->idle(800);
    }

    QRect window;
    QString windowId;
};

TEST_F(Home, AUserDictatesWithTheRecordButtonAndCopiesTheResult) {
    openHome();
    if (HasFatalFailure()) return;
    const QImage ready = screenshot(QStringLiteral("ready"));
    ASSERT_FALSE(ready.isNull());
    EXPECT_GT(sideIconPixels(ready), 40) << "Settings, the source and History beside the record button";
    EXPECT_EQ(timerPixels(ready), 0);

    const QString wav = session->renderSpeech(QStringLiteral("home"), E2eSession::referenceSentences().first());
    ASSERT_FALSE(wav.isEmpty());
    qsizetype from = session->consoleSize();
    ASSERT_TRUE(clickAt(recordButton(false)));
    ASSERT_GE(session->waitForLine(QStringLiteral("[stream-ctrl] startRecording"), from, 30000), 0) << session->console().mid(from).toStdString();
    const QImage recording = screenshot(QStringLiteral("recording"));
    EXPECT_GT(timerPixels(recording), 10) << "the timer row";
    EXPECT_LT(sideIconPixels(recording), 5) << "both dock groups folded";

    ASSERT_TRUE(session->play(wav));
    const bool liveText = session->waitUntil([&] { return textPixels(screenshot(QStringLiteral("live"))) > 200; }, 30000);
    EXPECT_TRUE(liveText) << "the live text";

    from = session->consoleSize();
    ASSERT_TRUE(clickAt(recordButton(true)));
    ASSERT_GE(session->waitForLine(QStringLiteral("[db] Сохранено id="), from, 60000), 0) << session->console().mid(from).toStdString();
    const QImage result = screenshot(QStringLiteral("result"));
    EXPECT_EQ(timerPixels(result), 0);
    EXPECT_GT(textPixels(result), 200) << "the result in the editor";
    EXPECT_GT(sideIconPixels(result), 40) << "the groups are back";

    QString error;
    const QJsonArray rows = session->historyRows(&error);
    ASSERT_FALSE(rows.isEmpty()) << error.toStdString();
    const QString newest = rows.last().toObject().value(QStringLiteral("text")).toString();
    ASSERT_FALSE(newest.trimmed().isEmpty());

    // Copy: the result shown is the newest row's text.
    ASSERT_TRUE(session->setClipboard(QStringLiteral("before copy")));
    ASSERT_TRUE(clickAt(copyButton()));
    EXPECT_TRUE(session->waitForClipboard(newest)) << session->clipboard().toStdString() << " vs " << newest.toStdString();
    screenshot(QStringLiteral("copied"));
    EXPECT_FALSE(session->pillGeometry().has_value()) << "no recording pill for the home's own dictation";
    EXPECT_LT(session->findLine(kHomeOverlayEntered), 0);
    EXPECT_EQ(session->terminateProgram(), 0);
}

TEST_F(Home, TheDocksSettingsButtonOpensTheSettingsRoute) {
    openHome();
    if (HasFatalFailure()) return;
    const QImage home = screenshot(QStringLiteral("before-settings"));
    const qsizetype from = session->consoleSize();
    ASSERT_TRUE(clickAt(settingsButton()));
    ASSERT_GE(session->waitForLine(QStringLiteral("[NavigationAdapter] DEBUG fallback route=settings source=floating_dock"), from, 30000), 0)
        << session->console().mid(from).toStdString();
    const QImage settings = screenshot(QStringLiteral("settings"));
    ASSERT_FALSE(settings.isNull());
    // The settings page covers the home: its sidebar fills the left of the
    // window where the home showed its dark background.
    const QRect sidebar(window.x() + 12, window.y() + 120, 260, 300);
    EXPECT_GT(meanDifference(home, settings, sidebar), 6.0);
    EXPECT_GT(sideIconPixels(home), 40);
    EXPECT_EQ(session->terminateProgram(), 0);
}

}  // namespace
