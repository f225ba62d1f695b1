// File transcription through the real program as a new user meets it: the
// dock's source selector on "File", the kind asked, Qt's own file dialog
// answered by typing the path, the progress card, the text in the panel and
// the newest history row; the live engine given back for the next
// dictation. Pictures: build/artifacts/screens/e2e-file-*.png.
#include "E2eCase.h"
#include "HomeDock.h"
#include "benchmark/TranscriptMetrics.h"
#include "support/TranscriptSeams.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <iostream>

using namespace varnel;
using namespace varnel::e2e;
using namespace Qt::StringLiterals;

namespace {

const QString kReleased = u"[FileTranscriptionWorkerRunner] live-движок освобождён (realtimeWhisper)"_s;
const QString kRestored = u"[FileTranscriptionWorkerRunner] live-движок восстановлен"_s;
const QString kSaved = u"transcribeFile: сохранено id="_s;
// The second row of the track dialog, below the window's middle.
constexpr int kSecondTrackDy = 30;

class FileTranscription : public E2eCase {
protected:
    void openHome(const QString& language = u"en"_s) {
        QString error;
        ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
        if (language != u"en"_s) {
            ASSERT_TRUE(session->writePreferences({u"ui.locale=string:"_s + language}, &error)) << error.toStdString();
        }
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
        ASSERT_TRUE(session->waitForMainWindow(&window, &windowId)) << "no main window";
        session->idle(800);
    }
    QImage screenshot(const QString& name) {
        const QImage shot = session->screenshot(u"e2e-file-"_s + name);
        EXPECT_FALSE(shot.isNull()) << name.toStdString();
        return shot;
    }
    // The source selector beside Settings; its menu opens above it on hover.
    QPoint selector() const { return dockPoint(window, 24 - 38 - 4 - 22); }
    QPoint fileOption() const { return selector() - QPoint(0, 22 + 8 + 4 + 40 + 4 + 20); }

    // From the dock to the file dialog, then the path typed into it.
    bool pickFile(const QString& path, const QString& shotPrefix, bool video = false) {
        session->clickAt(QPoint(window.x() + window.width() / 2, window.y() + 40));
        if (!session->desktop().xdotool({"mousemove", "--sync", std::to_string(selector().x()), std::to_string(selector().y())}) == 0)
            return false;
        session->idle(500);
        screenshot(shotPrefix + u"-menu"_s);
        if (!session->click(fileOption().x(), fileOption().y())) return false;  // the pointer moves: no clickAt
        session->idle(800);
        screenshot(shotPrefix + u"-kind"_s);
        // The dialog's tiles, centred: Audio file on the left, Video file on the right.
        const QPoint centre(window.x() + window.width() / 2, window.y() + window.height() / 2);
        if (!session->clickAt({centre.x() + (video ? 96 : -96), centre.y() + 17})) return false;
        session->idle(1200);
        if (video) {
            // The video's drop zone: its "Choose file" button opens the dialog.
            screenshot(shotPrefix + u"-drop-zone"_s);
            if (!session->clickAt({centre.x(), centre.y() + 30})) return false;
            session->idle(1200);
        }
        screenshot(shotPrefix + u"-dialog"_s);
        session->desktop().xdotool({"type", "--delay", "20", path.toStdString()});
        session->idle(300);
        session->desktop().xdotool({"key", "Return"});
        return true;
    }

