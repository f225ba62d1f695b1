/*
 * Runs the varnel executable for one end-to-end case in a temporary HOME on a test desktop, drives
 * it with outside tools such as xdotool and paplay, and reads back what it did. The program's
 * output is gathered by pump into one growing text, and positions in that text order the events a
 * case waits for. The waiting loops and the helper runs keep calling pump, so the output is
 * drained while something else is in progress. A Wayland compositor has to be chosen before the
 * target and the program start, since both depend on it. Each step is noted in a timeline, which
 * keepArtifacts writes out with the logs.
 */
#include "E2eSession.h"

#include "core/startup/WatchedProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <stdexcept>
#include <unistd.h>

#ifndef VARNEL_E2E_BIN
#error "VARNEL_E2E_BIN must name the varnel executable"
#endif

namespace varnel::e2e {

namespace {

// The target window gets this title, and activateTarget searches for it as an anchored pattern, so
// it must stay free of characters special to a regular expression.
const QString kTargetTitle = QStringLiteral("varnel-e2e-target");

// Throws for a variable that is unset or set to nothing, so a session without the sound server
// fixture ends in the constructor and not in a later timeout.
QString required(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) {
        throw std::runtime_error(std::string("E2eSession: ") + name +
                                 " is not set: run through scripts/test or tests/fixtures/pulse/with-pulse.sh");
    }
    return value;
}

// A file that can't be opened reads as an empty string, the same as an empty file.
// programGroupMembers and appLog lean on that for files that may not be there.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Replaces what the file held. An empty text counts as written, because write then returns 0 and
// failure is a negative number.
bool writeText(const QString& path, const QString& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(text.toUtf8()) >= 0;
}

}  // namespace

// The pieces between the stars must occur in this order without overlapping, but the pattern is
// not tied to either end of the line. With "a*b", the line "xayb" matches: "a" is found at 1, the
// search goes on from 2 and finds "b" at 3. "ba" does not, since nothing is left after its "a". An
// empty pattern matches every line.
bool lineMatches(const QString& line, const QString& pattern) {
    qsizetype at = 0;
    for (const QString& piece : pattern.split(u'*')) {
        if (piece.isEmpty()) continue;
        at = line.indexOf(piece, at);
        if (at < 0) return false;
        at += piece.size();
    }
    return true;
}

// Turns the stamp at the start of an app log line into milliseconds since midnight, or -1 if the
// line has none. "[01:02:03.004]" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004. The value
// starts again from 0 at midnight, so a difference taken across it is negative.
int appLogMsOfDay(const QString& line) {
    static const QRegularExpression stamp(QStringLiteral("^\\[(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)\\]"));
    const QRegularExpressionMatch m = stamp.match(line);
    if (!m.hasMatch()) return -1;
    return ((m.captured(1).toInt() * 60 + m.captured(2).toInt()) * 60 + m.captured(3).toInt()) * 1000 +
           m.captured(4).toInt();
}

// With "ab" before and "ab cd " after, this gives "cd". If the old text is no longer the beginning
// of the new one, the whole new text is returned, trimmed.
QString addedText(const QString& before, const QString& after) {
    return (after.startsWith(before) ? after.mid(before.size()) : after).trimmed();
}

E2eSession::E2eSession(const QString& caseName) : caseName_(caseName), programPath_(QStringLiteral(VARNEL_E2E_BIN)) {
    QDir(artifactsDir()).removeRecursively();  // a passing rerun leaves none behind
    // Both are checked before the temporary HOME and the desktop are made, so a wrong start leaves
    // nothing to clear up.
    required("PULSE_SERVER");
    required("VARNEL_PULSE_MIC_SINK");
    homeDir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/varnel-e2e.XXXXXX"));
    if (!homeDir_->isValid()) throw std::runtime_error("E2eSession: no temporary HOME");
    home_ = homeDir_->path();
    for (const char* sub : {".local/share", ".config", ".cache", "run", "scratch"}) QDir(home_).mkpath(QString::fromLatin1(sub));
    // The XDG rules want the runtime directory to be open to its owner alone, and libraries may
    // refuse or complain about one that is not.
    QFile::setPermissions(home_ + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // programEnvironment and helperEnvironment take DISPLAY from this object, so no helper can be
    // run before it exists.
    desktop_ = std::make_unique<test::DesktopSession>();
    note(QStringLiteral("desktop ") + QString::fromStdString(desktop_->display()) + QStringLiteral(", HOME ") + home_);
}

E2eSession::~E2eSession() {
    // A negative pid addresses the whole process group. startProgram makes the program the leader
    // of its own group, so its children in that group are killed with it.
    if (programPid_ > 0 && programRunning()) ::kill(static_cast<pid_t>(-programPid_), SIGKILL);
    // The clients go before the servers they are connected to: the program and the target first,
    // then the compositor and the desktop.
    program_.reset();
    target_.reset();
    compositor_.reset();
    desktop_.reset();
    // The newest first: a remapped source goes before the sink it listens to.
    for (auto it = pulseModules_.crbegin(); it != pulseModules_.crend(); ++it) {
        // The keeper records from the sink's monitor, so it is stopped before the sink is taken
        // away.
        stopSinkKeeper(*it);
        // run can't be used here: its default environment asks desktop_ for the display, and
        // desktop_ is already gone. This call inherits the test's own environment, with
        // PULSE_SERVER in it.
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(*it)});
    }
}

QString E2eSession::dataDir() const { return home_ + QStringLiteral("/.local/share/varnel"); }

