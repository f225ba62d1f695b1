#pragma once

#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include <QString>
#include <memory>
#include <optional>

namespace varnel {

class FileLogger;

// The streaming quality probe until the benchmark subsystem is built: one
// session at a time, counting what it is told; the snapshot is its text form.
class StandinStreamingQualityProbe {
public:
    explicit StandinStreamingQualityProbe(std::shared_ptr<FileLogger> debugLog = nullptr);

    // Throws StateError while a session is open.
    void beginSession(const QString& sessionId);
    bool hasOpenSession() const { return session_.has_value(); }
    void markAudioStart();
    void recordPartial(const PartialResult& partial);
    void recordFinal(const FinalResult& final);
    void recordRescore(bool accepted, qint64 latencyMs);
    // Closes the open session and gives its snapshot (empty without one).
    QString endSession();
    const std::optional<QString>& sessionId() const { return session_; }

private:
    std::shared_ptr<FileLogger> debugLog_;
    std::optional<QString> session_;
    std::optional<qint64> audioStartMs_;
    int partials_ = 0;
    int finals_ = 0;
    int rescores_ = 0;
    int rescoresAccepted_ = 0;
};

}  // namespace varnel
