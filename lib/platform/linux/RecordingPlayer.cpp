/*
 * Plays one audio file at a time through QMediaPlayer, opening a sealed recording into a temporary
 * plain copy first. load() wipes the copy made before, lets resolvePlayablePath() choose the path
 * and gives it to the player; the player's signals then feed setState(), which stores the state
 * and announces it. The coroutines hold a QPointer to notice that the object went during a wait.
 * released_ means that the media player has been let go, after an error or at disposal, and
 * closed_ that disposal has finished.
 */
#include "platform/linux/RecordingPlayer.h"

#include "audio/SecureWipe.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/startup/AppLifecycle.h"

#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel {

namespace {

const QString kPlaybackPrefix = QStringLiteral("[FIX:playback-unavailable-logging] ");

struct ReadResult {
    QByteArray bytes;
    QString error;
};

// Runs on a pool thread, and a failure travels back as text in the result. A read that breaks off
// halfway sets error although bytes may hold the first part, so error has to be tested first.
ReadResult readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, file.errorString()};
    ReadResult result;
    result.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) result.error = file.errorString();
    return result;
}

// Writes the plain copy into the private folder, created 0600 from the start
// (O_EXCL, so an existing name is never reused); the path, or an error.
struct WriteResult {
    QString path;
    QString error;
};

WriteResult writeCopy(const QByteArray& bytes) {
    const QString folder = RecordingPlayer::playbackFolder();
    // The mode is set again by chmod, so a folder that was there before with wider rights is
    // narrowed before plain audio goes in.
    if (!AppPaths::ensureDir(folder, 0700) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
        return {{}, QStringLiteral("cannot create the folder ") + folder};
    }
    qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A taken name moves the number on by one: with playback_1000.wav there, the next try is
    // playback_1001.wav. Another error ends the search at once, and so do 100 taken names.
    for (int attempt = 0; attempt < 100; ++attempt, ++micros) {
        const QString path = folder + QStringLiteral("/playback_") + QString::number(micros) + QStringLiteral(".wav");
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return {{}, QString::fromLocal8Bit(std::strerror(errno))};
        }
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Read before close() and the wipe, which may change errno. The half-written copy
                // already holds plain audio, so it is wiped and not just left.
                const QString error = QString::fromLocal8Bit(std::strerror(errno));
                ::close(fd);
                SecureWipe::wipeFileNow(path);
                return {{}, error};
            }
            done += n;
        }
        ::close(fd);
        return {path, {}};
    }
    return {{}, QStringLiteral("no free playback file name")};
}

}  // namespace

RecordingPlayer::RecordingPlayer(RecordingCipher cipher, QObject* parent)
    : AudioPlayerPort(parent), cipher_(std::move(cipher)) {
    AppLifecycle::noteToolkitAudioStarted();
    player_ = new QMediaPlayer(this);
    output_ = new QAudioOutput(this);
    player_->setAudioOutput(output_);
    listeners_ << connect(player_, &QMediaPlayer::positionChanged, this,
                          [this](qint64 ms) { setState(state_.copyWith(std::nullopt, ms)); });
    listeners_ << connect(player_, &QMediaPlayer::durationChanged, this,
                          [this](qint64 ms) { setState(state_.copyWith(std::nullopt, std::nullopt, ms)); });
    listeners_ << connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
        if (s == QMediaPlayer::PlayingState) setState(state_.copyWith(AudioPlaybackStatus::playing));
        if (s == QMediaPlayer::PausedState) setState(state_.copyWith(AudioPlaybackStatus::paused));
    });
    listeners_ << connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (s != QMediaPlayer::EndOfMedia) return;
        // At the end of the file the position goes back to the start, so the next resume() plays
        // from the beginning; StoppedState itself is not mapped to a status.
        player_->setPosition(0);
        setState(state_.copyWith(AudioPlaybackStatus::ready, 0));
    });
    listeners_ << connect(player_, &QMediaPlayer::errorOccurred, this,
                          [this](QMediaPlayer::Error, const QString& text) { onPlayerError(text); });
}

