// The chosen microphone end to end: "audio_input_device" names a source of
// the sound server (a remapped source over a feed sink of its own, as a USB
// microphone would be), the sentence is played into that feed while the
// default microphone stays silent, and the text must land in the target; a
// chosen source that is gone warns and the default microphone records; the
// source chosen in the settings' dialog by clicks records, and "Default"
// chosen there brings the default microphone back.
#include "E2eCase.h"
#include "ScreenBands.h"

#include "benchmark/TranscriptMetrics.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString kChosenFeed = QStringLiteral("varnel_e2e_feed");
const QString kChosenSource = QStringLiteral("varnel_e2e_usb");
const QString kChosenId = QStringLiteral("PulseAudio:varnel_e2e_usb");

class ChosenMicrophone : public E2eCase {
protected:
    // The feed sink and the source over its monitor; false with the failure
    // recorded.
    bool loadChosenSource() {
        feed = session->loadPulseModule(QStringLiteral("module-null-sink sink_name=") + kChosenFeed +
                                        QStringLiteral(" format=float32le rate=48000 channels=1 sink_properties=device.description=E2eUsbFeed"));
        if (feed < 0) {
            ADD_FAILURE() << "pactl could not load the feed sink";
            return false;
        }
        source = session->loadPulseModule(QStringLiteral("module-remap-source source_name=") + kChosenSource + QStringLiteral(" master=") +
                                          kChosenFeed + QStringLiteral(".monitor channels=1 source_properties=device.description=E2eUsbMic"));
        if (source < 0) {
            ADD_FAILURE() << "pactl could not load the remapped source";
            return false;
        }
        return true;
    }

    void startWithChosenDevice() {
        QString error;
        ASSERT_TRUE(session->writePreferences({QStringLiteral("audio_input_device=string:") + kChosenId}, &error)) << error.toStdString();
        session->startTarget();
        startDictationReadyProgram();
    }

    // One sentence played into `sink` with the key held; the text the
    // target gained ("" with the failure recorded).
    QString dictateInto(const QString& sink, const QString& name, const QString& sentence) {
        const QString wav = session->renderSpeech(name, sentence);
        if (wav.isEmpty()) {
            ADD_FAILURE() << "espeak-ng or sox failed";
            return {};
        }
        const std::optional<QString> before = dictateWavOverTarget(wav, 90000, sink, &from);
        return before ? addedText(*before, session->targetText()) : QString();
    }

    void expectHeard(const QString& sentence, const QString& added) {
        const TranscriptMetrics m = TranscriptMetrics::compute(sentence, added);
        std::cout << "[e2e] WER " << m.wer << " \"" << added.toStdString() << "\"" << std::endl;
        EXPECT_LE(m.wer, 0.35) << "heard \"" << added.toStdString() << "\" for \"" << sentence.toStdString() << "\"";
    }

    int feed = -1;
    int source = -1;
    qsizetype from = 0;
};

TEST_F(ChosenMicrophone, ASentenceIntoTheChosenSourceLandsInTheTarget) {
    ASSERT_TRUE(loadChosenSource());
    startWithChosenDevice();
    const QStringList sentences = E2eSession::referenceSentences();
    ASSERT_GE(sentences.size(), 2);
    // Two dictations: the first open of the source and one after a release.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sentences[i].toStdString());
        const QString added = dictateInto(kChosenFeed, QStringLiteral("chosen-%1").arg(i + 1), sentences[i]);
        expectHeard(sentences[i], added);
        EXPECT_GE(session->findLine(QStringLiteral("[audio_wrapper] ctx_create device='") + kChosenId + QStringLiteral("' (source)")), 0)
            << "the capture did not open the chosen source";
        EXPECT_LT(session->findLine(QStringLiteral("[audio_wrapper] WARN device_id")), 0);
    }
}

TEST_F(ChosenMicrophone, AChosenSourceThatIsGoneWarnsAndTheDefaultRecords) {
    ASSERT_TRUE(loadChosenSource());
    ASSERT_TRUE(session->unloadPulseModule(source));
    ASSERT_TRUE(session->unloadPulseModule(feed));
    startWithChosenDevice();
    const QString sentence = E2eSession::referenceSentences().first();
    const QString added = dictateInto(qEnvironmentVariable("VARNEL_PULSE_MIC_SINK"), QStringLiteral("fallback"), sentence);
    expectHeard(sentence, added);
    EXPECT_GE(session->findLine(QStringLiteral("[audio_wrapper] WARN device_id '") + kChosenId +
                                QStringLiteral("' не найден, fallback на default input")),
              0)
        << session->console().toStdString();
}

