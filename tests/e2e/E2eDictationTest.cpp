// Dictation end to end: the real program hears an espeak-ng sentence on the
// private PulseAudio server while the push-to-talk key (Alt_R) is held
// through XTest, and the recognised text must land in the target window,
// be saved encrypted in the history and leave the user's clipboard as it was.
#include "E2eCase.h"

#include "benchmark/TranscriptMetrics.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>

using namespace varnel;
using namespace varnel::e2e;

namespace {

const QString& kOverlayEntered = kE2eOverlayEntered;
const QString& kPasteSent = kE2ePasteSent;
const QString kStopDone = QStringLiteral("[stream-ctrl] stopRecording done");
// Stand-ins that stay until their subsystems are built.
const QStringList kAllowedStandins = {};

class Dictation : public E2eCase {
protected:
    QJsonArray rows() {
        QString error;
        QJsonArray r = session->historyRows(&error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return r;
    }

    // The row a dictation added: one more row, sealed, opening to `text`.
    void expectSavedSealed(int rowsBefore, const QString& text) {
        QJsonArray after;
        session->waitUntil([&] { return (after = rows()).size() > rowsBefore; }, 10000);
        ASSERT_EQ(after.size(), rowsBefore + 1) << "one more row in transcriptions.db";
        const QJsonObject row = after.last().toObject();
        EXPECT_EQ(row.value(QStringLiteral("encrypted")).toInt(), 1);
        EXPECT_NE(row.value(QStringLiteral("stored")).toString(), text) << "the text is stored sealed, not in clear";
        EXPECT_EQ(row.value(QStringLiteral("text")).toString().trimmed(), text.trimmed())
            << "the stored text opens with the machine key to the pasted text";
    }

    // The program with the language model these preferences name, its steps
    // in the debug log (STT_DEBUG), started with the target and the model
    // preloaded.
    void startWithLanguageModel(const QStringList& prefs) {
        QString error;
        ASSERT_TRUE(session->writePreferences(prefs, &error)) << error.toStdString();
        session->setProgramVariable(QStringLiteral("STT_DEBUG"), QStringLiteral("1"));
        session->startTarget();
        startDictationReadyProgram();
        ASSERT_GE(session->waitForLine(QStringLiteral("[llm-coord] LLM готов к работе"), 0, 120000), 0)
            << "the model was not preloaded:\n" << session->console().toStdString();
    }

    // SmolLM2 copied into the program's own model folder under the name; its path.
    QString installModelFile(const QString& name) {
        const QString modelsDir = session->dataDir() + QStringLiteral("/models/llm");
        EXPECT_TRUE(QDir().mkpath(modelsDir));
        const QString model = modelsDir + u'/' + name;
        EXPECT_TRUE(QFile::copy(QStringLiteral(VARNEL_E2E_SMOLLM2), model));
        return model;
    }

    // One sentence over the target (dictateWavOverTarget): the target's text
    // before the press, or none with the failure recorded.
    std::optional<QString> dictateOverTarget(const QString& name, const QString& sentence, int textWaitMs) {
        const QString wav = session->renderSpeech(name, sentence);
        if (wav.isEmpty()) {
            ADD_FAILURE() << "espeak-ng or sox failed";
            return std::nullopt;
        }
        return dictateWavOverTarget(wav, textWaitMs);
    }

    // The "cat-terminal" window found and brought to the front.
    bool activateCatTerminal() {
        QString windowId;
        const bool found = session->waitUntil(
            [&] {
                QString out;
                if (session->runAsProgram({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^cat-terminal$")},
                                          10000, &out) != 0) {
                    return false;
                }
                windowId = out.trimmed().section(u'\n', 0, 0);
                return !windowId.isEmpty();
            },
            30000);
        return found && session->desktop().xdotool({"windowactivate", "--sync", windowId.toStdString()}) == 0 &&
               session->waitUntil([&] { return session->activeWindowName() == QStringLiteral("cat-terminal"); }, 10000);
    }
    // The WAV spoken over whatever window is in front (the press, the WAV,
    // the release 300 ms after it); the console position before the press,
    // or -1 with the failure recorded.
    qsizetype speakOverFocus(const QString& wav) {
        const qsizetype from = session->consoleSize();
        if (!session->keyDown() || session->waitForLine(kOverlayEntered, from, 20000) < 0) {
            ADD_FAILURE() << "the press opened no pill:\n" << session->console().mid(from).toStdString();
            return -1;
        }
        return playAndRelease(from, wav);
    }

    // The records' paste outcomes in order, comma-separated, once they read
    // `expected` (or what they read after 20 s).
    QString pasteOutcomes(const QString& expected) {
        const QString db = session->dataDir() + QStringLiteral("/transcriptions.db");
        QString out;
        session->waitUntil(
            [&] {
                out.clear();
                session->runAsProgram({QStringLiteral("sqlite3"), QStringLiteral("-cmd"), QStringLiteral(".timeout 2000"), db,
                                       QStringLiteral("SELECT group_concat(paste_outcome, ',') FROM (SELECT paste_outcome FROM transcriptions ORDER BY id)")},
                                      10000, &out);
                out = out.trimmed();
                return out == expected;
            },
            20000);
        return out;
    }

    // Between a press and the end of its paste only the stand-ins that stay
    // may speak (start-up's others are not on the road).
    void expectNoStrayStandins(qsizetype from) {
        for (const QString& line : session->linesWith(QStringLiteral("[standin] "), from)) {
            bool allowed = false;
            for (const QString& s : kAllowedStandins) allowed |= line.contains(QStringLiteral("[standin] ") + s + u'.');
            EXPECT_TRUE(allowed) << "a stand-in on the road: " << line.toStdString();
        }
    }
};

TEST_F(Dictation, EverySentenceLandsInTheTargetAndIsSavedSealed) {
    session->startTarget();
    startDictationReadyProgram();
    EXPECT_GE(session->findLine(QStringLiteral("[vad-installer] Silero VAD установлена")), 0);
    const QStringList sentences = E2eSession::referenceSentences();
    ASSERT_GE(sentences.size(), 3);

    for (int i = 0; i < sentences.size(); ++i) {
        const QString& sentence = sentences[i];
        SCOPED_TRACE(sentence.toStdString());
        const QString wav = session->renderSpeech(QStringLiteral("sentence-%1").arg(i + 1), sentence);
        ASSERT_FALSE(wav.isEmpty()) << "espeak-ng or sox failed";
        const int rowsBefore = static_cast<int>(rows().size());
        const QString before = session->targetText();

        const qsizetype from = pressOverTarget();
        ASSERT_GE(from, 0);
        ASSERT_TRUE(session->play(wav));
        session->idle(300);
        ASSERT_TRUE(session->keyUp());

        ASSERT_TRUE(session->waitForTargetChange(before)) << "no text reached the target window";
        ASSERT_GE(session->waitForLine(kPasteSent, from, 30000), 0);
        EXPECT_TRUE(session->waitForClipboard(QStringLiteral("S"))) << "the user's clipboard is given back after the paste";
        const QString added = addedText(before, session->targetText());
        const TranscriptMetrics m = TranscriptMetrics::compute(sentence, added);
        std::cout << "[e2e] sentence " << i + 1 << ": WER " << m.wer << " \"" << added.toStdString() << "\"" << std::endl;
        EXPECT_LE(m.wer, 0.35) << "heard \"" << added.toStdString() << "\": " << m.toString().toStdString();
        // Spoken as soon as the pill showed: the first word was heard too.
        EXPECT_TRUE(added.startsWith(sentence.section(u' ', 0, 0), Qt::CaseInsensitive)) << added.toStdString();

        expectSavedSealed(rowsBefore, added);
        // The paste goes out once the text is final; the stream's stop and
        // the record end beside it, in their own order.
        // The pill shows once the microphone is open: a word said at it is heard.
        EXPECT_EQ(session->firstOutOfOrder({QStringLiteral("[hotkey-ptt] down → startRecording"),
                                            QStringLiteral("[stream-ctrl] startRecording: "),
                                            QStringLiteral("[AudioEngineV3] start(): подтверждено status=started"), kOverlayEntered,
                                            QStringLiteral("[hotkey-ptt] up → stopRecording"), kPasteSent},
                                           from),
                  QString())
            << "the road's lines out of order:\n" << session->console().mid(from).toStdString();
        EXPECT_EQ(session->firstOutOfOrder({QStringLiteral("[hotkey-ptt] up → stopRecording"), kStopDone,
                                            QStringLiteral("[db] Сохранено id=")},
                                           from),
                  QString())
            << "the stop's lines out of order:\n" << session->console().mid(from).toStdString();
        expectNoStrayStandins(from);
    }

    EXPECT_EQ(rows().size(), sentences.size()) << "one row per sentence";
    EXPECT_EQ(session->countLines(QStringLiteral("[main] STT движок (*) присоединён")), 1) << "the engine is attached once";
    EXPECT_EQ(session->countLines(QStringLiteral("[main] STT движок (*) готов")), 1);
    // The speech runtime's telemetry stayed off: none of its files (a device
    // id, an event store) anywhere in the user's home.
    QStringList runtimeFiles;
    for (QDirIterator it(session->home(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("onnxruntime"), Qt::CaseInsensitive)) runtimeFiles << path;
    }
    EXPECT_TRUE(runtimeFiles.isEmpty()) << runtimeFiles.join(u'\n').toStdString();
    const qsizetype beforeExit = session->consoleSize();
    EXPECT_EQ(session->terminateProgram(), 0);
    EXPECT_EQ(session->firstOutOfOrder(E2eSession::sigtermTeardownLines(), beforeExit), QString())
        << session->console().mid(beforeExit).toStdString();
    EXPECT_TRUE(session->programGroupGone()) << "outlived the program: " << session->programGroupMembers().join(u',').toStdString();

    // Every dictation's streaming figures are in the recognition debug log
    // (debug_<stamp>.log, not the engine worker's), the probe's lines with
    // the dictated words only there, never in the app log.
    const QDir logs(session->dataDir() + QStringLiteral("/logs"));
    QStringList debugFiles = logs.entryList({QStringLiteral("debug_*.log")}, QDir::Files, QDir::Name);
    debugFiles.removeIf([](const QString& f) { return f.endsWith(QStringLiteral("_isolate.log")); });
    ASSERT_EQ(debugFiles.size(), 1) << debugFiles.join(u' ').toStdString();
    const QString debugLog = test::readTextFile(logs.filePath(debugFiles.first()));
    const QRegularExpression started(QStringLiteral("probe session started: (rec-\\d+)\n"));
    int sessions = 0;
    for (auto it = started.globalMatch(debugLog); it.hasNext();) {
        const QString id = it.next().captured(1);
        ++sessions;
        const QRegularExpression snapshot(QStringLiteral("probe snapshot: StreamingQualitySnapshot\\(sid=") + id +
                                          QStringLiteral(" dur=\\d+ms .* p=\\d+ f=(\\d+)\\)"));
        const QRegularExpressionMatch m = snapshot.match(debugLog);
        ASSERT_TRUE(m.hasMatch()) << id.toStdString() << ":\n" << debugLog.toStdString();
        EXPECT_GE(m.captured(1).toInt(), 1) << m.captured(0).toStdString();
    }
    EXPECT_EQ(sessions, sentences.size());
    EXPECT_TRUE(debugLog.contains(QStringLiteral("final sid=rec-")));
    EXPECT_FALSE(session->appLog().contains(QStringLiteral("final sid="))) << "dictated words in the app log";
}

TEST_F(Dictation, AKeyHeldOverSilencePastesNothing) {
    session->startTarget();
    startDictationReadyProgram();
    const QString silence = session->renderSilence(QStringLiteral("silence"), 2.0);
    ASSERT_FALSE(silence.isEmpty());
    const int rowsBefore = static_cast<int>(rows().size());
    const QString before = session->targetText();

    const qsizetype from = pressOverTarget();
    ASSERT_GE(from, 0);
    ASSERT_TRUE(session->play(silence));
    ASSERT_TRUE(session->keyUp());
    ASSERT_GE(session->waitForLine(kStopDone, from, 20000), 0);
    // The audio worker sends VAD events only at speech start and end, so over
    // pure silence the stream controller never learns that the VAD ran and
    // decodes the recording; the recogniser hears nothing and the hotkey
    // service ends the dictation with an empty text.
    EXPECT_GE(session->waitForLine(QStringLiteral("[hotkey] Текст: 0 символов"), from, 20000), 0);
    session->idle(1500);  // room for a paste that must not come

    EXPECT_EQ(session->targetText(), before);
    EXPECT_EQ(session->clipboard(), QStringLiteral("S"));
    EXPECT_EQ(rows().size(), rowsBefore);
    EXPECT_LT(session->findLine(kPasteSent, from), 0);
    // The user goes on typing where they were: the main window does not take the focus.
    EXPECT_EQ(session->activeWindowName(), QStringLiteral("varnel-e2e-target"));
}

TEST_F(Dictation, APressBeforeOnboardingIsBlocked) {
    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(false, &error)) << error.toStdString();
    session->startProgram();
    ASSERT_GE(session->waitForLine(QStringLiteral("[hotkey] Зарегистрирован: * (mode=push_to_talk)"), 0, 120000), 0)
        << "the hotkey service never registered the push-to-talk key:\n" << session->console().toStdString();
    ASSERT_GE(session->waitForLine(QStringLiteral("[AppRoot] setContent: переключаю фазу"), 0, 120000), 0);

    const qsizetype from = session->consoleSize();
    ASSERT_TRUE(session->keyDown());
    EXPECT_GE(session->waitForLine(QStringLiteral("[hotkey-ptt] событие (down=true): ЗАБЛОКИРОВАН (онбординг не завершён)"), from, 20000), 0);
    session->idle(1000);
    EXPECT_FALSE(session->pillGeometry().has_value()) << "no pill before onboarding";
    ASSERT_TRUE(session->keyUp());
    session->idle(1000);
    EXPECT_LT(session->findLine(kOverlayEntered, from), 0);
    EXPECT_LT(session->findLine(QStringLiteral("[stream-ctrl] startRecording"), from), 0) << "nothing records";
    EXPECT_LT(session->findLine(QStringLiteral("[hotkey-ptt] down → startRecording"), from), 0);
}

TEST_F(Dictation, CancelOnThePillPastesNothing) {
    session->startTarget();
    startDictationReadyProgram();
    const QString wav = session->renderSpeech(QStringLiteral("cancelled"), E2eSession::referenceSentences().first());
    ASSERT_FALSE(wav.isEmpty());
    const int rowsBefore = static_cast<int>(rows().size());
    const QString before = session->targetText();

    const qsizetype from = pressOverTarget();
    ASSERT_GE(from, 0);
    ASSERT_TRUE(session->play(wav));
    std::optional<std::array<int, 4>> pill;
    ASSERT_TRUE(session->waitUntil([&] { return (pill = session->pillGeometry()).has_value(); }, 10000)) << "the pill is not on the screen";
    // The cancel control: 28 × 28 at (6, 7) from the pill's bottom left.
    const auto [x, y, w, h] = *pill;
    (void)w;
    ASSERT_TRUE(session->click(x + 20, y + h - 21));
    EXPECT_GE(session->waitForLine(QStringLiteral("[hotkey] Cancel: останавливаем запись без обработки"), from, 20000), 0);
    ASSERT_TRUE(session->keyUp());
    session->idle(1500);  // room for a paste that must not come

    EXPECT_EQ(session->targetText(), before);
    EXPECT_EQ(session->clipboard(), QStringLiteral("S"));
    EXPECT_EQ(rows().size(), rowsBefore);
    EXPECT_LT(session->findLine(kPasteSent, from), 0);
    // The user goes on typing where they were: the main window does not take the focus.
    EXPECT_EQ(session->activeWindowName(), QStringLiteral("varnel-e2e-target"));
}

// A session bus of the case's own with the notification service's name
// taken (by the test, which answers nothing: the call is what counts), and
// dbus-monitor printing every Notify call on it.
struct NotificationBusWatch {
    NotificationBusWatch() {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000)) return;
        while (address.isEmpty() && daemon.waitForReadyRead(5000)) address = QString::fromUtf8(daemon.readLine()).trimmed();
        if (address.isEmpty()) return;
        QDBusConnection name = QDBusConnection::connectToBus(address, QStringLiteral("e2e-notification-name"));
        taken = name.isConnected() && name.registerService(QStringLiteral("org.freedesktop.Notifications"));
        monitor.setProcessChannelMode(QProcess::MergedChannels);
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--address"), address,
                       QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'")});
        monitoring = monitor.waitForStarted(5000);
    }
    ~NotificationBusWatch() {
        monitor.kill();
        monitor.waitForFinished(2000);
        QDBusConnection::disconnectFromBus(QStringLiteral("e2e-notification-name"));
        daemon.kill();
        daemon.waitForFinished(2000);
    }
    QString output() {
        monitor.waitForReadyRead(100);
        seen += QString::fromUtf8(monitor.readAll());
        return seen;
    }
    QProcess daemon;
    QProcess monitor;
    QString address;
    QString seen;
    bool taken = false;
    bool monitoring = false;
};

