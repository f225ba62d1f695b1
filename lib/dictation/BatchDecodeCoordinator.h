#pragma once

#include "core/Errors.h"
#include "meetings/FileTranscriptionWorkerRunner.h"
#include "stt/EngineClock.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace varnel {

class AudioRecorderService;

// A batch finish that failed on its last range: the text of the ranges
// decoded before it comes with the error, so a long recording keeps it.
class BatchDecodeFailed : public VarnelError {
public:
    BatchDecodeFailed(const QString& message, QString partialText)
        : VarnelError(message), partialText_(std::move(partialText)) {}
    const QString& partialText() const { return partialText_; }

private:
    QString partialText_;
};

// Decodes a batch-mode recording in the background while it is being
// made: every 5 minutes the part of the recorder's raw file written since
// the last decode goes through the file-transcription worker as a WAV
// chunk, so at stop only the rest is left. A chunk file lives in a fresh
// private folder (0700, the file 0600) only for its decode. Lines carry the
// prefix "[BatchDecodeCoordinator] ".
class BatchDecodeCoordinator {
public:
    using Log = std::function<void(const QString&)>;
    static constexpr int kPeriodSeconds = 300;
    static constexpr int kPollMs = 50;

    BatchDecodeCoordinator(std::shared_ptr<AudioRecorderService> recorder,
                           std::shared_ptr<FileTranscriptionWorkerRunner> runner, Log log = {},
                           std::shared_ptr<EngineClock> clock = {});
    ~BatchDecodeCoordinator();

    void start();
    // One background round; does nothing while decoding or finishing.
    QFuture<void> onTick();
    // Decodes from decodedUpTo to end and appends the text; on failure the
    // offset stays and the error is passed on. The chunk file is always gone.
    QFuture<void> decodeRange(qint64 end, FileTranscriptionWorkerRunner::Progress progress);
    // Stops the ticks, waits for a running one, decodes the rest and gives
    // every piece joined with blanks. A failure of the last range raises
    // BatchDecodeFailed carrying the pieces decoded before it.
    QFuture<QString> finish(FileTranscriptionWorkerRunner::Progress progress);
    void dispose();

    qint64 decodedUpTo() const { return decodedUpTo_; }
    const QStringList& pieces() const { return pieces_; }
    bool isDecoding() const { return isDecoding_; }
    bool isFinishing() const { return isFinishing_; }
    bool timerRunning() const { return timer_ && timer_->isActive(); }

    // The 44-byte PCM WAV header (16 kHz, mono, 16-bit) and the bytes.
    static QByteArray wavBytes(const QByteArray& pcm);

private:
    void log(const QString& message) const;
    QString joined() const;
    QFuture<void> pause(int ms);

    std::shared_ptr<AudioRecorderService> recorder_;
    std::shared_ptr<FileTranscriptionWorkerRunner> runner_;
    Log log_;
    std::shared_ptr<EngineClock> clock_;
    std::unique_ptr<EngineTimer> timer_;
    qint64 decodedUpTo_ = 0;
    QStringList pieces_;
    bool isDecoding_ = false;
    bool isFinishing_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace varnel
