#pragma once

#include "audio/AudioWorkerArgs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QHash>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace varnel {
class WorkerContext;
}

namespace varnel::test {

// A 16-bit mono 48 kHz WAV of a loud 440 Hz tone (speech to the stand-in
// detector), `seconds` long.
QByteArray toneWav(int seconds);

// A temporary asset folder with a stand-in capture library ("split" or
// "legacy", or none at all) that the worker finds as its assets. Also points
// the stand-in's call log into the folder.
class StubAssets {
public:
    explicit StubAssets(const QString& variant = QStringLiteral("split"), bool withLibrary = true);
    ~StubAssets();
    QString base() const { return dir_.path() + u'/'; }
    QString libraryPath() const { return base() + QStringLiteral("libs-audio/libosprey.so"); }
    QString callLogPath() const { return base() + QStringLiteral("calls.log"); }
    // The stand-in's lifecycle calls so far, one per line.
    QStringList calls() const;
    // A bundle checksum list naming the library with this digest.
    void writeBundleManifest(const QString& sha256);

private:
    QTemporaryDir dir_;
};

// A PulseAudio server of the test's own (tests/fixtures/pulse), for tests
// that remove its devices: this process's PulseAudio and ALSA clients talk
// to it while the object lives.
class PrivatePulse {
public:
    PrivatePulse();
    ~PrivatePulse();
    // Empty when the server runs; otherwise why it does not.
    const QString& problem() const { return problem_; }
    // pactl against this server; true on exit status 0.
    bool pactl(const QString& shellArgs) const;
    // Unloads the null sink (and with it its monitor source) of that name.
    bool unloadSink(const QString& sinkName) const;

private:
    QString dir_;
    QString problem_;
    QHash<QByteArray, QByteArray> saved_;
};

// Processes events until pred holds or the time is up.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs);

// A scripted audio worker for the client's protocol paths: records every
// command and answers as told.
class ScriptedWorker {
public:
    struct Script {
        bool handshake = true;
        // "inited", "error:<text>", or empty for no answer.
        QString initAnswer = QStringLiteral("inited");
        QString startAnswer = QStringLiteral("started");
        // The answer of the n-th spawned worker (from 0) to "start", where
        // given; later spawns use startAnswer.
        QStringList startAnswers;
        bool exitAfterHandshake = false;
        // Only the first this many workers exit after the handshake.
        int exitingSpawns = 0;
        // Ignore the stop flag and keep running this long after "stop".
        int stuckMs = 0;
        // Messages posted right after the answer to "start", in one batch
        // with it.
        QList<QVariantMap> afterStart;
        // Messages posted on "start" before its answer (an earlier
        // capture's end, its pause answered late).
        QList<QVariantMap> beforeStartAnswer;
        // What the worker does on "pause" before it answers "paused".
        enum class Pausing {
            at_once,
            // Posts pauseChunks chunks pauseStepMs apart (the tail, late).
            slow_tail,
            // For pauseStepMs × pauseChunks, works a little now and then
            // and posts nothing (a worker the busy machine starves), then
            // posts one chunk.
            starved,
            // Sits without using the processor until releasePause(), then
            // posts one chunk (a worker held in a call).
            held,
        };
        Pausing pausing = Pausing::at_once;
        int pauseChunks = 0;
        int pauseStepMs = 0;
    };

    explicit ScriptedWorker(Script script);
    std::function<void(WorkerContext&, AudioWorkerArgs)> entry();
    QStringList commands() const;
    // Every request as received, in order.
    QList<QVariantMap> messages() const;
    int spawnCount() const;
    // True while a worker sits in its stuck "stop".
    bool isStuck() const { return state_->stuck.load(); }
    // Lets a held pause go on.
    void releasePause();
    // True once the worker has answered a "pause".
    bool answeredPause() const { return state_->answeredPause.load(); }

private:
    struct State {
        Script script;
        mutable std::mutex mutex;
        QStringList commands;
        QList<QVariantMap> messages;
        int spawns = 0;
        std::atomic<bool> stuck{false};
        std::atomic<bool> answeredPause{false};
        std::condition_variable released;
        bool pauseReleased = false;  // guarded by mutex
    };
    static void pauseLikeScripted(State& state, WorkerContext& ctx);
    std::shared_ptr<State> state_;
};

}  // namespace varnel::test
