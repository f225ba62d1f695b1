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
        if (!session->click(fileOption().x(), fileOption().y())) return false;
        session->idle(800);
        screenshot(shotPrefix + u"-kind"_s);
        // The dialog's tiles, centred: Audio file on the left, Video file on the right.
        const QPoint centre(window.x() + window.width() / 2, window.y() + window.height() / 2);
        if (!session->click(centre.x() + (video ? 96 : -96), centre.y() + 17)) return false;
        session->idle(1200);
        screenshot(shotPrefix + u"-dialog"_s);
        session->desktop().xdotool({"type", "--delay", "20", path.toStdString()});
        session->idle(300);
        session->desktop().xdotool({"key", "Return"});
        return true;
    }

    QRect window;
    QString windowId;
};

TEST_F(FileTranscription, AnAudioFilePickedFromTheDockBecomesASavedRecord) {
    QString error;
    const QList<test::LibrivoxClip> clips = test::librivoxClips(&error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QStringList references, wavs;
    for (const test::LibrivoxClip& c : clips) {
        references << c.reference;
        wavs << c.wav;
    }
    const QString music = session->home() + u"/Music"_s;
    ASSERT_TRUE(QDir().mkpath(music));
    const QString wav = music + u"/librivox.wav"_s;
    ASSERT_EQ(QProcess::execute(u"sox"_s, QStringList(wavs) << wav), 0);
    openHome();
    if (HasFatalFailure()) return;

    const qsizetype from = session->consoleSize();
    ASSERT_TRUE(pickFile(wav, u"wav"_s));
    ASSERT_GE(session->waitForLine(kReleased, from, 30000), 0) << session->console().mid(from).toStdString();
    screenshot(u"wav-progress"_s);
    ASSERT_GE(session->waitForLine(kSaved, from, 300000), 0) << session->console().mid(from).toStdString();
    ASSERT_GE(session->waitForLine(kRestored, from, 60000), 0);
    session->idle(800);
    screenshot(u"wav-result"_s);
    const QJsonArray rows = session->historyRows(&error);
    ASSERT_FALSE(rows.isEmpty()) << error.toStdString();
    const QString text = rows.last().toObject().value(u"text"_s).toString();
    const double wer = TranscriptMetrics::compute(references.join(u' '), text).wer;
    std::cout << "[e2e] file wav: WER " << wer << " \"" << text.toStdString() << "\"" << std::endl;
    EXPECT_LE(wer, 0.25);
    EXPECT_EQ(session->terminateProgram(), 0);
}

}  // namespace
