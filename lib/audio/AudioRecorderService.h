#pragma once

#include "core/BroadcastStream.h"
#include "audio/TimestampedPcm.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <memory>
#include <optional>

class QFile;
class QObject;

namespace varnel {

class EncryptionService;
class SettingsService;
class StereoPcmInterleaver;

// Keeps the audio of a dictation (mono, the engine's raw blocks) or a meeting
// (microphone left, system audio right, paired by capture time) while it is
// captured, as raw 16-bit PCM in "rec_<µs>.pcm.tmp" (0600) in the recordings
// folder (0700), and turns it into "rec_<µs>.wav" at stop: the WAV header,
// sealed with the data key unless there is none or the setting
// "debug_disable_recording_encryption" is on, written whole at 0600; the raw
// file is then wiped. Audio meant to be sealed is never written in the clear:
// when the sealing fails no WAV is written at all.
//
// One recording at a time. Main loop only; stop's file work (read, seal,
// write, wipe) runs off it and its future finishes when the WAV is in place.
// Lines "[AudioRecorder] …" and "[StereoPcmInterleaver] …" under the tag
// "audio".
class AudioRecorderService {
public:
    // encryption and settings may be null (nothing is sealed). An empty
    // folder means AppPaths::recordingsDir(), read at the first start.
    explicit AudioRecorderService(std::shared_ptr<EncryptionService> encryption = nullptr,
                                  std::shared_ptr<SettingsService> settings = nullptr, QString recordingsDir = QString());
    virtual ~AudioRecorderService();
    AudioRecorderService(const AudioRecorderService&) = delete;
    AudioRecorderService& operator=(const AudioRecorderService&) = delete;

    // The streams must outlive the recording (stop or cancel ends it).
    virtual QFuture<void> start(BroadcastStream<TimestampedPcm>& blocks);
    virtual QFuture<void> startStereo(BroadcastStream<TimestampedPcm>& microphone, BroadcastStream<TimestampedPcm>& system,
                                      qint64 startEpochUs);
    // The WAV's path; none when nothing was recording or the recording
    // could not be sealed. Fails when the raw file could not be written,
    // read back or the WAV not stored (the raw file is wiped either way).
    virtual QFuture<std::optional<QString>> stop();
    // Drops the recording and wipes its raw file; no WAV.
    virtual QFuture<void> cancel();
    // The raw file's length after flushing (0 without a recording).
    virtual QFuture<qint64> flushedPcmLength();
    // The raw file's bytes from start up to end (fewer at its end; empty
    // without a recording or when start >= end).
    virtual QFuture<QByteArray> readPcmRange(qint64 start, qint64 end);

    // Stores mono samples (16 kHz) as a recording of their own, as stop
    // would ("rec_<µs>.wav", sealed the same way): audio kept from another
    // source, such as a dictation's spill. Its path; none when it could not
    // be sealed. Fails when the file cannot be written.
    QFuture<std::optional<QString>> keepSamples(const QList<float>& samples);

    QString recordingsDirectoryPath() const;
    // Wipes every "rec_*.pcm.tmp" in the recordings folder that no running
    // recording owns (left by a crash), one line each; the number wiped.
    QFuture<int> wipeLeftoverTemporaryFiles();

    bool isRecording() const { return recording_; }
    int channels() const { return channels_; }
    qint64 sampleCount() const { return count_; }
    QString temporaryPath() const { return tempPath_; }

private:
    bool begin(const QString& what);
    void append(const QList<float>& samples);
    void endRecording();
    bool encryptFlag() const;
    static void log(const QString& message, int level = 0);

    std::shared_ptr<EncryptionService> encryption_;
    std::shared_ptr<SettingsService> settings_;
    mutable QString folder_;
    bool recording_ = false;
    // The subscriptions of the running recording; gone with it.
    std::unique_ptr<QObject> subscriptionContext_;
    BroadcastStream<TimestampedPcm>* monoStream_ = nullptr;
    BroadcastStream<TimestampedPcm>* micStream_ = nullptr;
    BroadcastStream<TimestampedPcm>* systemStream_ = nullptr;
    int monoSub_ = 0, micSub_ = 0, systemSub_ = 0;
    std::unique_ptr<StereoPcmInterleaver> interleaver_;
    std::unique_ptr<QFile> sink_;
    QString sinkError_;
    QString tempPath_;
    QString finalPath_;
    qint64 count_ = 0;
    int channels_ = 1;
    bool encrypt_ = false;
};

}  // namespace varnel
