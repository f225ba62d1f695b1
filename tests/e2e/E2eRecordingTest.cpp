// A dictation's audio end to end: the real program keeps it as a sealed WAV
// while "audio_retention_policy" says keep, a later start with
// deleteAfterTranscription wipes it, and the start and stop cues are heard
// on the sound server's output (parec on the fixture's output monitor).
#include "E2eCase.h"

#include "../audio/CueListening.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <iostream>

using namespace varnel;
using namespace varnel::e2e;
using varnel::test::OutputListener;

namespace {

const QString kRecordingPillUp = QStringLiteral("[overlay] Вход в overlay-режим (mode=Dictate)");
const QString kRecordingPasted = QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK");

// The RMS above which a frame counts as speech when what reached the
// microphone is held against the recording: the noise suppression leaves a
// sentence's last, quiet sounds at a few thousandths, and its silence at 0.
constexpr double kQuietSpeech = 0.003;

class Recording : public E2eCase {
protected:
    // What read_recording.py makes of a file (sealed ones opened with the
    // machine key), its speech span above the given RMS.
    QJsonObject readBack(const QString& file, double threshold = 0.01) {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {test::sourceDir() + QStringLiteral("/tests/audio/read_recording.py"), file,
                                                     QStringLiteral("--key"), session->machineKeyFile(), QStringLiteral("--threshold"),
                                                     QString::number(threshold)});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            ADD_FAILURE() << "read_recording.py failed on " << file.toStdString() << ": " << p.readAllStandardError().toStdString();
            return {};
        }
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    QJsonArray rows() {
        QString error;
        QJsonArray r = session->historyRows(&error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return r;
    }

    struct Heard {
        QString pressed;        // the tone runs heard before the key went up ("660 990")
        QString released;       // and after it ("990 660")
        double fedSeconds = 0;  // the speech span that reached the microphone
    };

    // One push-to-talk dictation of the WAV over the target while the
    // output and the microphone's feed are listened to. What reached the
    // microphone is what the recording must hold.
    Heard dictate(const QString& wav) {
        const QString before = session->targetText();
        OutputListener ear;
        OutputListener mic(qEnvironmentVariable("VARNEL_PULSE_MIC_SINK"));
        if (!ear.start() || !mic.start()) return {};
        const qint64 listening = E2eSession::monotonicNs();
        const qsizetype from = session->consoleSize();
        EXPECT_TRUE(session->activateTarget());
        EXPECT_TRUE(session->keyDown());
        EXPECT_GE(session->waitForLine(kRecordingPillUp, from, 20000), 0) << session->console().mid(from).toStdString();
        EXPECT_TRUE(session->play(wav));
        session->idle(300);
        EXPECT_TRUE(session->keyUp());
        EXPECT_TRUE(session->waitForTargetChange(before)) << "no text reached the target window";
        EXPECT_GE(session->waitForLine(kRecordingPasted, from, 30000), 0);
        session->idle(800);  // the stop cue is over by then
        const QList<qint16> heard = ear.stop();
        const double fed = test::loudSpan(mic.stop(), kQuietSpeech);
        const double keyUpSeconds = double(session->lastKeyUpNs() - listening) / 1e9;
        QStringList pressed, released;
        for (const test::HeardTone& t : test::heardTones(heard, {440, 660, 990})) {
            QStringList& part = t.startSeconds < keyUpSeconds ? pressed : released;
            const QString hz = QString::number(t.hz);
            if (part.isEmpty() || part.last() != hz) part << hz;
        }
        session->note(QStringLiteral("heard: ") + pressed.join(u' ') + QStringLiteral(" | ") + released.join(u' '));
        std::cout << "[e2e] heard after the press: \"" << pressed.join(u' ').toStdString() << "\", after the release: \""
                  << released.join(u' ').toStdString() << "\"" << std::endl;
        return {pressed.join(u' '), released.join(u' '), fed};
    }

    // What the capture said: the audio worker's lines of the app log (its
    // pause tells how long it waited for the last samples) and the capture
    // library's on the console (a lost stretch of input is a WARN there).
    QString captureLines() const {
        QStringList lines;
        for (const QString& line : session->appLog().split(u'\n'))
            if (line.contains(QStringLiteral("[audio-isolate]"))) lines << line;
        lines << session->linesWith(QStringLiteral("[audio_wrapper]"));
        return lines.join(u'\n');
    }

    void startWith(const QStringList& settings) {
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
        ASSERT_TRUE(session->writePreferences(settings, &error)) << error.toStdString();
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
    }
};

TEST_F(Recording, AKeptRecordingIsSealedUntilTheRetentionSaysOtherwiseAndTheCuesAreHeard) {
    session->startTarget();
    const QString sentence = E2eSession::referenceSentences().value(0);
    const QString wav = session->renderSpeech(QStringLiteral("sentence"), sentence);
    ASSERT_FALSE(wav.isEmpty());
    const QString recordings = session->dataDir() + QStringLiteral("/recordings");

    // Kept, with the cues on (the default).
    ASSERT_NO_FATAL_FAILURE(startWith({QStringLiteral("audio_retention_policy=string:keep")}));
    const Heard heard = dictate(wav);
    EXPECT_EQ(heard.pressed, QStringLiteral("660 990")) << "the start cue after the press";
    EXPECT_EQ(heard.released, QStringLiteral("990 660")) << "the stop cue after the release";

    QJsonArray saved;
    session->waitUntil([&] { return (saved = rows()).size() == 1; }, 10000);
    ASSERT_EQ(saved.size(), 1);
    const QString audio = saved[0].toObject().value(QStringLiteral("audio_path")).toString();
    ASSERT_FALSE(audio.isEmpty()) << "the row names its recording";
    EXPECT_EQ(QFileInfo(audio).absolutePath(), recordings);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^rec_\\d{16}\\.wav$")).match(QFileInfo(audio).fileName()).hasMatch()) << audio.toStdString();
    EXPECT_EQ(test::fileMode(audio), 0600);
    EXPECT_EQ(QDir(recordings).entryList(QDir::Files), QStringList{QFileInfo(audio).fileName()}) << "no raw file is left";
    const QJsonObject back = readBack(audio, kQuietSpeech);
    EXPECT_TRUE(back.value("sealed").toBool());
    EXPECT_EQ(back.value("rate").toInt(), 16000);
    EXPECT_EQ(back.value("channels").toInt(), 1);
    const double spoken = readBack(wav).value("speech_seconds").toDouble();
    const double recorded = back.value("speech_seconds").toDouble();
    std::cout << "[e2e] speech span: played " << spoken << " s, reached the microphone " << heard.fedSeconds << " s, recorded "
              << recorded << " s (from " << back.value("speech_start").toDouble() << " to " << back.value("speech_end").toDouble()
              << " of " << back.value("seconds").toDouble() << " s)" << std::endl;
    EXPECT_GT(heard.fedSeconds, 0.5 * spoken) << "the sentence did not reach the microphone";
    EXPECT_NEAR(recorded, heard.fedSeconds, 0.3) << "the recording holds the sentence; the capture said:\n"
                                                 << captureLines().toStdString();
    ASSERT_EQ(session->terminateProgram(), 0);

    // A restart keeps it; with the cues off a dictation is silent.
    ASSERT_NO_FATAL_FAILURE(
        startWith({QStringLiteral("audio_retention_policy=string:keep"), QStringLiteral("recording_sound_enabled=bool:false")}));
    const Heard quiet = dictate(wav);
    EXPECT_EQ(quiet.pressed + quiet.released, QString()) << "nothing heard with recording_sound_enabled false";
    session->waitUntil([&] { return (saved = rows()).size() == 2; }, 10000);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].toObject().value(QStringLiteral("audio_path")).toString(), audio);
    EXPECT_TRUE(QFileInfo::exists(audio));
    const QString second = saved[1].toObject().value(QStringLiteral("audio_path")).toString();
    EXPECT_TRUE(QFileInfo::exists(second));
    ASSERT_EQ(session->terminateProgram(), 0);

    // deleteAfterTranscription: the next start wipes both, and the raw file
    // a crashed recording would have left.
    const QString leftover = recordings + QStringLiteral("/rec_1700000000000000.pcm.tmp");
    ASSERT_TRUE(test::writeFile(leftover, QByteArray(3200, '\x7f')));
    ASSERT_NO_FATAL_FAILURE(startWith({QStringLiteral("audio_retention_policy=string:deleteAfterTranscription")}));
    EXPECT_GE(session->waitForLine(QStringLiteral("[AudioRecorder] cleanup: стёрт оставшийся временный файл записи ") + leftover, 0, 20000), 0);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(session->waitUntil(
        [&] {
            saved = rows();
            return saved.size() == 2 && saved[0].toObject().value(QStringLiteral("audio_path")).isNull() &&
                   saved[1].toObject().value(QStringLiteral("audio_path")).isNull();
        },
        20000))
        << QJsonDocument(saved).toJson().toStdString();
    EXPECT_FALSE(QFileInfo::exists(audio));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(QDir(recordings).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(session->terminateProgram(), 0);
}

}  // namespace