TEST_F(Dictation, ATargetClosedDuringTheRecordingLeavesTheTextOnTheClipboard) {
    NotificationBusWatch bus;
    ASSERT_TRUE(bus.taken && bus.monitoring) << "dbus-daemon and dbus-monitor (Debian package dbus) are required";
    session->setProgramVariable(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    session->startTarget();
    startDictationReadyProgram();
    const QString sentence = E2eSession::referenceSentences().first();
    const QString wav = session->renderSpeech(QStringLiteral("orphaned"), sentence);
    ASSERT_FALSE(wav.isEmpty());
    const int rowsBefore = static_cast<int>(rows().size());

    const qsizetype from = pressOverTarget();
    ASSERT_GE(from, 0);
    ASSERT_TRUE(session->play(wav));
    session->killTarget();
    session->idle(300);
    ASSERT_TRUE(session->keyUp());

    ASSERT_GE(session->waitForLine(QStringLiteral("[db] Сохранено id="), from, 60000), 0);
    QString clip;
    EXPECT_TRUE(session->waitUntil(
        [&] {
            clip = session->clipboard();
            return !clip.isEmpty() && clip != QStringLiteral("S");
        },
        20000))
        << "the dictated text is left on the clipboard";
    const TranscriptMetrics m = TranscriptMetrics::compute(sentence, clip);
    EXPECT_LE(m.wer, 0.35) << "clipboard \"" << clip.toStdString() << "\": " << m.toString().toStdString();
    EXPECT_TRUE(session->waitUntil([&] { return session->activeWindowName() == QStringLiteral("Varnel"); }, 10000))
        << "the main window is back; active: " << session->activeWindowName().toStdString();
    expectSavedSealed(rowsBefore, clip);
    // The user is told where the text went: one Notify call on the bus.
    const QString told = QStringLiteral("Окно назначения закрылось до вставки — текст в буфере обмена, вставьте Ctrl+V");
    EXPECT_TRUE(session->waitUntil([&] { return bus.output().contains(told); }, 10000)) << bus.output().toStdString();
    EXPECT_EQ(bus.output().count(QStringLiteral("member=Notify")), 1) << bus.output().toStdString();
}

// A terminal window of the desktop whose shell runs `cat` into a file, with
// its input unbuffered (no line editing: every character reaches cat at
// once). class, when set, replaces the window's class (a terminal the paste
// table does not know).
struct CatTerminal {
    CatTerminal(const test::DesktopSession& desktop, const std::string& program, const std::string& file,
                const std::string& windowClass = {})
        : file(file) {
        const std::string shell = "stty -icanon -echo; exec cat > '" + file + "'";
        std::vector<std::string> argv{program};
        if (program == "lxterminal") {
            // No accessibility bus of its own left behind.
            argv = {"env", "NO_AT_BRIDGE=1", program, "--no-remote", "--title=cat-terminal", "-e", "sh -c \"" + shell + "\""};
        } else {
            if (!windowClass.empty()) argv.insert(argv.end(), {"-class", windowClass});
            argv.insert(argv.end(), {"-T", "cat-terminal", "-e", "sh", "-c", shell});
        }
        process = desktop.start(argv, file + ".log");
    }
    // The text cat has written.
    QString written() const {
        QFile f(QString::fromStdString(file));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    std::string file;
    test::ChildProcess process;
};

// The paste keys follow the target's class: xterm gets Shift+Insert (from
// the primary selection), lxterminal (a VTE terminal) Ctrl+Shift+V, and the
// text reaches the `cat` inside each. Ctrl+V would have reached neither.
TEST_F(Dictation, TheTextReachesTheCatInXtermAndLxterminal) {
    for (const char* program : {"xterm", "lxterminal"}) {
        ASSERT_EQ(std::system((std::string("command -v ") + program + " >/dev/null").c_str()), 0)
            << program << " (its Debian package) is required";
    }
    startDictationReadyProgram();
    const QString sentence = E2eSession::referenceSentences().first();
    const QString wav = session->renderSpeech(QStringLiteral("terminal"), sentence);
    ASSERT_FALSE(wav.isEmpty());
    int dictations = 0;
    for (const auto& [program, keys] : {std::pair{"xterm", "Shift+Insert"}, std::pair{"lxterminal", "Ctrl+Shift+V"}}) {
        SCOPED_TRACE(program);
        const std::string file = session->desktop().scratchDir() + "/cat-" + program + ".txt";
        CatTerminal terminal(session->desktop(), program, file);
        ASSERT_TRUE(activateCatTerminal()) << "no " << program << " window in front";
        const qsizetype from = speakOverFocus(wav);
        ASSERT_GE(from, 0);
        ASSERT_GE(session->waitForLine(kPasteSent, from, 60000), 0) << session->console().mid(from).toStdString();
        ++dictations;
        EXPECT_GE(session->findLine(QStringLiteral("[overlay-channel] pasteToApp: ") + QString::fromLatin1(keys) +
                                        QStringLiteral(" отправлен"),
                                    from),
                  0)
            << session->console().mid(from).toStdString();
        QString written;
        EXPECT_TRUE(session->waitUntil([&] { return !(written = terminal.written()).trimmed().isEmpty(); }, 10000))
            << "nothing reached cat in " << program;
        const TranscriptMetrics m = TranscriptMetrics::compute(sentence, written);
        EXPECT_LE(m.wer, 0.35) << program << " got \"" << written.toStdString() << "\": " << m.toString().toStdString();
        terminal.process.stop();
    }
    // Both records say the text arrived (once both are saved).
    EXPECT_EQ(dictations, 2);
    const QString outcomes = pasteOutcomes(QStringLiteral("pasted,pasted"));
    EXPECT_EQ(outcomes, QStringLiteral("pasted,pasted"));
}

// A target that takes the paste keys but never asks for the clipboard (here
// a terminal of a class the paste table does not know: Ctrl+V reaches its
// cat as a control character): the text stays on the clipboard, the user is
// told on the session bus, the app log says it was not pasted, and the
// record keeps that.
TEST_F(Dictation, ATargetThatNeverReadsTheClipboardLeavesTheTextThereAndTheRecordSaysNotPasted) {
    NotificationBusWatch bus;
    ASSERT_TRUE(bus.taken && bus.monitoring) << "dbus-daemon and dbus-monitor (Debian package dbus) are required";
    session->setProgramVariable(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    startDictationReadyProgram();
    const std::string file = session->desktop().scratchDir() + "/cat-unknown.txt";
    CatTerminal terminal(session->desktop(), "xterm", file, "Plainwin");
    ASSERT_TRUE(session->setClipboard(QStringLiteral("S")));
    ASSERT_TRUE(activateCatTerminal());
    const QString sentence = E2eSession::referenceSentences().first();
    const QString wav = session->renderSpeech(QStringLiteral("unread"), sentence);
    ASSERT_FALSE(wav.isEmpty());
    const qsizetype from = speakOverFocus(wav);
    ASSERT_GE(from, 0);
    ASSERT_GE(session->waitForLine(QStringLiteral("[overlay] channel: finishRecordingAndPaste → on_clipboard (не вставлено)"), from, 60000), 0)
        << session->console().mid(from).toStdString();
    EXPECT_LT(session->findLine(kPasteSent, from), 0);
    EXPECT_GE(session->findLine(QStringLiteral("[overlay-channel] pasteToApp: Ctrl+V отправлен"), from), 0);
    const QString clip = session->clipboard();
    const TranscriptMetrics m = TranscriptMetrics::compute(sentence, clip);
    EXPECT_LE(m.wer, 0.35) << "clipboard \"" << clip.toStdString() << "\": " << m.toString().toStdString();
    EXPECT_TRUE(session->waitUntil([&] { return bus.output().contains(QStringLiteral("The text is on the clipboard")); }, 10000))
        << bus.output().toStdString();
    const QString firstWord = clip.simplified().section(u' ', 0, 0);
    EXPECT_TRUE(firstWord.isEmpty() || !terminal.written().contains(firstWord)) << terminal.written().toStdString();
    EXPECT_EQ(pasteOutcomes(QStringLiteral("on_clipboard")), QStringLiteral("on_clipboard"));
    terminal.process.stop();
}

// SIGTERM (a logout, a service manager) while the key is still held: the
// teardown's first step finishes the dictation, so its words are saved and
// pasted into the target before the program exits, and no audio is left.
TEST_F(Dictation, SigtermDuringTheDictationSavesAndPastesItsWordsBeforeTheExit) {
    session->startTarget();
    startDictationReadyProgram();
    const QString sentence = E2eSession::referenceSentences().first();
    const QString wav = session->renderSpeech(QStringLiteral("terminated"), sentence);
    ASSERT_FALSE(wav.isEmpty());
    const int rowsBefore = static_cast<int>(rows().size());
    const QString before = session->targetText();
    const qsizetype from = pressOverTarget();
    ASSERT_GE(from, 0);
    ASSERT_TRUE(session->play(wav));
    session->idle(1000);
    EXPECT_EQ(session->terminateProgram(), 0);
    ASSERT_TRUE(session->keyUp());
    EXPECT_GE(session->findLine(QStringLiteral("[AppLifecycle] ✓ record-stop"), from), 0) << session->console().mid(from).toStdString();
    const QJsonArray after = rows();
    ASSERT_EQ(after.size(), rowsBefore + 1) << session->console().mid(from).toStdString();
    const QString saved = after.last().toObject().value(QStringLiteral("text")).toString();
    const TranscriptMetrics m = TranscriptMetrics::compute(sentence, saved);
    EXPECT_LE(m.wer, 0.35) << "saved \"" << saved.toStdString() << "\": " << m.toString().toStdString();
    EXPECT_TRUE(session->waitForTargetChange(before, 10000)) << "the words reached the target before the exit";
    EXPECT_EQ(addedText(before, session->targetText()).trimmed(), saved.trimmed());
    const QDir sessions(session->home() + QStringLiteral("/.cache/varnel/sessions"));
    EXPECT_TRUE(sessions.entryList({QStringLiteral("dictation-*.spill")}, QDir::Files).isEmpty());
}

// The spell check of the dictated text runs hunspell; one that hangs (deaf
// to SIGTERM, never answering) ends with the program at SIGTERM.
TEST_F(Dictation, AHangingSpellCheckerEndsWithTheProgramAtSigterm) {
    const QString bin = session->home() + QStringLiteral("/fake-bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString pidFile = bin + QStringLiteral("/hunspell.pid");
    const QString fake = bin + QStringLiteral("/hunspell");
    {
        QFile f(fake);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho $$ > '%1.new'\nmv '%1.new' '%1'\ntrap '' TERM\nexec sleep 600\n")
                    .arg(pidFile)
                    .toUtf8());
    }
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    session->setProgramVariable(QStringLiteral("PATH"), bin + u':' + qEnvironmentVariable("PATH"));
    session->startTarget();
    startDictationReadyProgram();
    const std::optional<QString> before =
        dictateOverTarget(QStringLiteral("spell"), E2eSession::referenceSentences().first(), 60000);
    ASSERT_TRUE(before.has_value());
    qint64 helper = 0;
    ASSERT_TRUE(session->waitUntil(
        [&] { return (helper = test::readTextFile(pidFile).trimmed().toLongLong()) > 0; }, 60000))
        << "the dictated text was not spell-checked:\n" << session->console().toStdString();
    auto gone = [&] {
        const QString stat = test::readTextFile(QStringLiteral("/proc/%1/stat").arg(helper));
        return stat.isEmpty() || stat.mid(stat.lastIndexOf(u')') + 2, 1) == QLatin1String("Z");
    };
    EXPECT_FALSE(gone());
    EXPECT_EQ(session->terminateProgram(), 0);
    EXPECT_TRUE(session->waitUntil(gone, 20000)) << "hunspell " << helper << " outlived the program";
    if (!gone()) ::kill(static_cast<pid_t>(helper), SIGKILL);
}

// The words of a sentence that espeak-ng has spoken by `seconds` into it:
// each prefix rendered alone, its trailing silence cut, ends by then (a
// prefix said alone ends a little later than inside the sentence, so no
// word is counted early).
QStringList wordsSpokenBy(const QString& sentence, double seconds, const QString& scratch) {
    QStringList spoken;
    QStringList prefix;
    for (const QString& word : sentence.split(u' ', Qt::SkipEmptyParts)) {
        prefix << word;
        const QString raw = scratch + QStringLiteral("/prefix-raw.wav");
        const QString cut = scratch + QStringLiteral("/prefix.wav");
        if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), raw,
                                                             prefix.join(u' ')}) != 0 ||
            QProcess::execute(QStringLiteral("sox"), {raw, cut, QStringLiteral("reverse"), QStringLiteral("silence"), QStringLiteral("1"),
                                                      QStringLiteral("0.02"), QStringLiteral("0.5%"), QStringLiteral("reverse")}) != 0) {
            ADD_FAILURE() << "espeak-ng or sox failed";
            return {};
        }
        QProcess length;
        length.start(QStringLiteral("soxi"), {QStringLiteral("-D"), cut});
        if (!length.waitForFinished(10000)) return {};
        if (QString::fromUtf8(length.readAllStandardOutput()).trimmed().toDouble() > seconds) break;
        spoken << word;
    }
    return spoken;
}