RecordingPlayer::~RecordingPlayer() {
    // A copy still here when the player goes without its disposal is wiped now.
    if (!playbackFilePath_.isEmpty()) SecureWipe::wipeFileNow(playbackFilePath_);
}

QString RecordingPlayer::playbackFolder() {
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime + QStringLiteral("/varnel/playback");
    return AppPaths::cacheDir() + QStringLiteral("/playback");
}

QFuture<int> RecordingPlayer::wipeStaleCopies() {
    const QString folder = playbackFolder();
    // Matches by name alone and cannot tell a live copy from a leftover, so it has to run before a
    // player loads a sealed recording. The folder is worked out on the calling thread and copied
    // into the task.
    return QtConcurrent::run([folder] {
        int wiped = 0;
        const QStringList names =
            QDir(folder).entryList({QStringLiteral("playback_*.wav")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            AppLog::debugPrint(kPlaybackPrefix + QStringLiteral("стёрта копия прошлого запуска: ") + path);
            if (SecureWipe::wipeFileNow(path)) ++wiped;
        }
        return wiped;
    });
}

void RecordingPlayer::setState(const PlaybackState& state) {
    // The state is stored even after disposal; just the signal stops then.
    state_ = state;
    if (!closed_) Q_EMIT stateChanged(state_);
}

void RecordingPlayer::releasePlayer() {
    // Cut before stop() and the empty source, whose signals would otherwise change the state
    // during teardown. The player goes before the output it plays into.
    for (const auto& c : listeners_) disconnect(c);
    listeners_.clear();
    if (player_) {
        player_->stop();
        player_->setSource(QUrl());
        delete player_;
        player_ = nullptr;
    }
    delete output_;
    output_ = nullptr;
}

void RecordingPlayer::onPlayerError(const QString& error) {
    // An error is final for this object: both pointers become null and later loads end as
    // unavailable. Further errors and runDispose() see released_ and do not let the player go a
    // second time.
    if (released_) return;
    released_ = true;
    AppLog::debugPrint(kPlaybackPrefix + QStringLiteral("ошибка плеера: ") + error);
    setState(PlaybackState::unavailable());
    // Not inside the player's own signal: it goes once the event is handled.
    for (const auto& c : listeners_) disconnect(c);
    listeners_.clear();
    if (player_) player_->deleteLater();
    if (output_) output_->deleteLater();
    player_ = nullptr;
    output_ = nullptr;
}

QFuture<void> RecordingPlayer::wipePlaybackFile() {
    // The member is emptied before the wipe starts, so a second call, or the destructor, does not
    // wipe the same file again.
    const QString path = std::exchange(playbackFilePath_, QString());
    if (path.isEmpty()) return readyFuture();
    return SecureWipe::wipeFile(path).then([](bool) {});
}

QFuture<void> RecordingPlayer::load(const QString& path, bool ownRecording) { return runLoad(path, ownRecording); }

// The path is taken by value because the coroutine goes on after load() has returned, when the
// caller's string may be gone.
CoTask RecordingPlayer::runLoad(QString path, bool ownRecording) {
    QPointer<RecordingPlayer> self(this);
    co_await wipePlaybackFile();
    if (!self || closed_) co_return;
    if (!QFileInfo(path).isFile()) {
        AppLog::debugPrint(kPlaybackPrefix + QStringLiteral("load: файл не найден на диске: ") + path);
        setState(PlaybackState::unavailable());
        co_return;
    }
    setState(state_.copyWith(AudioPlaybackStatus::loading));
    QString playable = path;
    QString error;
    try {
        if (ownRecording) {
            playable = co_await resolvePlayablePath(path);
            if (!self) co_return;
        }
    } catch (const std::exception& e) {
        // Kept as text so that a failed read, a failed copy and a released player share the one
        // ending below.
        error = errorText(e);
    }
    if (!self || closed_) co_return;
    if (error.isEmpty() && (released_ || !player_)) error = QStringLiteral("the audio player is released");
    if (!error.isEmpty()) {
        AppLog::debugPrint(kPlaybackPrefix + QStringLiteral("load: setSource упал для ") + path + QStringLiteral(": ") + error +
                           QStringLiteral("\n    at RecordingPlayer::load (") + playable + QLatin1Char(')'));
        setState(PlaybackState::unavailable());
        co_return;
    }
    player_->setSource(QUrl::fromLocalFile(playable));
    // setSource() may report an error before it returns; onPlayerError() has then set player_ to
    // null, so the status is tested before duration() is read. A negative duration counts as 0.
    if (state_.status != AudioPlaybackStatus::unavailable) {
        setState(PlaybackState{AudioPlaybackStatus::ready, 0, std::max<qint64>(0, player_->duration())});
    }
}

CoResult<QString> RecordingPlayer::resolvePlayablePath(QString path) {
    QPointer<RecordingPlayer> self(this);
    if (!cipher_.hasKey || !cipher_.hasKey()) {
        AppLog::debugPrint(kPlaybackPrefix + QStringLiteral("_resolvePlayablePath: encryption=not initialized, файл будет "
                                                    "играться как есть (может оказаться ciphertext)"));
        co_return path;
    }
    const ReadResult read = co_await QtConcurrent::run(readWhole, path);
    if (!read.error.isEmpty()) throw VarnelError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + read.error);
    // A file that begins with RIFF is a plain WAV and plays where it lies, with no copy made.
    if (read.bytes.size() >= 4 && read.bytes.startsWith("RIFF")) co_return path;
    const std::optional<QByteArray> plain = co_await cipher_.decryptBytes(read.bytes);
    if (!self) co_return path;
    if (!plain) {
        AppLog::debugPrint(kPlaybackPrefix + QStringLiteral("_resolvePlayablePath: decryptBytes вернул null для ") + path +
                           QStringLiteral(" — файл будет играться как ciphertext (скорее всего провалится ниже по стеку)"));
        co_return path;
    }
    const WriteResult written = co_await QtConcurrent::run(writeCopy, *plain);
    if (!written.error.isEmpty()) throw VarnelError(QStringLiteral("cannot write the playback copy: ") + written.error);
    if (!self || closed_) {
        // Disposed meanwhile: the copy must not stay behind.
        SecureWipe::wipeFileNow(written.path);
        co_return path;
    }
    playbackFilePath_ = written.path;
    co_return written.path;
}

