#pragma once

#include "DesktopSession.h"
#include "DesktopTarget.h"
#include "WaylandCompositor.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QProcessEnvironment>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace varnel::test {
class WatchedProcess;
}

namespace varnel::e2e {

// The program's line when a press opens the pill for a dictation, and its
// line when the paste of a dictation's text was sent.
inline const QString kE2eOverlayEntered = QStringLiteral("[overlay] Вход в overlay-режим (mode=Dictate)");
inline const QString kE2ePasteSent = QStringLiteral("[overlay] channel: finishRecordingAndPaste → OK");

// One end-to-end case's world, started clean: a temporary HOME with its XDG
// folders, a desktop of its own (Xvfb + openbox), the case's PulseAudio server
// (PULSE_* and ALSA_CONFIG_PATH from tests/fixtures/pulse), the desktop fixture's
// target window and the real `varnel` program started as a user would, with
// only that environment. Every wait has a hang guard and gives false on
// time-out; every step it takes is written to the timeline, stamped with
// CLOCK_MONOTONIC. keepArtifacts() leaves the app log, the target's text, the
// timeline and a screenshot in the case's artifacts folder.
//
// Construction throws std::runtime_error when a part is missing (no
// PulseAudio server, a desktop that does not come up).
class E2eSession {
public:
    explicit E2eSession(const QString& caseName);
    ~E2eSession();
    E2eSession(const E2eSession&) = delete;
    E2eSession& operator=(const E2eSession&) = delete;

    // ---- before the start ----
    // Preferences through the project's store ("key=bool:true", "key=string:text").
    bool writePreferences(const QStringList& settings, QString* error);
    // The usual user: onboarding done, push-to-talk on the default key.
    bool writeDictationPreferences(bool onboardingCompleted, QString* error);
    // The program's stored preferences (preferences.json; empty when
    // unreadable).
    QJsonObject storedPreferences() const;
    // A variable for the program's environment from the next start on.
    void setProgramVariable(const QString& name, const QString& value) { extraVariables_.insert(name, value); }
    // The executable the next start runs (the build tree's varnel unless set,
    // e.g. an installed copy).
    void setProgramPath(const QString& path) { programPath_ = path; }
    const QString& programPath() const { return programPath_; }

    // ---- the program ----
    void startProgram();
    bool programRunning() const;
    // The merged console output so far (read on every wait).
    const QString& console() const;
    qsizetype consoleSize() const { return console().size(); }
    // Waits until a console line from position `from` on matches the
    // pattern (pieces separated by '*' in order within one line); the
    // position just after that line, or -1 after timeoutMs.
    qsizetype waitForLine(const QString& pattern, qsizetype from = 0, int timeoutMs = 30000);
    // The position after the line matching the pattern, or -1 (no waiting).
    qsizetype findLine(const QString& pattern, qsizetype from = 0) const;
    // The position after every line matching the pattern, in order.
    QList<qsizetype> findLines(const QString& pattern, qsizetype from = 0) const;
    int countLines(const QString& pattern, qsizetype from = 0) const;
    // The console lines from `from` on that contain the text.
    QStringList linesWith(const QString& text, qsizetype from = 0) const;
    // The first of the patterns that does not follow the one before it
    // from `from` on; empty when all appear in this order.
    QString firstOutOfOrder(const QStringList& patterns, qsizetype from = 0) const;
    // The wait for "[main] STT движок (<name>) готов" (long: the model loads).
    bool waitForEngineReady(int timeoutMs = 240000);
    // SIGTERM, then the exit status (-1 after a crash or timeoutMs).
    int terminateProgram(int timeoutMs = 30000);
    // Waits for the program to end by itself: its exit status, -1 after a
    // crash, -2 when it still runs after timeoutMs.
    int waitForProgramExit(int timeoutMs = 30000);
    // True when no process of the program's process group is left but the
    // display's session bus: without DBUS_SESSION_BUS_ADDRESS, libdbus
    // autolaunches one for the X display (dbus-launch), which serves every
    // later client of that display and ends with it, as a desktop's bus would.
    bool programGroupGone() const;
    // "<pid> <command> <state>" of every process still in that group, the
    // session bus's included.
    QStringList programGroupMembers() const;
    // The app log file's text ("[HH:MM:SS.mmm] [tag] message" lines).
    QString appLogPath() const;
    QString appLog() const;

    // ---- the target window ----
    // From here on the target is a native Wayland client of a headless sway
    // (with this keyboard layout), the program is told of it by
    // WAYLAND_DISPLAY (its windows and hotkey stay on the X display), and the
    // clipboard is the compositor's. Before startTarget and startProgram.
    void useWaylandCompositor(const std::string& layout);
    const test::WaylandCompositor* compositor() const { return compositor_.get(); }
    void startTarget();
    void killTarget();
    test::DesktopTarget* target() const { return target_.get(); }
    // The target's text, and the CLOCK_MONOTONIC stamp of its first change
    // after `sinceNs` (0 when none).
    QString targetText() const;
    qint64 firstTargetChangeAfter(qint64 sinceNs) const;
    // Waits until the target's text differs from `before`.
    bool waitForTargetChange(const QString& before, int timeoutMs = 60000);
    // windowactivate --sync on the target, by its window id once found.
    bool activateTarget();
    // The name of the active window ("" when none).
    QString activeWindowName();

