/*
 * Gives audio tests a tone, an asset folder, a PulseAudio server and a worker that follows a
 * script. The folder and the server act through process-wide settings, the asset override and
 * environment variables, so their objects must exist before the code under test reads those and
 * outlive its use of them. ScriptedWorker shares one State between the test and the function
 * entry() returns: the worker records requests there, and the test reads them through the
 * accessors.
 */
#include "AudioTestSupport.h"

#include "core/AppPaths.h"
#include "core/WorkerPort.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <cmath>
#include <thread>

#ifndef VARNEL_STUB_OSPREY_DIR
#error "VARNEL_STUB_OSPREY_DIR must name the stand-in libraries' folder"
#endif

namespace varnel::test {

// The peak is 0.3 × 32767, about 9830. One second gives 48000 samples, 96000 bytes; zero seconds
// gives the bare 44-byte header.
QByteArray toneWav(int seconds) {
    const int rate = 48000;
    QByteArray pcm;
    for (int i = 0; i < rate * seconds; ++i) {
        const qint16 s = static_cast<qint16>(0.3 * 32767 * std::sin(2 * M_PI * 440.0 * i / rate));
        pcm.append(reinterpret_cast<const char*>(&s), 2);
    }
    QByteArray h("RIFF");
    auto put32 = [&h](quint32 v) { h.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&h](quint16 v) { h.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts what follows this field: 4 bytes of WAVE, 24 of the fmt chunk, 8 of the
    // data chunk's header, then the samples. One second gives 96036.
    put32(36 + pcm.size());
    h.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    h.append("data");
    put32(pcm.size());
    return h + pcm;
}

// Both throws come before the override and the variable are set: a constructor that throws gets no
// destructor call, so a failed staging leaves neither behind.
StubAssets::StubAssets(const QString& variant, bool withLibrary) {
    if (withLibrary) {
        const QString source = buildPath(VARNEL_STUB_OSPREY_DIR) + u'/' + variant + QStringLiteral("/libs-audio/libosprey.so");
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error(("stand-in library missing: " + source).toStdString());
        if (!writeFile(libraryPath(), in.readAll())) throw std::runtime_error("cannot stage the stand-in library");
    }
    AppPaths::setAssetBaseDirOverride(base());
    qputenv("VARNEL_STUB_OSPREY_LOG", QFile::encodeName(callLogPath()));
}

StubAssets::~StubAssets() {
    AppPaths::setAssetBaseDirOverride(QString());
    qunsetenv("VARNEL_STUB_OSPREY_LOG");
}

QStringList StubAssets::calls() const {
    return readTextFile(callLogPath()).split(u'\n', Qt::SkipEmptyParts);
}

void StubAssets::writeBundleManifest(const QString& sha256) {
    const QByteArray json = "{\"libs-audio/libosprey.so\": \"" + sha256.toUtf8() + "\"}";
    writeFile(base() + QStringLiteral("libs/libs_manifest.json"), json);
}

namespace {
// Each variable the constructor sets has to be listed here, or it would stay changed once the
// object is gone.
const char* const kPulseVars[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_CLIENTCONFIG",
                                  "PULSE_COOKIE", "ALSA_CONFIG_PATH"};

QString fixtureScript() { return sourceDir() + QStringLiteral("/tests/fixtures/pulse/pulse-fixture.sh"); }
}  // namespace

PrivatePulse::PrivatePulse() {
    for (const char* name : kPulseVars) saved_.insert(name, qgetenv(name));
    QProcess p;
    // The script's path travels as $1, so it needs no escaping. What varnel_pulse_start prints
    // goes to stderr, to keep it out of the folder name read from stdout.
    p.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                     QStringLiteral("source \"$1\" && varnel_pulse_start >&2 && echo \"$VARNEL_PULSE_DIR\""),
                                     QStringLiteral("_"), fixtureScript()});
    // On a failure or timeout dir_ stays empty and the environment unchanged; the destructor then
    // has no server to stop.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        problem_ = QStringLiteral("private PulseAudio server did not start: ") + QString::fromUtf8(p.readAllStandardError());
        return;
    }
    dir_ = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    qputenv("PULSE_SERVER", ("unix:" + dir_ + "/native").toUtf8());
    qputenv("PULSE_RUNTIME_PATH", (dir_ + "/runtime").toUtf8());
    qputenv("PULSE_STATE_PATH", (dir_ + "/state").toUtf8());
    qputenv("PULSE_CLIENTCONFIG", (dir_ + "/client.conf").toUtf8());
    qputenv("PULSE_COOKIE", (dir_ + "/cookie").toUtf8());
    qputenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir_ + "/asound.conf").toUtf8());
}

PrivatePulse::~PrivatePulse() {
    if (!dir_.isEmpty()) {
        QProcess p;
        p.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                         QStringLiteral("source \"$1\" && VARNEL_PULSE_DIR=\"$2\" varnel_pulse_stop"),
                                         QStringLiteral("_"), fixtureScript(), dir_});
        p.waitForFinished(10000);
    }
    for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
        // qgetenv gives a null array for a variable that was not set, which keeps it apart from
        // one set to nothing.
        if (it.value().isNull()) {
            qunsetenv(it.key().constData());
        } else {
            qputenv(it.key().constData(), it.value());
        }
    }
}