QFuture<void> RecordingPlayer::resume() {
    // No status is set here: it follows from playbackStateChanged once the player has changed
    // over.
    if (state_.status == AudioPlaybackStatus::unavailable || !player_) return readyFuture();
    player_->play();
    return readyFuture();
}

QFuture<void> RecordingPlayer::pause() {
    if (state_.status == AudioPlaybackStatus::unavailable || !player_) return readyFuture();
    player_->pause();
    return readyFuture();
}

QFuture<void> RecordingPlayer::seek(qint64 positionMs) {
    if (state_.status == AudioPlaybackStatus::unavailable || !player_) return readyFuture();
    // A negative position is taken as the start: -500 becomes 0.
    player_->setPosition(std::max<qint64>(0, positionMs));
    return readyFuture();
}

QFuture<void> RecordingPlayer::dispose() { return runDispose(); }

CoTask RecordingPlayer::runDispose() {
    QPointer<RecordingPlayer> self(this);
    // Silent first, so the overwrite passes are never heard.
    if (player_) player_->stop();
    co_await wipePlaybackFile();
    if (!self) co_return;
    // After a player error this has been done already. A load still waiting when closed_ is set
    // stops at its next check, and a copy it has just written is wiped by resolvePlayablePath().
    if (!released_) {
        released_ = true;
        releasePlayer();
    }
    closed_ = true;
}

}  // namespace varnel