// The words of a text, lower case, without punctuation.
QStringList plainWords(const QString& text) {
    QStringList out;
    for (const QString& w : text.toLower().split(QRegularExpression(QStringLiteral("[^\\w']+")), Qt::SkipEmptyParts)) out << w;
    return out;
}

// A kill -9 (or a power loss) during a dictation, while the key is held or
// while its final is being decoded, loses no words: the audio was on disk
// as it was captured, and the next start decodes it into a record marked as
// recovered, with the spoken words. Killed 2.5 s into a sentence, while
// its words are still being said, the record has every word spoken up to
// 200 ms before the kill: the file takes the capture's blocks as they come,
// not the chunks the segmentation still holds for the recogniser.
TEST_F(Dictation, AKillDuringTheDictationOrItsDecodeLeavesTheWordsForTheNextStart) {
    struct Case {
        const char* name;
        bool keyReleased;
        bool midSentence;  // killed as the clip's first 2.5 s have played
    };
    session->startTarget();
    startDictationReadyProgram();
    const QString sentence = E2eSession::referenceSentences().first();
    const QString wav = session->renderSpeech(QStringLiteral("killed"), sentence);
    ASSERT_FALSE(wav.isEmpty());
    // Killed 2.5 s into a sentence: its first words, a pause that makes
    // the segmentation send what it holds, then words without a stop in
    // them, which it holds back for the recogniser until its next chunk,
    // 800 ms of speech later. The lead-in silence of the rendering (0.3 s)
    // comes before the 2.5 s.
    constexpr double kSpokenSeconds = 2.5;
    constexpr double kSecondPartAt = 1.8;
    const QString first = QStringLiteral("Happy birthday Michael");
    const QString second = QStringLiteral("Lemon melon marmalade");
    const QString scratch = session->home() + QStringLiteral("/scratch");
    const QString firstWav = session->renderSpeech(QStringLiteral("birthday"), first);
    ASSERT_FALSE(firstWav.isEmpty());
    const QString secondWav = scratch + QStringLiteral("/lemon.wav");
    const QString cutWav = scratch + QStringLiteral("/birthday-2.5s.wav");
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"),
                                {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), secondWav, second}),
              0);
    // The first part padded with silence to 0.3 + 1.8 s, the second after it,
    // cut at 0.3 + 2.5 s.
    const QString padded = scratch + QStringLiteral("/birthday-first.wav");
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {firstWav, padded, QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("1"),
                                                        QStringLiteral("trim"), QStringLiteral("0"), QString::number(0.3 + kSecondPartAt)}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {padded, secondWav, cutWav, QStringLiteral("trim"), QStringLiteral("0"),
                                                        QString::number(0.3 + kSpokenSeconds)}),
              0);
    const double graceSeconds = kSpokenSeconds - 0.2;
    const QStringList spokenBefore = wordsSpokenBy(first, graceSeconds, scratch) +
                                     wordsSpokenBy(second, graceSeconds - kSecondPartAt, scratch);
    ASSERT_EQ(spokenBefore, (QStringList{"Happy", "birthday", "Michael", "Lemon"}))
        << "the words said by 200 ms before the kill: " << spokenBefore.join(u' ').toStdString();
    const QDir sessions(session->home() + QStringLiteral("/.cache/varnel/sessions"));
    for (const Case c : {Case{"mid-dictation", false, false}, Case{"mid-decode", true, false},
                         Case{"2.5 s into a sentence", false, true}}) {
        SCOPED_TRACE(c.name);
        const int rowsBefore = static_cast<int>(rows().size());
        // A restarted program may hold the focus for a moment.
        EXPECT_TRUE(session->waitUntil([&] { return session->activateTarget(); }, 20000));
        const qsizetype from = pressOverTarget();
        ASSERT_GE(from, 0);
        ASSERT_TRUE(session->play(c.midSentence ? cutWav : wav));
        // Held: the audio worker hands its last blocks over before the kill.
        // Mid-decode: the kill comes while the final is decoded. The final's
        // decode is the speculative one when the sentence's end started it
        // with the key still held (the stop would then only paste and save):
        // the kill comes then, before the release. Otherwise the key comes up
        // at once and the kill follows the final's decode start.
        // Mid-sentence: the kill comes as the clip has played, the words
        // still flowing.
        session->idle(c.keyReleased || c.midSentence ? 0 : 1000);
        bool released = false;
        // A pause inside the sentence starts a speculative final of its first
        // words, which the words after it make stale: the one the stop would
        // use is the last, once no speech follows it. The sentence's last
        // 300 ms of silence are given to reach the program first: killed
        // before, the spill would lack the last word, which it never heard.
        const auto finalsDecodeStarted = [&] {
            const QList<qsizetype> starts =
                session->findLines(QStringLiteral("[rt-whisper] speculative final decode start: "), from);
            return !starts.isEmpty() &&
                   session->findLine(QStringLiteral("[rt-whisper] speculative final discarded"), starts.last()) < 0;
        };
        if (c.keyReleased) session->idle(300);
        if (c.keyReleased && !finalsDecodeStarted()) {
            ASSERT_TRUE(session->keyUp());
            released = true;
            ASSERT_GE(session->waitForLine(QStringLiteral("[rt-whisper] final decode start: "), from, 30000), 0)
                << session->console().mid(from).toStdString();
        }
        const qint64 killedAtMs = QDateTime::currentMSecsSinceEpoch();
        ASSERT_EQ(::kill(static_cast<pid_t>(session->programPid()), SIGKILL), 0);
        ASSERT_TRUE(session->waitUntil([&] { return !session->programRunning(); }, 10000));
        if (!released) {
            ASSERT_TRUE(session->keyUp());
        }
        EXPECT_LT(session->findLine(QStringLiteral("[db] Сохранено id="), from), 0) << "the kill came after the save";
        EXPECT_EQ(sessions.entryList({QStringLiteral("dictation-*.spill")}, QDir::Files).size(), 1)
            << "the dictation's audio is on disk";

        const QString spillName = sessions.entryList({QStringLiteral("dictation-*.spill")}, QDir::Files).value(0);
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
        ASSERT_GE(session->waitForLine(QStringLiteral("[spill-recovery] dictation-*.spill: saved as record "), 0, 120000), 0)
            << session->console().toStdString();
        if (c.midSentence) {
            // The file's name has the dictation's start (ms since the epoch),
            // taken once its capture ran: from then to 200 ms before the kill
            // all of it is in the file.
            const qint64 startedAtMs = QFileInfo(spillName).completeBaseName().section(u'-', 1).toLongLong();
            const QStringList decoding =
                session->linesWith(QStringLiteral("[spill-recovery] ") + spillName + QStringLiteral(": decoding "));
            ASSERT_EQ(decoding.size(), 1) << session->console().toStdString();
            static const QRegularExpression msOf(QStringLiteral("decoding (\\d+) ms of audio"));
            const qint64 spilledMs = msOf.match(decoding[0]).captured(1).toLongLong();
            EXPECT_GE(spilledMs, killedAtMs - startedAtMs - 200)
                << "the file lags the capture: " << decoding[0].toStdString() << ", killed " << killedAtMs - startedAtMs
                << " ms after the start";
        }
        QJsonArray after;
        session->waitUntil([&] { return (after = rows()).size() > rowsBefore; }, 10000);
        ASSERT_EQ(after.size(), rowsBefore + 1);
        const QJsonObject row = after.last().toObject();
        EXPECT_TRUE(row.value(QStringLiteral("source_file_name")).toString().startsWith(QStringLiteral("dictation-")))
            << "marked as recovered";
        EXPECT_EQ(row.value(QStringLiteral("encrypted")).toInt(), 1);
        const QString text = row.value(QStringLiteral("text")).toString();
        if (c.midSentence) {
            // Every word said by 200 ms before the kill, in order.
            const QStringList heard = plainWords(text);
            qsizetype at = 0;
            for (const QString& word : plainWords(spokenBefore.join(u' '))) {
                at = heard.indexOf(word, at);
                EXPECT_GE(at, 0) << "\"" << word.toStdString() << "\" (spoken by " << kSpokenSeconds - 0.2
                                 << " s) is not in the recovered \"" << text.toStdString() << "\"";
                if (at < 0) break;
                ++at;
            }
        } else {
            const TranscriptMetrics m = TranscriptMetrics::compute(sentence, text);
            EXPECT_LE(m.wer, 0.35) << "recovered \"" << text.toStdString() << "\": " << m.toString().toStdString();
        }
        EXPECT_TRUE(session->waitUntil(
            [&] { return sessions.entryList({QStringLiteral("dictation-*.spill")}, QDir::Files).isEmpty(); }, 10000))
            << "the recovered file is wiped";
    }
    EXPECT_EQ(session->terminateProgram(), 0);
}