// The microphone chosen as a user chooses it: the home's dock opens the
// settings, the AUDIO section's "Input device" row opens the dialog, and an
// entry is clicked. Two sources are listed: one over the default
// microphone's feed, then the chosen one over a feed of its own.
class PickedMicrophone : public ChosenMicrophone {
protected:
    bool loadBothSources() {
        builtIn = session->loadPulseModule(QStringLiteral(
            "module-remap-source source_name=varnel_e2e_builtin master=varnel_mic.monitor channels=1 "
            "source_properties=device.description=E2eBuiltinMic"));
        if (builtIn < 0) {
            ADD_FAILURE() << "pactl could not load the source over the default feed";
            return false;
        }
        return loadChosenSource();
    }

    // The usual user (in the Russian interface when asked) with the target
    // window, from the home screen to the settings page.
    void openSettings(bool russian = false) { openSettingsFromHome(&window, &windowId, russian); }

    // Opens the picker from the settings page and clicks the dialog's entry
    // `entry` (0 "Default", then the sources in their order); the open
    // dialog's screenshot is kept as e2e-picker-open-<shot>.png; `whileOpen`
    // runs before the click, with `lines` the dialog's.
    void chooseInDialog(int entry, const QString& shot, const std::function<void()>& whileOpen = {}) {
        ASSERT_EQ(session->desktop().xdotool({"windowactivate", "--sync", windowId.toStdString()}), 0);
        session->idle(600);
        const QImage page = session->screenshot(QStringLiteral("e2e-picker-page-") + shot);
        ASSERT_FALSE(page.isNull());
        // The pane right of the sidebar, below the page's title: the first
        // white line is the "Input device" row's title (the section labels
        // and the row's value are grey).
        const QRect pane(window.x() + 300, window.y() + 70, window.width() - 340, window.height() / 2);
        const QList<QPair<int, int>> rows = whiteTextBands(page, pane);
        ASSERT_FALSE(rows.isEmpty()) << "no row title in the settings pane";
        const int rowY = (rows.first().first + rows.first().second) / 2;
        // The pane, and the row with it, is centred in the window.
        const int cx = window.x() + window.width() / 2;
        ASSERT_TRUE(session->clickAt({cx, rowY}));
        // The dialog, 460 px wide at the window's middle over a dimmed
        // window: its white lines are the title and one per entry.
        const QRect titles(cx - 230 + 30, window.y(), 180, window.height());
        QImage open;
        const bool shown = session->waitUntil(
            [&] {
                session->idle(400);
                open = session->screenshot(QStringLiteral("e2e-picker-open-") + shot);
                lines = whiteTextBands(open, titles);
                return lines.size() == 4;
            },
            20000);
        ASSERT_TRUE(shown) << "the dialog's lines: " << describeBands(lines).toStdString();
        if (whileOpen) {
            whileOpen();
            if (HasFatalFailure()) return;
        }
        ASSERT_TRUE(session->clickAt({cx - 100, (lines[entry + 1].first + lines[entry + 1].second) / 2}));
    }

    // chooseInDialog, then the choice in the console and in the stored
    // preferences: `storedId`, or no "audio_input_device" at all.
    void chooseAndExpectStored(int entry, const std::optional<QString>& storedId, const QString& shot,
                               const std::function<void()>& whileOpen = {}) {
        const qsizetype at = session->consoleSize();
        chooseInDialog(entry, shot, whileOpen);
        if (HasFatalFailure()) return;
        ASSERT_GE(session->waitForLine(QStringLiteral("[settings] audio_input_device: ") + storedId.value_or(QStringLiteral("(default)")), at,
                                       10000),
                  0)
            << session->console().mid(at).toStdString();
        EXPECT_TRUE(session->waitUntil(
            [&] {
                const QJsonObject prefs = session->storedPreferences();
                if (storedId) return prefs.value(QStringLiteral("audio_input_device")).toString() == *storedId;
                return !prefs.isEmpty() && !prefs.contains(QStringLiteral("audio_input_device"));
            },
            10000))
            << QJsonDocument(session->storedPreferences()).toJson().toStdString();
    }