// The text joins the shell line as it is, so callers can use substitutions, as unloadSink does,
// and must quote what the shell should leave alone.
bool PrivatePulse::pactl(const QString& shellArgs) const {
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("pactl ") + shellArgs});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Finds the module by its arguments and prints its number: "23 module-null-sink sink_name=mic
// rate=48000" gives 23. The space after the name keeps mic from matching mic2, so another argument
// has to follow sink_name.
bool PrivatePulse::unloadSink(const QString& sinkName) const {
    return pactl(QStringLiteral("unload-module \"$(pactl list short modules | awk '/sink_name=") + sinkName +
                 QStringLiteral(" /{print $1}')\""));
}

// pred is tried before the clock, so a condition that already holds succeeds even with a timeout
// of 0, without handling an event.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

ScriptedWorker::ScriptedWorker(Script script) : state_(std::make_shared<State>()) { state_->script = std::move(script); }

QStringList ScriptedWorker::commands() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->commands;
}

QList<QVariantMap> ScriptedWorker::messages() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->messages;
}

int ScriptedWorker::spawnCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->spawns;
}

// Setting the flag under the mutex keeps a waiter from testing it, missing the notification and
// sleeping on. The flag stays set, so a later held pause passes at once.
void ScriptedWorker::releasePause() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->pauseReleased = true;
    }
    state_->released.notify_all();
}

namespace {

QVariantMap tailChunk(int index) {
    return {{"type", "chunk"},
            {"pcmData", QVariant::fromValue(QList<float>(480, 0.1f))},
            {"frameCount", 1},
            {"timestampUs", qint64(1000 + index)},
            {"vadConfidence", 0.9},
            {"metrics", QVariantMap{{"rms", 0.25}, {"snr", 12}}},
            {"isFinal", false}};
}

}  // namespace

// Runs on the worker's own thread between two receive() calls, so a "stop" sent meanwhile is not
// taken up until this returns.
void ScriptedWorker::pauseLikeScripted(State& state, WorkerContext& ctx) {
    using Pausing = Script::Pausing;
    const Script& s = state.script;
    const auto step = std::chrono::milliseconds(s.pauseStepMs);
    switch (s.pausing) {
        case Pausing::at_once:
            return;
        case Pausing::slow_tail:
            for (int i = 0; i < s.pauseChunks; ++i) {
                std::this_thread::sleep_for(step);
                ctx.post(tailChunk(i));
            }
            return;
        case Pausing::starved: {
            const auto end = std::chrono::steady_clock::now() + step * s.pauseChunks;
            while (std::chrono::steady_clock::now() < end) {
                // Two milliseconds of busy work per 50 asleep use some processor time, unlike a
                // held worker. The deadline is tested once a round, so 300 ms ends after about six
                // rounds, near 312 ms.
                const auto burst = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
                while (std::chrono::steady_clock::now() < burst) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ctx.post(tailChunk(0));
            return;
        }
        case Pausing::held: {
            std::unique_lock<std::mutex> lock(state.mutex);
            state.released.wait(lock, [&state] { return state.pauseReleased; });
            lock.unlock();
            ctx.post(tailChunk(0));
            return;
        }
    }
}

// The function holds its own reference to the state, so a worker may outlast the ScriptedWorker.
// Each call is one spawned worker, numbered from 0 across calls.
std::function<void(WorkerContext&, AudioWorkerArgs)> ScriptedWorker::entry() {
    auto state = state_;
    return [state](WorkerContext& ctx, AudioWorkerArgs) {
        const Script& s = state->script;
        int spawn = 0;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            spawn = state->spawns++;
        }
        const QString startAnswer = spawn < s.startAnswers.size() ? s.startAnswers[spawn] : s.startAnswer;
        if (s.handshake) ctx.post({{"type", "requestPort"}});
        if (s.exitAfterHandshake || spawn < s.exitingSpawns) return;
        auto answerMessage = [](const QString& a) -> QList<QVariantMap> {
            if (a.isEmpty()) return {};
            if (a.startsWith("error:")) return {{{"type", "error"}, {"error", a.mid(6)}}};
            return {{{"type", "status"}, {"status", a}}};
        };
        auto answer = [&](const QString& a) { ctx.postAll(answerMessage(a)); };
        while (auto m = ctx.receive()) {
            const QString cmd = m->value("cmd").toString();
            {
                // Recorded before it is answered: a test that has seen the answer also finds the
                // command in commands().
                std::lock_guard<std::mutex> lock(state->mutex);
                state->commands << cmd;
                state->messages << *m;
            }
            if (cmd == "init") answer(s.initAnswer);
            if (cmd == "start") {
                // In one go, as a capture that opens while the user talks
                // sends them: the main side sees the answer and what came
                // with it before anything it does itself.
                ctx.postAll(s.beforeStartAnswer + answerMessage(startAnswer) + s.afterStart);
            }
            if (cmd == "pause") {
                pauseLikeScripted(*state, ctx);
                // Set before the answer is posted, so whoever receives "paused" already sees
                // answeredPause() true.
                state->answeredPause = true;
                answer("paused");
            }
            if (cmd == "stop") {
                if (s.stuckMs > 0) {
                    state->stuck = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(s.stuckMs));
                    state->stuck = false;
                }
                return;
            }
        }
    };
}

}  // namespace varnel::test