// Blank lines and lines whose very first character is # are skipped. An unreadable file gives an
// empty list, so callers take a sentence with value(), which yields an empty string when there is
// none.
QStringList E2eSession::referenceSentences() {
    QStringList out;
    for (const QString& line : readText(QStringLiteral(VARNEL_E2E_SOURCE_DIR "/sentences.txt")).split(u'\n')) {
        if (!line.trimmed().isEmpty() && !line.startsWith(u'#')) out << line.trimmed();
    }
    return out;
}

// Patterns for lineMatches in the order the lines are expected, ready for firstOutOfOrder. The
// star stands for the milliseconds a step took, which differ from run to run.
QStringList E2eSession::sigtermTeardownLines() {
    QStringList lines{QStringLiteral("[main] SIGTERM получен — завершаем приложение")};
    for (const char* step : {"record-stop", "stt", "audio", "llm", "overlay-preview", "overlay", "hotkey", "socket"}) {
        lines << QStringLiteral("[AppLifecycle] ✓ ") + QString::fromLatin1(step) + QStringLiteral(" (*мс)");
    }
    return lines;
}

// ---- environment and helpers ----

QProcessEnvironment E2eSession::programEnvironment() const {
    // Starts from nothing and not from the test's environment, so variables of the session that
    // runs the tests reach the program only if they are named below.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home_);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_ + QStringLiteral("/run"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop_->display()));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // The cases wait on the program's console lines, which it prints only
    // with STT_DEBUG set (it also keeps its recognition debug log then, kept
    // with a failing case's artifacts). A case that sees the quiet console
    // sets it empty.
    env.insert(QStringLiteral("STT_DEBUG"), QStringLiteral("1"));
    // The sound server's variables are passed on only when set, because an empty value can mean
    // something else to a client than a missing one.
    for (const char* var : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CLIENTCONFIG", "PULSE_COOKIE",
                            "ALSA_CONFIG_PATH"}) {
        if (qEnvironmentVariableIsSet(var)) env.insert(QString::fromLatin1(var), qEnvironmentVariable(var));
    }
    // Inserted last, so a case's own variables win over the defaults above. They are read when the
    // environment is built: one set after startProgram has no effect on the program already
    // running.
    for (auto it = extraVariables_.cbegin(); it != extraVariables_.cend(); ++it) env.insert(it.key(), it.value());
    return env;
}

// Helpers keep the test's environment but are pointed at the session's display. WAYLAND_DISPLAY is
// removed because a tool that prefers Wayland would otherwise talk to the compositor of the
// surrounding session.
QProcessEnvironment E2eSession::helperEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop_->display()));
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// Moves whatever the program has printed into its output text without blocking:
// waitForReadyRead(0) only polls. It has to be called often, since no event loop runs between a
// test's steps and a program whose pipe is full stops at its next write. The empty chunk check
// keeps the loop from spinning when a read brings nothing.
void E2eSession::pump() const {
    if (!program_) return;
    while (program_->proc.bytesAvailable() > 0 || program_->proc.waitForReadyRead(0)) {
        const QByteArray chunk = program_->proc.readAll();
        if (chunk.isEmpty()) break;
        program_->output += QString::fromUtf8(chunk);
    }
}

// Runs a helper to its end and returns its exit code, or -1 if it did not start, timed out or
// crashed. Its errors go to helpers.log, and so does its normal output unless the caller asks for
// it. The caller's string is left as it was when the helper did not start or timed out, but it is
// filled when the helper ended with a failure. argv must hold at least the program's name.
int E2eSession::run(const QStringList& argv, int timeoutMs, QString* output, const QProcessEnvironment* env) {
    QProcess p;
    p.setProcessEnvironment(env ? *env : helperEnvironment());
    if (!output) p.setStandardOutputFile(home_ + QStringLiteral("/scratch/helpers.log"), QIODevice::Append);
    p.setStandardErrorFile(home_ + QStringLiteral("/scratch/helpers.log"), QIODevice::Append);
    p.start(argv.first(), argv.mid(1));
    if (!p.waitForStarted(10000)) {
        note(QStringLiteral("helper did not start: ") + argv.join(u' '));
        return -1;
    }
    QElapsedTimer t;
    t.start();
    // Waits in steps of at most 20 ms, with a pump between them, so the program's pipe is drained
    // even during a helper that takes long, such as paplay. The time limit is checked between the
    // steps.
    while (p.state() != QProcess::NotRunning) {
        pump();
        if (t.elapsed() > timeoutMs) {
            p.kill();
            p.waitForFinished(3000);
            note(QStringLiteral("helper timed out after ") + QString::number(timeoutMs) + QStringLiteral(" ms: ") + argv.join(u' '));
            return -1;
        }
        p.waitForFinished(20);
    }
    if (output) *output = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    if (p.exitCode() != 0) note(QStringLiteral("helper exit ") + QString::number(p.exitCode()) + QStringLiteral(": ") + argv.join(u' '));
    return p.exitCode();
}

// The condition is asked before the clock, so it is tried at least once even with a limit of 0,
// and a success found on a late round still counts. The limit does not interrupt the condition
// itself: one that runs a helper can hold the wait past it by that helper's own limit.
bool E2eSession::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (true) {
        pump();
        if (done()) return true;
        if (t.elapsed() > timeoutMs) return false;
        // Servers the case runs on this thread (a loopback catalogue) answer
        // while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(20);
    }
}

// A plain sleep would leave the program's output unread. This waits on a condition that never
// holds, so pump and the event processing go on for the whole time.
void E2eSession::idle(int ms) {
    waitUntil([] { return false; }, ms);
}