// The preferences of a dictation that goes through the language model: the
// model file named as the settings store it, kept loaded and preloaded.
QStringList languageModelPreferences(const QString& mode, const QString& modelPath) {
    return {QStringLiteral("dictation_processing_mode=string:") + mode,
            QStringLiteral("llm_enabled=bool:true"),
            QStringLiteral("llm_model_path=string:") + modelPath,
            QStringLiteral("llm_model_name=string:") + QFileInfo(modelPath).completeBaseName(),
            QStringLiteral("llm_memory_policy=string:alwaysLoaded"),
            QStringLiteral("llm_preload_on_startup=bool:true"),
            QStringLiteral("llm_idle_timeout_minutes=int:5")};
}

// The app log and the program's debug log (debug_<stamp>.log, with STT_DEBUG
// set), where the coordinator's and the orchestrator's steps go.
QString programLogs(const E2eSession& session) {
    const QDir logs(session.dataDir() + QStringLiteral("/logs"));
    QString out = session.appLog();
    for (const QString& f : logs.entryList({QStringLiteral("debug_*.log")}, QDir::Files, QDir::Name)) {
        if (!f.endsWith(QStringLiteral("_isolate.log"))) out += test::readTextFile(logs.filePath(f));
    }
    return out;
}

// The scripted language-model library (tests/llm/stub_grebe.c) in the
// program's runtime folder; its path.
QString installScriptedLanguageModelLibrary(const E2eSession& session) {
    return installRuntimeLibrary(session, test::buildPath(VARNEL_GREBE_STUB_DIR "/libgrebe.so"), "grebe-linux-x64",
                                 "llm_runtime");
}

}  // namespace

