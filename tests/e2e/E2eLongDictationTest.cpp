// A long toggle dictation end to end: the real program with the realtime
// whisper engine in toggle mode hears the five LibriVox clips of
// pocketsphinx-testdata as one 25 s recording between two presses of
// Ctrl+Alt+Space. Past 15 s the dictation moves to the sliding long session;
// the pasted text must lose or double no word at its seams, stay within
// 0.05 of the clips' one-by-one word error rate, and leave no spill file
// behind (neither in the sessions cache nor under <tmp>/stt-drafts).
#include "E2eCase.h"
#include "HeronDirectDecoder.h"

#include "benchmark/TranscriptMetrics.h"
#include "stt/DecodeThreads.h"
#include "support/TranscriptSeams.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>

#include <iostream>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString kToggleKey = QStringLiteral("ctrl+alt+space");

class LongDictation : public E2eCase {
protected:
    bool pressToggle() { return session->keyDown(kToggleKey) && session->keyUp(kToggleKey); }
};

QStringList filesUnder(const QString& folder) {
    QStringList out;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
        out << it.next();
    }
    return out;
}

TEST_F(LongDictation, TheFiveClipsBetweenTwoTogglePressesArePastedWithEveryWord) {
    QString error;
    const QList<test::LibrivoxClip> clips = test::librivoxClips(&error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QStringList references, wavs;
    for (const test::LibrivoxClip& c : clips) {
        references << c.reference;
        wavs << c.wav;
    }
    const QString reference = references.join(u' ');
    const QString stream = session->home() + QStringLiteral("/scratch/librivox-stream.wav");
    // With the lead-in of the other cases' speech: the capture opens a
    // moment after the pill.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), QStringList(wavs) << stream << QStringLiteral("pad")
                                                           << QStringLiteral("0.3") << QStringLiteral("0")),
              0)
        << "sox could not join the clips";

    // The small English model: the stop's final decodes the session's last
    // window (up to 30 s), which must fit the stop's one-minute guard on a
    // busy machine. The bound's base: each clip on its own, straight
    // through that model.
    HeronDirectDecoder::Settings model;
    model.modelPath = QStringLiteral(VARNEL_E2E_BUILD_DIR "/assets/models/ggml-tiny.en.bin");
    // On the free processors only, as the program decodes: four threads
    // waiting on each other on a loaded machine took minutes for the clips.
    model.threads = DecodeThreads::now(model.threads);
    QStringList oneByOne;
    {
        HeronDirectDecoder decoder(model);
        for (const QString& wav : wavs) oneByOne << decoder.decodeFile(wav);
    }
    const double base = TranscriptMetrics::compute(reference, oneByOne.join(u' ')).wer;

    const QString tmp = session->home() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    session->setProgramVariable(QStringLiteral("TMPDIR"), tmp);
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    ASSERT_TRUE(session->writePreferences({QStringLiteral("hotkey.activation_mode=string:toggle"),
                                           QStringLiteral("stt_engine_type=string:realtimeWhisper"),
                                           QStringLiteral("whisper_model=string:tiny.en")},
                                          &error))
        << error.toStdString();
    session->startTarget();
    session->startProgram();
    ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();

    ASSERT_TRUE(session->setClipboard(QStringLiteral("S")));
    ASSERT_TRUE(session->activateTarget());
    const QString before = session->targetText();
    const qsizetype from = session->consoleSize();
    ASSERT_TRUE(pressToggle());
    ASSERT_GE(session->waitForLine(QStringLiteral("[overlay] Вход в overlay-режим"), from, 20000), 0)
        << session->console().mid(from).toStdString();
    // The pill comes first; on a loaded machine the microphone opened 2 s
    // after it, and the clips' first words played to no one.
    ASSERT_GE(session->waitForLine(QStringLiteral("[stream-ctrl] [AUDIT] chunk subscription created"), from, 20000), 0)
        << session->console().mid(from).toStdString();
    ASSERT_TRUE(session->play(stream));
    session->idle(300);
    ASSERT_TRUE(pressToggle());
    QElapsedTimer stopToPaste;
    stopToPaste.start();
    // The stop decodes the last window of the long session: on a busy
    // machine that takes a while. A key the loaded machine held down for
    // two seconds once put a blank in the target before the paste: the
    // words are what is awaited.
    ASSERT_TRUE(session->waitUntil([&] { return !addedText(before, session->targetText()).isEmpty(); }, 600000))
        << "no text reached the target window:\n"
        << session->console().mid(from).toStdString();
    ASSERT_GE(session->waitForLine(QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK"), from, 60000), 0);
    const QString added = addedText(before, session->targetText());
    const double wer = TranscriptMetrics::compute(reference, added).wer;
    std::cout << "[e2e] long toggle dictation: WER " << wer << " (one by one " << base << "), stop to paste "
              << stopToPaste.elapsed() << " ms \"" << added.toStdString() << "\"" << std::endl;
    EXPECT_LE(wer, base + 0.05) << added.toStdString();
    EXPECT_EQ(test::transcriptSeamFaults(reference, added), QStringList()) << added.toStdString();

    EXPECT_EQ(session->terminateProgram(), 0);
    EXPECT_EQ(filesUnder(session->home() + QStringLiteral("/.cache/varnel/sessions")), QStringList())
        << "the session's spill file is deleted with it";
    EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/stt-drafts"))) << "live dictation spills into the sessions cache";
}

}  // namespace
