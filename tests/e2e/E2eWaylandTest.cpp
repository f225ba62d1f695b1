// Dictation into a native Wayland program: the real program (its windows on
// the X display) is told of a headless sway by WAYLAND_DISPLAY, has no
// keyboard devices, so the user went on with `varnel --toggle-recording` on
// a desktop shortcut, and the text it hears must land in the fixture's
// target, a native Wayland client there with a Russian keyboard layout on
// the seat, through the compositor's virtual keyboard, in English and in
// Russian; the user's clipboard (the compositor's) is given back.
#include "E2eCase.h"

#include "benchmark/TranscriptMetrics.h"
#include "support/RussianSpeech.h"

#include <iostream>
#include <tuple>

using namespace varnel;
using namespace varnel::e2e;

namespace {

class WaylandDictation : public E2eCase {};

TEST_F(WaylandDictation, EnglishAndRussianLandInANativeWaylandTargetAndTheClipboardComesBack) {
    session->useWaylandCompositor("ru");
    session->startTarget();
    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    const QString english = E2eSession::referenceSentences().value(0);
    const QString russian = QString::fromUtf8("Спасибо за помощь, до завтра.");
    const QString englishWav = session->renderSpeech(QStringLiteral("wayland-en"), english);
    ASSERT_FALSE(englishWav.isEmpty()) << "espeak-ng or sox failed";
    const QString russianWav = session->home() + QStringLiteral("/scratch/wayland-ru.wav");
    ASSERT_TRUE(test::renderRussianSpeech(russian, QStringLiteral("aleksandr"), russianWav, 0.3, 0.0, &error))
        << error.toStdString();

    // Each language in the interface of its own (the recogniser follows it).
    for (const auto& [locale, said, wav] : {std::tuple{QStringLiteral("en"), english, englishWav},
                                            std::tuple{QStringLiteral("ru"), russian, russianWav}}) {
        SCOPED_TRACE(said.toStdString());
        ASSERT_TRUE(session->writePreferences({QStringLiteral("ui.locale=string:") + locale,
                                               QStringLiteral("hotkey.activation_mode=string:toggle")},
                                              &error))
            << error.toStdString();
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
        ASSERT_TRUE(session->setClipboard(QStringLiteral("S")));
        const QString before = session->targetText();
        const qsizetype from = session->consoleSize();
        ASSERT_TRUE(session->toggleRecording());
        ASSERT_GE(session->waitForLine(QStringLiteral("[overlay] Вход в overlay-режим (mode="), from, 20000), 0)
            << "the toggle opened no pill:\n" << session->console().mid(from).toStdString();
        ASSERT_TRUE(session->play(wav));
        session->idle(300);
        ASSERT_TRUE(session->toggleRecording());
        ASSERT_TRUE(session->waitForTargetChange(before)) << "no text reached the target:\n"
                                                          << session->console().mid(from).toStdString();
        ASSERT_GE(session->waitForLine(kE2ePasteSent, from, 30000), 0);
        const qint64 landedNs = session->firstTargetChangeAfter(session->lastKeyUpNs());
        EXPECT_TRUE(session->waitForClipboard(QStringLiteral("S"))) << "the user's clipboard is given back after the paste";
        const QString added = addedText(before, session->targetText());
        const TranscriptMetrics m = TranscriptMetrics::compute(said, added);
        std::cout << "[e2e] wayland: WER " << m.wer << " \"" << added.toStdString() << "\", key-up to text "
                  << (landedNs - session->lastKeyUpNs()) / 1000000 << " ms (stop command to text)" << std::endl;
        EXPECT_LE(m.wer, 0.35) << "heard \"" << added.toStdString() << "\": " << m.toString().toStdString();
        // The first word whole: no key was lost to the new keymap.
        EXPECT_TRUE(added.startsWith(said.section(u' ', 0, 0).left(4), Qt::CaseInsensitive)) << added.toStdString();
        EXPECT_GE(session->findLine(QStringLiteral("Wayland: вставка через виртуальную клавиатуру композитора")), 0)
            << session->console().toStdString();
        EXPECT_EQ(session->terminateProgram(), 0);
    }
}

}  // namespace