// The language model in the dictation on the default context (the start-up
// migration's; the mode, the model file and its loading are set): SmolLM2
// in the app's own model folder, "full" processing. Every sentence is
// answered within its limit, the prompt checked against the context first;
// what lands in the target is what the record holds: the accepted answer
// formatted, or the recognised text when the guard held the answer back.
// Answers are taken, and a dictated question is pasted as the question,
// never answered.
TEST_F(Dictation, TheLanguageModelCorrectsTheDictationOrLeavesItAsItWas) {
    QString model;
    ASSERT_NO_FATAL_FAILURE(model = installModelFile(QStringLiteral("SmolLM2-135M-Instruct.Q4_1.gguf")));
    // The model is below the size the start-up discovery lists, so it is
    // named in the preferences as the settings would store it.
    ASSERT_NO_FATAL_FAILURE(startWithLanguageModel(languageModelPreferences(QStringLiteral("full"), model)));
    EXPECT_LT(session->findLine(QStringLiteral("[main] LLM модель авто-обнаружена")), 0) << "a stored path is kept";
    auto debugLog = [this] {
        const QDir logs(session->dataDir() + QStringLiteral("/logs"));
        // debug_<stamp>.log, not the engine worker's debug_<stamp>_isolate.log.
        QStringList files = logs.entryList({QStringLiteral("debug_*.log")}, QDir::Files, QDir::Name);
        files.removeIf([](const QString& f) { return f.endsWith(QStringLiteral("_isolate.log")); });
        return files.isEmpty() ? QString() : test::readTextFile(logs.filePath(files.last()));
    };

    const QString question = QStringLiteral("What is the capital of France?");
    const QStringList sentences = E2eSession::referenceSentences() << question;
    int accepted = 0;
    int rejected = 0;
    int changed = 0;
    for (int i = 0; i < sentences.size(); ++i) {
        SCOPED_TRACE(sentences[i].toStdString());
        const int rowsBefore = static_cast<int>(rows().size());
        const qsizetype logBefore = debugLog().size();
        const std::optional<QString> dictated =
            dictateOverTarget(QStringLiteral("llm-sentence-%1").arg(i + 1), sentences[i], 60000);
        ASSERT_TRUE(dictated) << "no text reached the target window";
        const QString added = addedText(*dictated, session->targetText());
        expectSavedSealed(rowsBefore, added);
        QString log;
        session->waitUntil([&] { return (log = debugLog().mid(logBefore)).contains(QStringLiteral("dictation done (full)")); },
                           10000);
        EXPECT_TRUE(log.contains(QStringLiteral("process: mode=dictation"))) << log.toStdString();
        // The prompt fits the default context, and the model answers in time.
        EXPECT_TRUE(log.contains(QStringLiteral("generated: "))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("TimeoutException"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("prompt REFUSED"))) << log.toStdString();
        const bool held = log.contains(QStringLiteral("dictation-guard REJECTED"));
        (held ? rejected : accepted)++;
        std::cout << "[e2e] llm sentence " << i + 1 << (held ? " (guard held the answer back)" : " (answer taken)") << ": \""
                  << added.toStdString() << "\"" << std::endl;
        const TranscriptMetrics m = TranscriptMetrics::compute(sentences[i], added);
        EXPECT_LE(m.wer, 0.35) << "the text is the sentence spoken, not the model's chatter: " << added.toStdString();
        // An answer that changed the recognised text keeps that text in the
        // record; the change never takes the text further from what was said.
        const QJsonValue heard = rows().last().toObject().value(QStringLiteral("raw_before_rescore"));
        if (heard.isString()) {
            ++changed;
            EXPECT_LE(m.wer, TranscriptMetrics::compute(sentences[i], heard.toString()).wer)
                << "heard \"" << heard.toString().toStdString() << "\", pasted \"" << added.toStdString() << "\"";
            std::cout << "[e2e] the model changed \"" << heard.toString().toStdString() << "\"" << std::endl;
        }
        if (sentences[i] == question) {
            EXPECT_FALSE(added.contains(QStringLiteral("Paris"), Qt::CaseInsensitive)) << added.toStdString();
            EXPECT_TRUE(added.trimmed().endsWith(u'?')) << "pasted as the question: " << added.toStdString();
        }
    }
    std::cout << "[e2e] llm answers taken: " << accepted << " (" << changed << " changed the text), held back: " << rejected
              << std::endl;
    EXPECT_GE(accepted, 1) << "the model's answers are used";
    EXPECT_EQ(session->terminateProgram(), 0);
}