// ---- preferences ----

bool E2eSession::writePreferences(const QStringList& settings, QString* error) {
    const QProcessEnvironment env = programEnvironment();
    QString out;
    // The writer runs in the program's environment so that it finds the same HOME and config
    // directory as the program. A setting is written as name=type:value, for example
    // audio_retention_policy=string:keep.
    const int code = run(QStringList{QStringLiteral(VARNEL_E2E_PREFS_BIN)} + settings, 30000, &out, &env);
    note(QStringLiteral("preferences ") + settings.join(u' ') + QStringLiteral(" → ") + QString::number(code));
    if (code != 0 && error) *error = QStringLiteral("varnel_e2e_prefs exited with ") + QString::number(code) + QStringLiteral(" (see helpers.log)");
    return code == 0;
}

bool E2eSession::writeDictationPreferences(bool onboardingCompleted, QString* error) {
    // The update check is off: it is not on the dictation road, and its
    // start-up timer would fire in the middle of the first dictation.
    return writePreferences({QStringLiteral("onboarding_completed=bool:") + (onboardingCompleted ? QStringLiteral("true") : QStringLiteral("false")),
                             QStringLiteral("hotkey.activation_mode=string:push_to_talk"),
                             QStringLiteral("update_check_enabled=bool:false")},
                            error);
}

// ---- the program ----

void E2eSession::startProgram() {
    note(QStringLiteral("start ") + programPath_);
    // A process group of its own, so what it leaves behind can be found.
    program_ = std::make_unique<test::WatchedProcess>(programPath_, QStringList{}, programEnvironment(),
                                                      [] { ::setsid(); });
    if (!program_->proc.waitForStarted(10000)) throw std::runtime_error("E2eSession: varnel did not start");
    // Equal to the process group's id, since setsid makes the program a group leader. It is kept
    // after the program ends, so programGroupGone can still look for what was left behind. Another
    // start replaces program_ and with it the console text, so positions taken during the run
    // before no longer apply.
    programPid_ = program_->proc.processId();
}

bool E2eSession::programRunning() const { return program_ && program_->proc.state() != QProcess::NotRunning; }

// Returns a reference to the live text, which grows with later pumps, and an empty string before
// the first start. After the program ends the text can still be read, since terminateProgram keeps
// program_.
const QString& E2eSession::console() const {
    static const QString none;
    pump();
    return program_ ? program_->output : none;
}

// Returns the position where the matching line ends, not where it begins, or -1. In "ab\ncd\n" the
// pattern "cd" gives 5, the place of the second newline. Passing that result back as from goes on
// after the match, since only an empty rest of that line is left. A last line without its newline
// is tested too, as far as it has been read.
qsizetype E2eSession::findLine(const QString& pattern, qsizetype from) const {
    const QString& out = console();
    qsizetype start = from;
    while (start < out.size()) {
        qsizetype end = out.indexOf(u'\n', start);
        if (end < 0) end = out.size();
        if (lineMatches(out.mid(start, end - start), pattern)) return end;
        start = end + 1;
    }
    return -1;
}

QList<qsizetype> E2eSession::findLines(const QString& pattern, qsizetype from) const {
    QList<qsizetype> out;
    // The position found is that of the line's end, so one more is the start of the next line and
    // each line is counted once.
    for (qsizetype at = findLine(pattern, from); at >= 0; at = findLine(pattern, at + 1)) out << at;
    return out;
}

int E2eSession::countLines(const QString& pattern, qsizetype from) const {
    return static_cast<int>(findLines(pattern, from).size());
}

// Unlike findLine this looks for the text as it stands: a star in it is just a star.
QStringList E2eSession::linesWith(const QString& text, qsizetype from) const {
    QStringList out;
    for (const QString& line : console().mid(from).split(u'\n')) {
        if (line.contains(text)) out << line;
    }
    return out;
}

// Each search starts at the end of the line matched before it, so two patterns are never met by
// the same line, while other lines may stand between them. Returns the first pattern not found
// from there on, and an empty string when the whole list was found in order.
QString E2eSession::firstOutOfOrder(const QStringList& patterns, qsizetype from) const {
    qsizetype at = from;
    for (const QString& p : patterns) {
        at = findLine(p, at);
        if (at < 0) return p;
    }
    return {};
}

// Take from before the action that causes the line, as a line printed before the wait begins is
// then still found. The wait ends early when the program has ended, because nothing more can come.
// Returns the end of the line as findLine does, or -1.
qsizetype E2eSession::waitForLine(const QString& pattern, qsizetype from, int timeoutMs) {
    qsizetype at = -1;
    const bool seen = waitUntil(
        [&] {
            at = findLine(pattern, from);
            return at >= 0 || !programRunning();
        },
        timeoutMs);
    if (at < 0) at = findLine(pattern, from);  // the last output of a program that ended
    // Here seen with no position means that the wait stopped because the program ended, and not on
    // the time limit.
    note((at >= 0 ? QStringLiteral("seen: ") : (seen ? QStringLiteral("program ended before: ")
                                                     : QStringLiteral("timed out waiting for: "))) + pattern);
    return at;
}