    // Green (a level above 0.02) pixels of the level bar under the dialog's
    // line `line`: the bar lies below the entry's title, in the entry's width.
    int greenBarPixels(const QImage& shot, int line) const {
        const int cx = window.x() + window.width() / 2;
        int n = 0;
        for (int y = lines[line].second + 3; y <= lines[line].second + 16; ++y) {
            for (int x = cx - 200; x < cx + 180; ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.green() > 150 && c.red() < 110 && c.blue() < 140) ++n;
            }
        }
        return n;
    }

    int builtIn = -1;
    QList<QPair<int, int>> lines;
    QRect window;
    QString windowId;
};

TEST_F(PickedMicrophone, TheSourceChosenInTheDialogRecordsAndDefaultBringsTheDefaultBack) {
    ASSERT_TRUE(loadBothSources());
    openSettings();
    if (HasFatalFailure()) return;
    const QStringList sentences = E2eSession::referenceSentences();
    ASSERT_GE(sentences.size(), 2);

    // The second source chosen. While the dialog is open, a tone into the chosen source's feed moves
    // its bar and leaves the other on its track.
    const QString tone = session->home() + QStringLiteral("/scratch/tone.wav");
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                                        QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), tone,
                                                        QStringLiteral("synth"), QStringLiteral("20"), QStringLiteral("sine"),
                                                        QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")}),
              0);
    QProcess player;
    chooseAndExpectStored(2, kChosenId, QStringLiteral("first"), [&] {
        EXPECT_EQ(greenBarPixels(session->screenshot(QStringLiteral("e2e-picker-open-silent")), 3), 0);
        player.start(QStringLiteral("paplay"), {QStringLiteral("-d"), kChosenFeed, tone});
        ASSERT_TRUE(player.waitForStarted(5000));
        QImage live;
        // A hang guard only: the tone plays for 20 s.
        EXPECT_TRUE(session->waitUntil(
            [&] {
                live = session->screenshot(QStringLiteral("e2e-picker-open-live"));
                return greenBarPixels(live, 3) > 20;
            },
            15000))
            << "the played source's bar stays on its track";
        EXPECT_EQ(greenBarPixels(live, 2), 0) << "the other source's bar moves";
        player.kill();
        player.waitForFinished(5000);
    });
    if (HasFatalFailure()) return;
    // Its sentence is heard while the default feed stays silent.
    qsizetype at = session->consoleSize();
    expectHeard(sentences[0], dictateInto(kChosenFeed, QStringLiteral("picked"), sentences[0]));
    EXPECT_GE(session->findLine(QStringLiteral("[audio_wrapper] ctx_create device='") + kChosenId + QStringLiteral("' (source)"), at), 0)
        << "the capture did not open the chosen source:\n" << session->console().mid(at).toStdString();

    // "Default": the preference goes, and the default feed is heard.
    chooseAndExpectStored(0, std::nullopt, QStringLiteral("again"));
    if (HasFatalFailure()) return;
    at = session->consoleSize();
    expectHeard(sentences[1], dictateInto(qEnvironmentVariable("VARNEL_PULSE_MIC_SINK"), QStringLiteral("default"), sentences[1]));
    EXPECT_GE(session->findLine(QStringLiteral("[audio_wrapper] ctx_create device='*requested='(null)')"), at), 0)
        << "the capture did not open the default input:\n" << session->console().mid(at).toStdString();
    EXPECT_LT(session->findLine(QStringLiteral("[audio_wrapper] WARN device_id")), 0);
    EXPECT_EQ(session->terminateProgram(), 0);
}

// The same dialog in the Russian interface: the second source chosen, then
// "По умолчанию", each reaching the stored preferences.
TEST_F(PickedMicrophone, TheRussianDialogChoosesTheSecondSourceAndThenTheDefault) {
    ASSERT_TRUE(loadBothSources());
    openSettings(true);
    if (HasFatalFailure()) return;
    chooseAndExpectStored(2, kChosenId, QStringLiteral("ru"));
    if (HasFatalFailure()) return;
    chooseAndExpectStored(0, std::nullopt, QStringLiteral("ru-again"));
    if (HasFatalFailure()) return;
    EXPECT_EQ(session->terminateProgram(), 0);
}

}  // namespace