// The scripted model answers with its prompt echoed around the text: the
// guard refuses it and the recognised text is pasted and saved.
TEST_F(Dictation, AnAnswerThatEchoesThePromptIsRefusedAndTheRecognisedTextPasted) {
    ASSERT_NO_FATAL_FAILURE(installScriptedLanguageModelLibrary(*session));
    QString model;
    ASSERT_NO_FATAL_FAILURE(model = installModelFile(QStringLiteral("echo.gguf")));
    const QString sentence = E2eSession::referenceSentences().value(0);
    const QString reply = session->dataDir() + QStringLiteral("/stub-reply.txt");
    ASSERT_TRUE(test::writeFile(reply, (QStringLiteral("Correct the punctuation of this text: \"\"\"\n") + sentence +
                                        QStringLiteral("\n\"\"\"")).toUtf8()));
    session->setProgramVariable(QStringLiteral("GREBE_STUB_REPLY"), reply);
    ASSERT_NO_FATAL_FAILURE(startWithLanguageModel(languageModelPreferences(QStringLiteral("full"), model)));
    const int rowsBefore = static_cast<int>(rows().size());
    const std::optional<QString> dictated = dictateOverTarget(QStringLiteral("llm-echo"), sentence, 60000);
    ASSERT_TRUE(dictated) << "no text reached the target window";
    const QString added = addedText(*dictated, session->targetText()).trimmed();
    expectSavedSealed(rowsBefore, added);
    EXPECT_FALSE(added.contains(QStringLiteral("Correct the punctuation"))) << added.toStdString();
    EXPECT_LE(TranscriptMetrics::compute(sentence, added).wer, 0.2) << "the recognised text: " << added.toStdString();
    EXPECT_TRUE(session->waitUntil(
        [&] { return programLogs(*session).contains(QStringLiteral("dictation-guard REJECTED: reason=echoed_prompt")); }, 10000))
        << programLogs(*session).toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);
}