bool E2eSession::waitForEngineReady(int timeoutMs) {
    // A failed attach or init ends the wait at once.
    static const QStringList failures = {QStringLiteral("[main] Ошибка инициализации STT"), QStringLiteral("[main] Ошибка присоединения STT"),
                                         QStringLiteral("[main] Не удалось построить конфиг"),
                                         QStringLiteral("[main] STT early-attach (post-frame) не удался")};
    const QString ready = QStringLiteral("[main] STT движок (*) готов");
    QString failure;
    // Looks through the console from its beginning, so it can be called at any time after the
    // start. A failure line, the program's end or the ready line each stop the wait.
    waitUntil(
        [&] {
            for (const QString& f : failures) {
                if (findLine(f) >= 0) failure = f;
            }
            return findLine(ready) >= 0 || !failure.isEmpty() || !programRunning();
        },
        timeoutMs);
    // Success rests on the ready line alone. The search is made again because output that came
    // just before the program ended may not have been read inside the wait.
    const bool ok = findLine(ready) >= 0;
    note(ok ? QStringLiteral("seen: ") + ready
            : QStringLiteral("engine not ready") + (failure.isEmpty() ? QString() : QStringLiteral(": ") + failure));
    return ok;
}

// Returns -1 when no program was ever started, otherwise what finish reports. program_ stays, so
// the teardown lines can be looked up in the console afterwards.
int E2eSession::terminateProgram(int timeoutMs) {
    if (!program_) return -1;
    note(QStringLiteral("SIGTERM"));
    program_->signal(SIGTERM);
    const int status = program_->finish(timeoutMs);
    note(QStringLiteral("program ended, status ") + QString::number(status));
    return status;
}

// For a program that is expected to end without a signal. -1 means none was started and -2 that it
// still ran at the limit; it is then left running. Otherwise the process has already ended, so
// finish needs no time to collect the status.
int E2eSession::waitForProgramExit(int timeoutMs) {
    if (!program_) return -1;
    if (!waitUntil([this] { return program_->proc.state() == QProcess::NotRunning; }, timeoutMs)) return -2;
    const int status = program_->finish(0);
    note(QStringLiteral("program ended by itself, status ") + QString::number(status));
    return status;
}

// False before the first start, when there is no group to ask about. The two D-Bus helpers may
// outlive the program and are not counted. Members come as "4242 dbus-daemon S", so the second
// word is the command.
bool E2eSession::programGroupGone() const {
    if (programPid_ <= 0) return false;
    for (const QString& member : programGroupMembers()) {
        const QString command = member.section(u' ', 1, 1);
        if (command != QStringLiteral("dbus-launch") && command != QStringLiteral("dbus-daemon")) return false;
    }
    return true;
}

QStringList E2eSession::programGroupMembers() const {
    QStringList out;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QString stat = readText(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // The command stands in brackets and may itself hold spaces or brackets, so the fields are
        // counted from the last one. For "4242 (varnel) S 1 4242 ..." the rest splits into S, 1,
        // 4242: the third is the group, and the entry becomes "4242 varnel S". Directories that
        // are not processes give a text without a bracket and are passed over, and so is a process
        // that ended in the meantime.
        const qsizetype close = stat.lastIndexOf(u')');
        if (close < 0) continue;
        // After "(comm)": state, ppid, pgrp, ...
        const QStringList fields = stat.mid(close + 2).split(u' ');
        if (fields.size() > 2 && fields[2].toLongLong() == programPid_) {
            out << pid + u' ' + stat.mid(stat.indexOf(u'(') + 1, close - stat.indexOf(u'(') - 1) + u' ' + fields[0];
        }
    }
    return out;
}

// Picks the last file by name, not by its modification time. Empty until the program has made a
// log.
QString E2eSession::appLogPath() const {
    const QDir logs(dataDir() + QStringLiteral("/logs"));
    const QStringList files = logs.entryList({QStringLiteral("*_app.log")}, QDir::Files, QDir::Name);
    return files.isEmpty() ? QString() : logs.filePath(files.last());
}

QString E2eSession::appLog() const {
    const QString path = appLogPath();
    return path.isEmpty() ? QString() : readText(path);
}

// ---- the target ----

void E2eSession::useWaylandCompositor(const std::string& layout) {
    // Call this before startTarget and startProgram: the first looks at compositor_ to choose the
    // kind of window, the second reads the variables set here.
    compositor_ = std::make_unique<test::WaylandCompositor>(test::WaylandCompositor::Options{layout});
    note(QStringLiteral("headless sway at ") + QString::fromStdString(compositor_->socketPath()));
    extraVariables_.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromStdString(compositor_->socketPath()));
    // The pressed keys come through XTest on the X display.
    extraVariables_.insert(QStringLiteral("VARNEL_HOTKEY_BACKEND"), QStringLiteral("x11"));
}

// Gives the command line and the environment a tool needs to reach the compositor. Needs
// useWaylandCompositor first and an env that is not null.
QStringList E2eSession::waylandClient(const QStringList& argv, QProcessEnvironment* env) const {
    std::vector<std::string> args;
    for (const QString& a : argv) args.push_back(a.toStdString());
    QStringList out;
    for (const std::string& a : compositor_->clientArgv(args)) out << QString::fromStdString(a);
    *env = QProcessEnvironment::systemEnvironment();
    const test::ChildProcess::Options o = compositor_->clientOptions();
    // Removals come first, so a variable that is both unset and given ends up with the given
    // value.
    for (const std::string& name : o.unset) env->remove(QString::fromStdString(name));
    for (const auto& [name, value] : o.env) env->insert(QString::fromStdString(name), QString::fromStdString(value));
    return out;
}

