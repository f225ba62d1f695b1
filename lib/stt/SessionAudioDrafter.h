#pragma once

#include "audio/FloatBuffer.h"

#include <QString>
#include <chrono>
#include <memory>
#include <span>
#include <vector>

namespace varnel {

// The audio of one long dictation session: every sample goes to the spill
// file "session-<id>.pcm" (raw 32-bit floats, little-endian, back to back)
// and the last 30 s stay in memory for the decode windows. The spill is the
// user's raw voice: its folder is the user's own (0700, refused when another
// user owns it or it is a link), the file is created new (never through a
// link, never over an existing file; a clash takes a new id) with mode
// 0600, and it is deleted when the session closes.
class SessionAudioDrafter {
public:
    using Micros = std::chrono::microseconds;
    static constexpr std::ptrdiff_t kRingCapacity = 480000;
    static constexpr int kOpenAttempts = 8;

    // Creates the folder (0700) when missing and the spill file in it. On a
    // name clash the id gets a fresh random ending (up to kOpenAttempts
    // tries). Raises VarnelError when the folder is not the user's or the
    // file cannot be created.
    static std::unique_ptr<SessionAudioDrafter> open(const QString& folder, const QString& sessionId);
    // "<seconds since the epoch>-<random hex below 0xffffff>".
    static QString newSessionId();
    // Makes sure the folder exists, is a real directory owned by this user
    // and is 0700; raises VarnelError otherwise.
    static void ensurePrivateFolder(const QString& folder);

    ~SessionAudioDrafter();
    SessionAudioDrafter(const SessionAudioDrafter&) = delete;
    SessionAudioDrafter& operator=(const SessionAudioDrafter&) = delete;

    // Raises StateError "SessionAudioDrafter уже закрыт" once closed.
    void append(std::span<const float> samples);
    // A copy of the in-memory samples from start to end (session times);
    // the whole ring when start lies before it.
    std::vector<float> window(Micros start, Micros end) const;
    // A copy of the samples from start to end (session times, clipped to the
    // audio): from memory when the ring holds start, else read back from the
    // spill file (after a failed spill write, only the ring's part).
    std::vector<float> range(Micros start, Micros end) const;
    // The session time of the ring's first sample.
    Micros ringStart() const { return Micros(((totalSamples_ - ring_.length()) / 16) * 1000); }
    // Once: flushes and closes the file, deletes it, clears the ring.
    void close();

    const QString& sessionId() const { return sessionId_; }
    const QString& path() const { return path_; }
    qint64 totalSamples() const { return totalSamples_; }
    std::ptrdiff_t ringLength() const { return ring_.length(); }
    bool isClosed() const { return closed_; }
    // The session time after the last sample, in whole milliseconds.
    Micros audioEnd() const { return Micros((totalSamples_ / 16) * 1000); }

private:
    SessionAudioDrafter(QString sessionId, QString path, int fd);

    QString sessionId_;
    QString path_;
    int fd_ = -1;
    qint64 spilledSamples_ = 0;  // samples in the spill file
    FloatBuffer ring_{kRingCapacity};
    qint64 totalSamples_ = 0;
    bool closed_ = false;
};

}  // namespace varnel