// Corrector mode: the formatted recognised text (the floor) is pasted at
// once; the model's correction, when its guard accepts it within its time,
// replaces that paste in place and the record. Either way the target ends
// with the record's text.
TEST_F(Dictation, InCorrectorModeTheFloorIsPastedFirstAndAnAcceptedCorrectionReplacesIt) {
    QString model;
    ASSERT_NO_FATAL_FAILURE(model = installModelFile(QStringLiteral("SmolLM2-135M-Instruct.Q4_1.gguf")));
    QStringList prefs = languageModelPreferences(QStringLiteral("corrector"), model);
    prefs << QStringLiteral("llm.rescoring_enabled=bool:true");
    ASSERT_NO_FATAL_FAILURE(startWithLanguageModel(prefs));

    const QStringList sentences = E2eSession::referenceSentences();
    int replaced = 0;
    for (int i = 0; i < std::min<int>(2, sentences.size()); ++i) {
        SCOPED_TRACE(sentences[i].toStdString());
        const int rowsBefore = static_cast<int>(rows().size());
        const std::optional<QString> dictated =
            dictateOverTarget(QStringLiteral("corrector-sentence-%1").arg(i + 1), sentences[i], 60000);
        ASSERT_TRUE(dictated) << "the floor text did not reach the target window";
        const QString before = *dictated;
        // The correction has 1.5 s after the floor; its replacement paste, if
        // any, follows within a few seconds.
        session->idle(5000);
        QJsonArray after;
        session->waitUntil([&] { return (after = rows()).size() > rowsBefore; }, 10000);
        ASSERT_EQ(after.size(), rowsBefore + 1);
        const QJsonObject row = after.last().toObject();
        const QString saved = row.value(QStringLiteral("text")).toString().trimmed();
        const QString added = addedText(before, session->targetText()).trimmed();
        EXPECT_EQ(added, saved) << "the target shows what the record holds";
        const QString logs = programLogs(*session);
        const bool rescored = logs.count(QStringLiteral("dictation phase2 (corrector) ready")) > replaced;
        if (rescored) ++replaced;
        std::cout << "[e2e] corrector sentence " << i + 1 << (rescored ? " (correction replaced the floor)" : " (floor kept)")
                  << ": \"" << added.toStdString() << "\"" << std::endl;
        const TranscriptMetrics m = TranscriptMetrics::compute(sentences[i], added);
        EXPECT_LE(m.wer, 1.0) << added.toStdString();
    }
    std::cout << "[e2e] corrector replacements: " << replaced << std::endl;
    EXPECT_EQ(session->terminateProgram(), 0);
}