void E2eSession::startTarget() {
    // The remembered window id belongs to the previous target, so activateTarget has to search
    // anew.
    targetWindow_.clear();
    if (compositor_) {
        target_ = std::make_unique<test::DesktopTarget>(*compositor_, kTargetTitle.toStdString());
        note(QStringLiteral("Wayland target up, pid ") + QString::number(target_->pid()));
        return;
    }
    target_ = std::make_unique<test::DesktopTarget>(*desktop_, kTargetTitle.toStdString());
    note(QStringLiteral("target up, pid ") + QString::number(target_->pid()));
}

void E2eSession::killTarget() {
    if (!target_) return;
    note(QStringLiteral("SIGKILL to the target"));
    ::kill(target_->pid(), SIGKILL);
}

QString E2eSession::targetText() const { return target_ ? QString::fromStdString(target_->text()) : QString(); }

// Reads the target's own record, whose lines begin with a time in nanoseconds. "500 text hello"
// splits into 500 and "text hello"; a bare "text" is accepted as well, and other events are
// skipped. Returns the first time strictly later than sinceNs, or 0 if there is none. sinceNs must
// come from the same clock as the target's stamps.
qint64 E2eSession::firstTargetChangeAfter(qint64 sinceNs) const {
    if (!target_) return 0;
    for (const std::string& raw : target_->lines(false)) {
        const QString line = QString::fromStdString(raw);
        const qsizetype space = line.indexOf(u' ');
        if (space < 0) continue;
        const QString rest = line.mid(space + 1);
        if (rest != QStringLiteral("text") && !rest.startsWith(QStringLiteral("text "))) continue;
        const qint64 ns = line.left(space).toLongLong();
        if (ns > sinceNs) return ns;
    }
    return 0;
}

// before has to be read ahead of the action, or a quick change is missed. It returns at the first
// difference, which may be only a part of the text still being inserted.
bool E2eSession::waitForTargetChange(const QString& before, int timeoutMs) {
    const bool changed = waitUntil([&] { return targetText() != before; }, timeoutMs);
    note(changed ? QStringLiteral("target text changed") : QStringLiteral("timed out waiting for the target's text to change"));
    return changed;
}

bool E2eSession::activateTarget() {
    if (compositor_) {
        // The compositor's only window, focused since it was mapped.
        note(QStringLiteral("Wayland target focused"));
        return target_ != nullptr;
    }
    if (targetWindow_.isEmpty()) {
        // On a busy machine the target may not be mapped yet: a search that
        // finds nothing fails at once, so it is asked again until it does.
        waitUntil([this] {
            QString out;
            if (run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^") + kTargetTitle + QStringLiteral("$")},
                    20000, &out) == 0) {
                // If the search names several windows, the first is taken. The id is remembered
                // for later calls until startTarget clears it.
                targetWindow_ = out.trimmed().section(u'\n', 0, 0).trimmed();
            }
            return !targetWindow_.isEmpty();
        }, 20000);
    }
    // --sync makes xdotool return only once the window is active, so keys sent after this do not
    // go to the window before it.
    const bool ok = !targetWindow_.isEmpty() &&
                    run({QStringLiteral("xdotool"), QStringLiteral("windowactivate"), QStringLiteral("--sync"), targetWindow_},
                        20000) == 0;
    note(ok ? QStringLiteral("target activated") : QStringLiteral("target NOT activated"));
    return ok;
}

QString E2eSession::activeWindowName() {
    QString out;
    run({QStringLiteral("xdotool"), QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")}, 10000, &out);
    return out.trimmed();
}

// ---- input and output ----

qint64 E2eSession::monotonicNs() {
    // This clock is not moved when the system time is set, and it is the same for the processes of
    // one machine, so times from different processes can be compared.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Each entry carries two clocks: the monotonic one for exact distances between events, and the
// time of day to find the same moment in the app log.
void E2eSession::note(const QString& event) {
    timeline_ << QString::number(monotonicNs()) + u' ' + QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u' ' + event;
}

bool E2eSession::keyDown(const QString& key) {
    note(QStringLiteral("keydown ") + key);
    return run({QStringLiteral("xdotool"), QStringLiteral("keydown"), key}, 10000) == 0;
}

bool E2eSession::keyUp(const QString& key) {
    // Both times are taken before xdotool is started, so a delay measured from them includes the
    // helper's own start and is never too short. The time of day compares with appLogMsOfDay, the
    // other with monotonicNs.
    lastKeyUpMsOfDay_ = QTime::currentTime().msecsSinceStartOfDay();
    lastKeyUpNs_ = monotonicNs();
    note(QStringLiteral("keyup ") + key);
    return run({QStringLiteral("xdotool"), QStringLiteral("keyup"), key}, 10000) == 0;
}

// xdotool types into whichever window has the focus, so the target must have been activated. The
// delay puts 20 ms between the keys.
bool E2eSession::typeIntoTarget(const QString& text) {
    note(QStringLiteral("type into the target: ") + text);
    return run({QStringLiteral("xdotool"), QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}, 30000) == 0;
}

bool E2eSession::click(int x, int y) {
    note(QStringLiteral("click at ") + QString::number(x) + u',' + QString::number(y));
    return run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x), QString::number(y),
                QStringLiteral("click"), QStringLiteral("1")},
               10000) == 0;
}