    // ---- input and output ----
    // xdotool keydown/keyup; the stamp is taken just before the call.
    bool keyDown(const QString& key = QStringLiteral("Alt_R"));
    bool keyUp(const QString& key = QStringLiteral("Alt_R"));
    // `varnel --toggle-recording`, as a desktop shortcut runs it; stamped
    // like a key-up.
    bool toggleRecording();
    qint64 lastKeyUpNs() const { return lastKeyUpNs_; }
    qint64 programPid() const { return programPid_; }
    // The local time of day (ms) at the last key-up, for the app log's stamps.
    int lastKeyUpMsOfDay() const { return lastKeyUpMsOfDay_; }
    bool typeIntoTarget(const QString& text);
    bool click(int x, int y);
    // A click with the pointer moved away first: xdotool's synced move waits
    // for a motion, which a pointer already there never makes.
    bool clickAt(const QPoint& point);
    bool setClipboard(const QString& text);
    QString clipboard();
    // Waits until the clipboard reads the text.
    bool waitForClipboard(const QString& text, int timeoutMs = 10000);
    // The pill: a visible window of the program low on the screen; its
    // geometry (x, y, width, height) or none.
    std::optional<std::array<int, 4>> pillGeometry();

    // The main window: the large visible "Varnel" window's client rectangle
    // in screen coordinates (xwininfo's; xdotool's geometry adds the frame's
    // offset under openbox) and its window id; false after timeoutMs.
    bool waitForMainWindow(QRect* geometry, QString* windowId = nullptr, int timeoutMs = 30000);
    // The whole desktop (import -window root) as
    // build/artifacts/screens/<name>.png; the picture, null on failure.
    QImage screenshot(const QString& name);

    // ---- speech ----
    // espeak-ng (en-us unless another voice is given) to WAV with 0.3 s of
    // lead-in silence (sox).
    QString renderSpeech(const QString& name, const QString& text, const QString& voice = QStringLiteral("en-us"));
    QString renderSilence(const QString& name, double seconds);
    // The hum of a room as a microphone hears it: brown noise about 35 dB
    // below full scale, no speech.
    QString renderRoomTone(const QString& name, double seconds);
    // Plays a WAV into the microphone sink (or the given sink); returns
    // after it has played.
    bool play(const QString& wav, const QString& sink = QString());

    // ---- sound server ----
    // pactl load-module on the run's server: the module's index, or -1.
    // Modules still loaded are unloaded with the session. A null sink gets
    // a low-latency reader on its monitor until it is unloaded, as the
    // fixture's own sinks have: left idle, a null sink renders 2 s ahead at
    // a time, and a stream that starts playing into it before a recorder
    // connects is rendered (and lost to that recorder) at once.
    int loadPulseModule(const QString& arguments);
    bool unloadPulseModule(int index);

    // ---- history ----
    // The rows of transcriptions.db, each {id, encrypted, stored, text,
    // audio_path} (text decrypted with the machine key); empty with *error
    // on failure.
    QJsonArray historyRows(QString* error);
    // The machine key's keyring file in the program's data folder.
    QString machineKeyFile() const;
    // The rows opened with the key a master password derives under the
    // program's ".master_password.json" (the password goes on standard
    // input); empty with *error on failure or a refused password.
    QJsonArray historyRowsUnderPassword(const QString& password, QString* error);
    // Runs a helper program with the program's own environment (its HOME,
    // XDG folders and display), to its end; its exit code, or -1.
    int runAsProgram(const QStringList& argv, int timeoutMs = 120000, QString* output = nullptr);

    // ---- waiting ----
    // Polls `done` (reading the program's console meanwhile) until it holds;
    // false after timeoutMs.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    // Lets time pass while the console is read.
    void idle(int ms);

    // ---- timeline and artifacts ----
    static qint64 monotonicNs();
    void note(const QString& event);
    QString artifactsDir() const;
    void keepArtifacts();

    const test::DesktopSession& desktop() const { return *desktop_; }
    QString home() const { return home_; }
    QString dataDir() const;

    static QStringList referenceSentences();
    // What SIGTERM prints, in order: its line, then a ✓ line per teardown step.
    static QStringList sigtermTeardownLines();

private:
    QProcessEnvironment programEnvironment() const;
    QProcessEnvironment helperEnvironment() const;
    // A program as the compositor's user: its argv, and *env set for it.
    QStringList waylandClient(const QStringList& argv, QProcessEnvironment* env) const;
    // Runs a helper program to its end, reading the program's console
    // meanwhile; its exit code, or -1 (not started, crashed, timeoutMs).
    int run(const QStringList& argv, int timeoutMs = 30000, QString* output = nullptr,
            const QProcessEnvironment* env = nullptr);
    void pump() const;
    void stopSinkKeeper(int index);

    QString caseName_;
    QMap<QString, QString> extraVariables_;
    QString programPath_;
    QString home_;
    // The target's X window, found by name once (a search walks every
    // window and fails with BadWindow when one goes away meanwhile, as the
    // pill does right after a paste).
    QString targetWindow_;
    std::unique_ptr<QTemporaryDir> homeDir_;
    std::unique_ptr<test::DesktopSession> desktop_;
    std::unique_ptr<test::WaylandCompositor> compositor_;
    std::unique_ptr<test::DesktopTarget> target_;
    std::unique_ptr<test::WatchedProcess> program_;
    qint64 programPid_ = 0;
    QStringList timeline_;
    qint64 lastKeyUpNs_ = 0;
    int lastKeyUpMsOfDay_ = 0;
    QList<int> pulseModules_;
    std::map<int, std::unique_ptr<QProcess>> sinkKeepers_;
};

// True when the pieces of the pattern (separated by '*') appear in the line
// in this order.
bool lineMatches(const QString& line, const QString& pattern);
// "[HH:MM:SS.mmm]" of an app log line as ms of the day, or -1.
int appLogMsOfDay(const QString& line);
// The text a dictation added to the target: `after` without the `before`
// it starts with, trimmed.
QString addedText(const QString& before, const QString& after);

}  // namespace varnel::e2e
