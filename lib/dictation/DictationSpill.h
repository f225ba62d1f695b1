#pragma once

#include "audio/AudioChunk.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace varnel {

class EncryptionService;

// The audio of the running dictation, on disk as it is captured, so that a
// crash, a kill or a recogniser that fails at the stop loses no words: the
// next start decodes what a dictation left behind (DictationSpillRecovery).
//
// One file per dictation, "dictation-<start, ms since the epoch>.spill"
// (0600) in the sessions folder of the cache (0700): the magic "VDSPILL2",
// one flag byte (1: sealed), the start time (8 bytes, little endian, ms),
// the sample rate (4 bytes, little endian), then one frame per block the
// capture hands over (30-100 ms, as the audio worker reads them, long before
// the chunks cut for the recogniser): its length (4 bytes, little endian)
// and its body, the block's 16-bit PCM, sealed with the data key when there
// is one (AES-256-GCM, like the recordings). Each frame is one write(2) as
// the block arrives, so a killed process leaves every block the main loop
// had received; the file is synced every two seconds of audio. Audio meant
// to be sealed is never written in the clear: a block that cannot be sealed
// ends the spill (what came before stays).
//
// Files of the version before ("VDSPILL1": no rate, 16 kHz; one frame per
// chunk handed to the recogniser, its body the chunk's VAD confidence as a
// little-endian float, one flag byte, 1 where the chunk ends a speech
// segment, then its PCM) still read back.
//
// Main loop only. Lines "[DictationSpill] …".
class DictationSpill {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kSyncEverySamples = 2 * kSampleRate;
    // Frames longer than this are taken for damage when read back.
    static constexpr quint32 kMaxFrameBytes = 16 * 1024 * 1024;
    // The chunks a file's blocks are handed back in (1 s).
    static constexpr int kReadChunkSamples = kSampleRate;

    // encryption may be null (nothing is sealed). An empty folder means
    // AppPaths::sessionsCacheDir(), read at the first begin.
    explicit DictationSpill(std::shared_ptr<EncryptionService> encryption = nullptr, QString folder = QString());
    ~DictationSpill();
    DictationSpill(const DictationSpill&) = delete;
    DictationSpill& operator=(const DictationSpill&) = delete;

    // Opens the file of a new dictation (a file still open is closed and
    // kept first). False, with a line, when it cannot be created: the
    // dictation runs without one.
    bool begin(const QDateTime& startedAt);
    // Appends one block of captured samples at kSampleRate, at once;
    // nothing without an open file.
    void append(const QList<float>& samples);
    // Syncs and closes the file and keeps it; its path, none without one.
    std::optional<QString> close();
    // Closes the file and wipes it.
    QFuture<void> discard();

    bool isOpen() const { return fd_ >= 0; }
    QString currentPath() const { return fd_ >= 0 ? path_ : QString(); }
    QString folderPath() const;
    qint64 sampleCount() const { return samples_; }

    // What a file holds: every whole frame that reads back (a torn last
    // frame, after power loss, is left out and marks the file truncated).
    struct Contents {
        // The audio for the recogniser, at kSampleRate, with the level
        // metrics worked out again from the samples: the captured blocks cut
        // into chunks of kReadChunkSamples, the last one ending the segment
        // (its length padded with silence to whole 10 ms); in a file of the
        // version before, the chunks as spilled, with their VAD confidence
        // and segment ends.
        QList<AudioChunk> chunks;
        QList<float> samples;  // all of them, in order, at kSampleRate
        QDateTime startedAt;
        bool truncated = false;
    };
    // Fails (StateError) when the file cannot be read, is not a spill file
    // or is sealed and cannot be opened with this key.
    static Contents read(const QString& path, const std::shared_ptr<EncryptionService>& encryption);
    // The spill files in folder, oldest first, except the one named skip.
    static QStringList leftOvers(const QString& folder, const QString& skip = QString());

private:
    void writeFrame(const QByteArray& payload);
    void closeFile();
    static void log(const QString& message);

    std::shared_ptr<EncryptionService> encryption_;
    mutable QString folder_;
    QString path_;
    int fd_ = -1;
    bool sealed_ = false;
    bool failed_ = false;
    qint64 samples_ = 0;
    qint64 unsynced_ = 0;
};

}  // namespace varnel