bool E2eSession::clickAt(const QPoint& point) {
    // Goes to the corner first so that the pointer really travels to the point. If it already
    // rested there, the window below would see no movement before the click.
    run({QStringLiteral("xdotool"), QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")}, 10000);
    return click(point.x(), point.y());
}

// Waits for a visible window titled exactly Varnel that is large enough. The pill is found under
// the same title, so size is what tells them apart. The results are written only on success, and
// either pointer may be null.
bool E2eSession::waitForMainWindow(QRect* geometry, QString* windowId, int timeoutMs) {
    return waitUntil(
        [&] {
            QString ids;
            run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QStringLiteral("^Varnel$")},
                10000, &ids);
            for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
                QString info;
                if (run({QStringLiteral("/usr/bin/xwininfo"), QStringLiteral("-id"), id.trimmed()}, 10000, &info) != 0) continue;
                QRect g;
                for (const QString& line : info.split(u'\n')) {
                    const QStringList kv = line.trimmed().split(u':');
                    if (kv.size() != 2) continue;
                    const int v = kv[1].trimmed().toInt();
                    // moveLeft and moveTop keep the size, and setWidth and setHeight keep the
                    // corner, so the four lines may come in any order. "Width: 1200" splits at the
                    // colon into the key and 1200.
                    if (kv[0] == u"Absolute upper-left X") g.moveLeft(v);
                    else if (kv[0] == u"Absolute upper-left Y") g.moveTop(v);
                    else if (kv[0] == u"Width") g.setWidth(v);
                    else if (kv[0] == u"Height") g.setHeight(v);
                }
                // The pill and the target are small; the main window is not.
                if (g.width() >= 600 && g.height() >= 400) {
                    if (geometry) *geometry = g;
                    if (windowId) *windowId = id.trimmed();
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

// By default these go to a directory of their own and not under the case's artifacts, so the
// constructor does not clear them. A second picture with the same name replaces the first. The
// image is null if the capture failed.
QImage E2eSession::screenshot(const QString& name) {
    const QString dir = QStringLiteral(VARNEL_E2E_BUILD_DIR "/artifacts/screens");
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    if (run({QStringLiteral("/usr/bin/import"), QStringLiteral("-window"), QStringLiteral("root"), path}, 30000) != 0) return {};
    note(QStringLiteral("screenshot ") + path);
    return QImage(path);
}

bool E2eSession::setClipboard(const QString& text) {
    const QString file = home_ + QStringLiteral("/scratch/clipboard.txt");
    if (!writeText(file, text)) return false;
    note(QStringLiteral("clipboard set to \"") + text + u'"');
    if (compositor_) {
        QProcessEnvironment env;
        const QStringList argv = waylandClient({QStringLiteral("wl-copy"), QStringLiteral("--"), text}, &env);
        // wl-copy ending is not taken as proof: the text is read back until the compositor hands
        // out the new one. The xclip branch below does not read back, so use waitForClipboard
        // where that matters.
        return run(argv, 10000, nullptr, &env) == 0 && waitUntil([&] { return clipboard() == text; }, 10000);
    }
    // xclip stays in the background as the owner until another takes it.
    return run({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i"), file}, 10000) == 0;
}

// An empty string means an empty clipboard or a failed read. --no-newline stops wl-paste from
// adding a line end, which would make the comparison in setClipboard fail.
QString E2eSession::clipboard() {
    QString out;
    if (compositor_) {
        QProcessEnvironment env;
        const QStringList argv = waylandClient({QStringLiteral("wl-paste"), QStringLiteral("--no-newline")}, &env);
        return run(argv, 10000, &out, &env) == 0 ? out : QString();
    }
    if (run({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}, 10000, &out) != 0) {
        return {};
    }
    return out;
}

bool E2eSession::waitForClipboard(const QString& text, int timeoutMs) {
    QString last;
    const bool ok = waitUntil(
        [&] {
            last = clipboard();
            return last == text;
        },
        timeoutMs);
    note(QStringLiteral("clipboard reads \"") + last + u'"');
    return ok;
}

// Looks once and does not wait, so a pill that is not yet shown gives nullopt. The array holds x,
// y, width and height.
std::optional<std::array<int, 4>> E2eSession::pillGeometry() {
    QString ids;
    run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Varnel$")},
        10000, &ids);
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts)) {
        QString shell;
        if (run({QStringLiteral("xdotool"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id.trimmed()}, 10000, &shell) != 0) continue;
        // A size that xdotool did not report stays at -1 and fails the check below. "WIDTH=220"
        // and "HEIGHT=48" pass it, while a window of 1000 by 700 does not.
        std::array<int, 4> g{-1, -1, -1, -1};
        for (const QString& line : shell.split(u'\n')) {
            const QStringList kv = line.split(u'=');
            if (kv.size() != 2) continue;
            const int v = kv[1].toInt();
            if (kv[0] == u"X") g[0] = v;
            else if (kv[0] == u"Y") g[1] = v;
            else if (kv[0] == u"WIDTH") g[2] = v;
            else if (kv[0] == u"HEIGHT") g[3] = v;
        }
        // The pill is small; the main window is not.
        if (g[2] > 0 && g[3] > 0 && g[3] < 200 && g[2] < 600) {
            note(QStringLiteral("pill at ") + QString::number(g[0]) + u',' + QString::number(g[1]) + u' ' + QString::number(g[2]) + u'x' +
                 QString::number(g[3]));
            return g;
        }
    }
    return std::nullopt;
}

// ---- speech ----

QString E2eSession::renderSpeech(const QString& name, const QString& text, const QString& voice) {
    const QString raw = home_ + QStringLiteral("/scratch/") + name + QStringLiteral("-raw.wav");
    const QString wav = home_ + QStringLiteral("/scratch/") + name + QStringLiteral(".wav");
    if (run({QStringLiteral("espeak-ng"), QStringLiteral("-v"), voice, QStringLiteral("-w"), raw, text}, 30000) != 0) return {};
    // Puts 0.3 s of silence before the speech and none after it, so the first word is not lost
    // while the stream starts. An empty path is returned if either tool fails.
    if (run({QStringLiteral("sox"), raw, wav, QStringLiteral("pad"), QStringLiteral("0.3"), QStringLiteral("0")}, 30000) != 0) return {};
    note(QStringLiteral("rendered ") + name + QStringLiteral(": ") + text);
    return wav;
}

// The null input has no end, so trim sets the length: 2 seconds at 16000 Hz make 32000 samples,
// mono and 16 bit.
QString E2eSession::renderSilence(const QString& name, double seconds) {
    const QString wav = home_ + QStringLiteral("/scratch/") + name + QStringLiteral(".wav");
    if (run({QStringLiteral("sox"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
             QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("trim"), QStringLiteral("0"), QString::number(seconds)},
            30000) != 0) {
        return {};
    }
    return wav;
}

// Quiet brown noise at 0.02 of its volume, in the same format as renderSilence, for a case where
// the input must not be pure zeros.
QString E2eSession::renderRoomTone(const QString& name, double seconds) {
    const QString wav = home_ + QStringLiteral("/scratch/") + name + QStringLiteral(".wav");
    if (run({QStringLiteral("sox"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
             QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), wav, QStringLiteral("synth"),
             QString::number(seconds), QStringLiteral("brownnoise"), QStringLiteral("vol"), QStringLiteral("0.02")},
            30000) != 0) {
        return {};
    }
    return wav;
}

// Returns when paplay has finished, so the key can be released right after the speech. Without a
// sink the sound goes to the one that feeds the microphone. A file longer than the 60 s limit is
// cut off and counts as failed.
bool E2eSession::play(const QString& wav, const QString& sink) {
    const QString device = sink.isEmpty() ? qEnvironmentVariable("VARNEL_PULSE_MIC_SINK") : sink;
    note(QStringLiteral("play ") + QFileInfo(wav).fileName() + QStringLiteral(" into ") + device);
    const bool ok = run({QStringLiteral("paplay"), QStringLiteral("-d"), device, wav}, 60000) == 0;
    note(QStringLiteral("played ") + QFileInfo(wav).fileName() + (ok ? QString() : QStringLiteral(" (FAILED)")));
    return ok;
}

// ---- sound server ----

int E2eSession::loadPulseModule(const QString& arguments) {
    // The arguments are split at spaces, so no value may contain one. Returns the module's index,
    // which unloadPulseModule takes, or -1.
    QString out;
    const int code = run(QStringList{QStringLiteral("pactl"), QStringLiteral("load-module")} + arguments.split(u' ', Qt::SkipEmptyParts),
                         30000, &out);
    bool ok = false;
    const int index = out.trimmed().toInt(&ok);
    note(QStringLiteral("pactl load-module ") + arguments + QStringLiteral(" → ") + (code == 0 && ok ? QString::number(index) : QStringLiteral("FAILED")));
    if (code != 0 || !ok) return -1;
    // Remembered at once, so the destructor unloads the module even if the case stops early.
    pulseModules_ << index;
    static const QRegularExpression sinkName(QStringLiteral("(?:^|\\s)sink_name=(\\S+)"));
    const QRegularExpressionMatch sink = sinkName.match(arguments);
    if (arguments.startsWith(QStringLiteral("module-null-sink")) && sink.hasMatch()) {
        // A reader stays on the null sink's monitor for as long as the module is loaded; the short
        // latency it asks for sets the size of the sink's blocks. What it records is thrown away.
        // For sink_name=mic the device is mic.monitor.
        auto keeper = std::make_unique<QProcess>();
        keeper->setProcessEnvironment(helperEnvironment());
        keeper->setStandardOutputFile(QProcess::nullDevice());
        keeper->setStandardErrorFile(QProcess::nullDevice());
        keeper->start(QStringLiteral("parec"), {QStringLiteral("--latency-msec=5"), QStringLiteral("--raw"),
                                                QStringLiteral("--device=") + sink.captured(1) + QStringLiteral(".monitor")});
        note(QStringLiteral("keeper on ") + sink.captured(1) + QStringLiteral(".monitor") +
             (keeper->waitForStarted(5000) ? QString() : QStringLiteral(" (FAILED)")));
        sinkKeepers_[index] = std::move(keeper);
        // The sink ticks in small blocks once the keeper's stream is up.
        idle(300);
    }
    return index;
}

// Does nothing for a module without a keeper. It waits for the process to end, so that the monitor
// is free when the caller unloads the sink.
void E2eSession::stopSinkKeeper(int index) {
    const auto it = sinkKeepers_.find(index);
    if (it == sinkKeepers_.end()) return;
    it->second->kill();
    it->second->waitForFinished(3000);
    sinkKeepers_.erase(it);
}

bool E2eSession::unloadPulseModule(int index) {
    // Taken off the list before the attempt, so the destructor does not unload the same index
    // again.
    pulseModules_.removeAll(index);
    stopSinkKeeper(index);
    const bool ok = run({QStringLiteral("pactl"), QStringLiteral("unload-module"), QString::number(index)}, 30000) == 0;
    note(QStringLiteral("pactl unload-module ") + QString::number(index) + (ok ? QString() : QStringLiteral(" (FAILED)")));
    return ok;
}

// ---- history ----

QString E2eSession::machineKeyFile() const {
    return dataDir() + QStringLiteral("/keys/keyring/com.varnel.app.encryption_master_key");
}

// Reads the file as it is on disk now. A missing file and one that is not a JSON object both give
// an empty object.
QJsonObject E2eSession::storedPreferences() const {
    QFile f(home_ + QStringLiteral("/.config/varnel/preferences.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// An empty array can mean no rows or a failed read; only error tells them apart. It is not cleared
// on success, so pass in an empty string.
QJsonArray E2eSession::historyRows(QString* error) {
    const QString db = dataDir() + QStringLiteral("/transcriptions.db");
    const QString key = machineKeyFile();
    QString out;
    const int code = run({QStringLiteral("/usr/bin/python3"), QStringLiteral(VARNEL_E2E_SOURCE_DIR "/history_rows.py"), db, key}, 30000, &out);
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8());
    if (code != 0 || !doc.isObject()) {
        if (error) *error = QStringLiteral("history_rows.py exited with ") + QString::number(code) + QStringLiteral(" (see helpers.log)");
        return {};
    }
    return doc.object().value(QStringLiteral("rows")).toArray();
}

QJsonArray E2eSession::historyRowsUnderPassword(const QString& password, QString* error) {
    // run has no way to feed a helper's standard input, so this repeats its waiting loop with a
    // process of its own, pump included.
    QProcess p;
    p.setProcessEnvironment(helperEnvironment());
    p.setStandardErrorFile(home_ + QStringLiteral("/scratch/helpers.log"), QIODevice::Append);
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(VARNEL_E2E_SOURCE_DIR "/history_rows.py"), dataDir() + QStringLiteral("/transcriptions.db"),
             QStringLiteral("--password"), dataDir() + QStringLiteral("/keys/.master_password.json")});
    if (!p.waitForStarted(10000)) {
        if (error) *error = QStringLiteral("history_rows.py did not start");
        return {};
    }
    // Never in the arguments.
    p.write(password.toUtf8() + '\n');
    // Closing the channel after the password line lets the script see the end of its input once
    // the pending bytes are written.
    p.closeWriteChannel();
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
        pump();
        p.waitForFinished(20);
    }
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput());
    // The state is asked first, because the exit status and code mean something only after the
    // process has ended. One still running after 60 s is killed.
    if (p.state() != QProcess::NotRunning || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !doc.isObject()) {
        if (p.state() != QProcess::NotRunning) p.kill();
        if (error) *error = QStringLiteral("history_rows.py --password exited with ") + QString::number(p.exitCode()) +
                            QStringLiteral(" (see helpers.log)");
        return {};
    }
    return doc.object().value(QStringLiteral("rows")).toArray();
}

bool E2eSession::toggleRecording() {
    // Stamped like a key release, so the delay measurements work for a toggled recording too.
    // Every toggle overwrites the times, the one that begins a recording as well; after a pair
    // they belong to the second.
    lastKeyUpNs_ = monotonicNs();
    lastKeyUpMsOfDay_ = QTime::currentTime().msecsSinceStartOfDay();
    return runAsProgram({programPath_, QStringLiteral("--toggle-recording")}, 20000) == 0;
}

int E2eSession::runAsProgram(const QStringList& argv, int timeoutMs, QString* output) {
    const QProcessEnvironment env = programEnvironment();
    note(QStringLiteral("helper as the program: ") + argv.join(u' '));
    return run(argv, timeoutMs, output, &env);
}

// ---- artifacts ----

QString E2eSession::artifactsDir() const {
    // The constructor deletes this directory with everything in it, so each case needs a name of
    // its own, or one case would wipe what another kept.
    QString base = qEnvironmentVariable("VARNEL_E2E_ARTIFACTS_DIR");
    if (base.isEmpty()) base = QStringLiteral(VARNEL_E2E_BUILD_DIR "/artifacts/e2e");
    return base + u'/' + caseName_;
}

// Call this while the session lives: the logs lie in the temporary HOME, which is removed with it,
// and the screenshot needs the desktop.
void E2eSession::keepArtifacts() {
    const QString dir = artifactsDir();
    QDir().mkpath(dir);
    const QString log = appLog();
    writeText(dir + QStringLiteral("/app.log"), log.isEmpty() ? QStringLiteral("(no app log file; the console follows)\n") + console() : log);
    writeText(dir + QStringLiteral("/console.log"), console());
    writeText(dir + QStringLiteral("/target-text.txt"), target_ ? targetText() : QStringLiteral("(no target window)"));
    if (target_) QFile::copy(QString::fromStdString(target_->logFile()), dir + QStringLiteral("/target.log"));
    // QFile::copy does not replace an existing file. The directory starts out absent because the
    // constructor removed it, so the first copy goes through; a second call would keep the earlier
    // copies.
    QFile::copy(home_ + QStringLiteral("/scratch/helpers.log"), dir + QStringLiteral("/helpers.log"));
    // The debug logs (with STT_DEBUG set): the stream controller's, the
    // engines' and the audio worker's own lines.
    const QDir logs(dataDir() + QStringLiteral("/logs"));
    for (const QString& name : logs.entryList({QStringLiteral("debug_*.log")}, QDir::Files, QDir::Name)) {
        QFile::copy(logs.filePath(name), dir + u'/' + name);
    }
    note(QStringLiteral("screenshot"));
    const int shot = run({QStringLiteral("import"), QStringLiteral("-window"), QStringLiteral("root"), dir + QStringLiteral("/screen.png")}, 30000);
    if (shot != 0) note(QStringLiteral("screenshot failed: ") + QString::number(shot));
    // Written last so that it also holds the notes about the screenshot above.
    writeText(dir + QStringLiteral("/timeline.txt"), timeline_.join(u'\n') + u'\n');
}

}  // namespace varnel::e2e