    // The librivox clips joined as one WAV in the user's Music folder, and
    // their transcriptions joined.
    QString librivoxWav(QString* reference) {
        QString error;
        const QList<test::LibrivoxClip> clips = test::librivoxClips(&error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        QStringList references, wavs;
        for (const test::LibrivoxClip& c : clips) {
            references << c.reference;
            wavs << c.wav;
        }
        *reference = references.join(u' ');
        const QString wav = music() + u"/librivox.wav"_s;
        EXPECT_EQ(QProcess::execute(u"sox"_s, QStringList(wavs) << wav), 0);
        return wav;
    }
    QString music() const {
        const QString folder = session->home() + u"/Music"_s;
        QDir().mkpath(folder);
        return folder;
    }
    // ffmpeg, quietly, with the arguments after "-y".
    static bool ffmpeg(const QStringList& args) {
        return QProcess::execute(u"ffmpeg"_s, QStringList{u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s} + args) == 0;
    }
    // The newest row's source kind and file name from the database.
    QString newestSource() {
        QString out;
        session->runAsProgram({u"sqlite3"_s, u"-cmd"_s, u".timeout 2000"_s, session->dataDir() + u"/transcriptions.db"_s,
                               u"SELECT source_kind || ' ' || source_file_name FROM transcriptions ORDER BY id DESC LIMIT 1"_s},
                              10000, &out);
        return out.trimmed();
    }
    QString newestText() {
        QString error;
        const QJsonArray rows = session->historyRows(&error);
        EXPECT_FALSE(rows.isEmpty()) << error.toStdString();
        return rows.isEmpty() ? QString() : rows.last().toObject().value(u"text"_s).toString();
    }
    // A dictation into the target window right after: the press, the
    // sentence into the microphone, the release; the text it added.
    QString dictateIntoTarget(const QString& sentence) {
        const QString wav = session->renderSpeech(u"after-file"_s, sentence);
        const QString before = session->targetText();
        EXPECT_TRUE(session->activateTarget());
        const qsizetype from = session->consoleSize();
        if (!session->keyDown() || session->waitForLine(u"[overlay] Вход в overlay-режим"_s, from, 20000) < 0) {
            ADD_FAILURE() << "the press opened no pill:\n" << session->console().mid(from).toStdString();
            return {};
        }
        EXPECT_TRUE(session->play(wav));
        session->idle(300);
        EXPECT_TRUE(session->keyUp());
        EXPECT_TRUE(session->waitForTargetChange(before)) << session->console().mid(from).toStdString();
        return addedText(before, session->targetText());
    }

    QRect window;
    QString windowId;
};

// The librivox clips as WAV, MP3 and M4A, one after another, each from
// the dock; then a dictation on the engine that came back.
TEST_F(FileTranscription, AudioFilesPickedFromTheDockBecomeSavedRecords) {
    QString reference;
    const QString wav = librivoxWav(&reference);
    const QString mp3 = music() + u"/librivox.mp3"_s;
    const QString m4a = music() + u"/librivox.m4a"_s;
    ASSERT_TRUE(ffmpeg({u"-i"_s, wav, u"-c:a"_s, u"libmp3lame"_s, u"-b:a"_s, u"64k"_s, mp3}));
    ASSERT_TRUE(ffmpeg({u"-i"_s, wav, u"-c:a"_s, u"aac"_s, u"-b:a"_s, u"64k"_s, m4a}));
    session->startTarget();
    openHome();
    if (HasFatalFailure()) return;

    for (const QString& path : {mp3, m4a, wav}) {
        const QString name = QFileInfo(path).fileName();
        const QString ext = QFileInfo(path).suffix();
        SCOPED_TRACE(name.toStdString());
        const qsizetype from = session->consoleSize();
        ASSERT_TRUE(pickFile(path, ext));
        ASSERT_GE(session->waitForLine(kReleased, from, 30000), 0) << session->console().mid(from).toStdString();
        ASSERT_GE(session->waitForLine(u"[IsolateFileTranscriptionDispatch] progress received @*transcribing"_s, from, 120000), 0)
            << session->console().mid(from).toStdString();
        screenshot(ext + u"-progress"_s);
        ASSERT_GE(session->waitForLine(kSaved, from, 300000), 0) << session->console().mid(from).toStdString();
        ASSERT_GE(session->waitForLine(kRestored, from, 60000), 0);
        EXPECT_EQ(session->firstOutOfOrder({kReleased, u"[IsolateFileTranscriptionDispatch] progress received @*extracting"_s,
                                            u"[IsolateFileTranscriptionDispatch] progress received @*transcribing"_s,
                                            u"[OrchestratorLiveEngineHandoff] пересоздаю live-движок realtimeWhisper"_s, kRestored},
                                           from),
                  QString())
            << session->console().mid(from).toStdString();
        session->idle(800);
        screenshot(ext + u"-result"_s);
        const QString text = newestText();
        const double wer = TranscriptMetrics::compute(reference, text).wer;
        std::cout << "[e2e] file " << ext.toStdString() << ": WER " << wer << " \"" << text.toStdString() << "\"" << std::endl;
        EXPECT_LE(wer, 0.25);
        EXPECT_EQ(newestSource(), u"audioFile "_s + name);
    }
    const QString log = session->appLog();
    EXPECT_TRUE(log.contains(u"live-движок освобождён (realtimeWhisper)"_s));
    EXPECT_TRUE(log.contains(u"live-движок восстановлен"_s));

    const QString sentence = E2eSession::referenceSentences().first();
    const QString added = dictateIntoTarget(sentence);
    EXPECT_LE(TranscriptMetrics::compute(sentence, added).wer, 0.35) << added.toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);
}

// In the Russian interface: a two-track video asks for its track and the
// chosen one is transcribed; Cancel in a ten-minute file ends the job with
// no error and no ffmpeg left; the dictation after works.
TEST_F(FileTranscription, TheRussianHomeAsksForTheTrackAndCancelsALongFile) {
    QString reference;
    const QString wav = librivoxWav(&reference);
    const QString english = session->renderSpeech(u"track-one"_s, E2eSession::referenceSentences().first());
    ASSERT_FALSE(english.isEmpty());
    const QString mkv = music() + u"/interview.mkv"_s;
    ASSERT_TRUE(ffmpeg({u"-i"_s, english, u"-i"_s, wav, u"-map"_s, u"0:a"_s, u"-map"_s, u"1:a"_s, u"-c:a"_s, u"flac"_s,
                        u"-metadata:s:a:0"_s, u"language=eng"_s, u"-metadata:s:a:1"_s, u"language=rus"_s, mkv}));
    const QString longWav = music() + u"/lecture.wav"_s;
    ASSERT_EQ(QProcess::execute(u"sox"_s, {wav, longWav, u"repeat"_s, u"24"_s}), 0);
    session->startTarget();
    openHome(u"ru"_s);
    if (HasFatalFailure()) return;

    // The track: the dialog lists both; the second (the librivox clips) is chosen.
    qsizetype from = session->consoleSize();
    ASSERT_TRUE(pickFile(mkv, u"ru-mkv"_s, true));
    ASSERT_GE(session->waitForLine(u"transcribeFile: 2 аудиодорожек — жду выбора"_s, from, 60000), 0)
        << session->console().mid(from).toStdString();
    session->idle(800);
    screenshot(u"ru-tracks"_s);
    const QPoint centre(window.x() + window.width() / 2, window.y() + window.height() / 2);
    ASSERT_TRUE(session->clickAt({centre.x(), centre.y() + kSecondTrackDy}));
    ASSERT_GE(session->waitForLine(kSaved, from, 300000), 0) << session->console().mid(from).toStdString();
    ASSERT_GE(session->waitForLine(kRestored, from, 60000), 0);
    session->idle(800);
    screenshot(u"ru-mkv-result"_s);
    const QString text = newestText();
    const double wer = TranscriptMetrics::compute(reference, text).wer;
    std::cout << "[e2e] file mkv track 2: WER " << wer << " \"" << text.toStdString() << "\"" << std::endl;
    EXPECT_LE(wer, 0.25);
    EXPECT_EQ(newestSource(), u"videoFile interview.mkv"_s);

    // Cancel while the long file is transcribed.
    from = session->consoleSize();
    ASSERT_TRUE(pickFile(longWav, u"ru-long"_s));
    ASSERT_GE(session->waitForLine(u"[IsolateFileTranscriptionDispatch] progress received @*transcribing"_s, from, 120000), 0)
        << session->console().mid(from).toStdString();
    session->idle(1500);
    screenshot(u"ru-long-progress"_s);
    ASSERT_TRUE(session->clickAt({centre.x(), centre.y() + 145}));  // the card's Cancel
    ASSERT_GE(session->waitForLine(u"transcribeFile: отменено пользователем"_s, from, 60000), 0)
        << session->console().mid(from).toStdString();
    ASSERT_GE(session->waitForLine(kRestored, from, 60000), 0);
    session->idle(800);
    screenshot(u"ru-long-cancelled"_s);
    EXPECT_LT(session->findLine(u"Ошибка транскрипции файла"_s, from), 0);
    EXPECT_EQ(newestSource(), u"videoFile interview.mkv"_s) << "nothing saved for the cancelled file";
    const QStringList members = session->programGroupMembers();
    EXPECT_FALSE(std::any_of(members.cbegin(), members.cend(), [](const QString& m) { return m.contains(u"ffmpeg"_s); }))
        << members.join(u',').toStdString();

    // The Russian interface dictates in Russian: the English sentence only
    // has to arrive.
    const QString added = dictateIntoTarget(E2eSession::referenceSentences().first());
    EXPECT_FALSE(added.isEmpty());
    EXPECT_EQ(session->terminateProgram(), 0);
}

}  // namespace