// A correction the guard accepts, from the scripted library (one word added
// to what whisper writes for the sentence): the floor pasted first is
// replaced in place, and the record holds the corrected text.
TEST_F(Dictation, ACorrectionTheGuardAcceptsReplacesTheFloorInPlace) {
    ASSERT_NO_FATAL_FAILURE(installScriptedLanguageModelLibrary(*session));
    QString model;
    ASSERT_NO_FATAL_FAILURE(model = installModelFile(QStringLiteral("corrector.gguf")));
    const QString corrected = QStringLiteral("Please remember to buy milk and bread on the way back home.");
    const QString reply = session->dataDir() + QStringLiteral("/stub-reply.txt");
    ASSERT_TRUE(test::writeFile(reply, corrected.toUtf8()));
    session->setProgramVariable(QStringLiteral("GREBE_STUB_REPLY"), reply);
    QStringList prefs = languageModelPreferences(QStringLiteral("corrector"), model);
    prefs << QStringLiteral("llm.rescoring_enabled=bool:true");
    ASSERT_NO_FATAL_FAILURE(startWithLanguageModel(prefs));

    const QString sentence = E2eSession::referenceSentences().value(0);
    ASSERT_TRUE(corrected.startsWith(sentence.left(20)));
    const int rowsBefore = static_cast<int>(rows().size());
    const std::optional<QString> dictated = dictateOverTarget(QStringLiteral("corrector-accepted"), sentence, 60000);
    ASSERT_TRUE(dictated) << "the floor text did not reach the target window";
    const QString before = *dictated;
    const QString floor = addedText(before, session->targetText()).trimmed();
    // The guard takes the correction because it is close to what was heard.
    EXPECT_LE(TranscriptMetrics::compute(sentence, floor).wer, 0.2) << "whisper heard: " << floor.toStdString();
    EXPECT_TRUE(session->waitUntil(
        [&] { return addedText(before, session->targetText()).trimmed() == corrected; }, 15000))
        << "the floor \"" << floor.toStdString() << "\" was not replaced; the target holds \""
        << addedText(before, session->targetText()).toStdString() << "\"";
    EXPECT_TRUE(session->waitUntil(
        [&] { return programLogs(*session).contains(QStringLiteral("dictation phase2 (corrector) ready")); }, 10000));
    QJsonArray after;
    EXPECT_TRUE(session->waitUntil(
        [&] {
            after = rows();
            return after.size() == rowsBefore + 1 &&
                   after.last().toObject().value(QStringLiteral("text")).toString().trimmed() == corrected;
        },
        10000))
        << "the record holds the corrected text";
    EXPECT_EQ(session->terminateProgram(), 0);
}

// A language-model library that answers nothing (its init gives NULL), found
// in the runtime folder and listed in its manifest: the dictation is pasted
// and saved as recognised, and the model's failure is its last error.
TEST_F(Dictation, ALanguageModelLibraryThatAnswersNothingLeavesTheTextAsRecognised) {
    QString stub;
    ASSERT_NO_FATAL_FAILURE(stub = installScriptedLanguageModelLibrary(*session));
    // The stub gives NULL for a model path that names "init-null".
    QString model;
    ASSERT_NO_FATAL_FAILURE(model = installModelFile(QStringLiteral("init-null.gguf")));
    QString error;
    ASSERT_TRUE(session->writePreferences(languageModelPreferences(QStringLiteral("full"), model), &error))
        << error.toStdString();
    session->setProgramVariable(QStringLiteral("STT_DEBUG"), QStringLiteral("1"));
    session->startTarget();
    startDictationReadyProgram();

    const QString sentence = E2eSession::referenceSentences().value(0);
    const int rowsBefore = static_cast<int>(rows().size());
    const std::optional<QString> dictated = dictateOverTarget(QStringLiteral("null-model-sentence"), sentence, 150000);
    ASSERT_TRUE(dictated);
    const QString before = *dictated;
    const QString added = addedText(before, session->targetText());
    expectSavedSealed(rowsBefore, added);
    const TranscriptMetrics m = TranscriptMetrics::compute(sentence, added);
    EXPECT_LE(m.wer, 0.35) << "the recognised sentence, not a model's answer: " << added.toStdString();
    const QString logs = session->console() + programLogs(*session);
    EXPECT_TRUE(logs.contains(QStringLiteral("resolved libgrebe.so → runtime: ") + stub))
        << "the runtime folder's library was the one opened";
    EXPECT_TRUE(logs.contains(QStringLiteral("[llm-coord] LLM pre-init ОШИБКА: "))) << "the load's failure is the last error";
    EXPECT_FALSE(logs.contains(QStringLiteral("[llm-coord] generated: "))) << "no answer was taken";
    EXPECT_EQ(session->terminateProgram(), 0);
}
