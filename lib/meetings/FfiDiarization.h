#pragma once

#include "core/startup/CoTask.h"
#include "meetings/DiarizationPort.h"

#include <QString>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace varnel {

class DiarizationBindings;
class ModelDownloadService;
class ModelRegistry;

// The diarization service over libsnipe. It finds the two model files of
// the registry rows "diarization-segmentation" and "diarization-embedding"
// (downloading them once per call when missing), makes the native context
// on first use and keeps it until release, and runs one process call over a
// whole channel on a thread of its own, so the main loop never waits for
// it. Without bindings every call gives no turns.
class FfiDiarization : public DiarizationPort, public std::enable_shared_from_this<FfiDiarization> {
public:
    static constexpr int32_t kThreads = 2;
    static constexpr int32_t kSpeakers = -1;  // the count from the threshold
    static constexpr float kMinRegionSeconds = 0.9f;
    static constexpr float kClusterThreshold = 0.3f;
    static constexpr float kSpeechThreshold = 0.5f;
    static constexpr int32_t kSampleRate = 16000;
    static inline const QString kSegmentationId = QStringLiteral("diarization-segmentation");
    static inline const QString kEmbeddingId = QStringLiteral("diarization-embedding");

    // registry: null for the process-wide one.
    FfiDiarization(std::shared_ptr<DiarizationBindings> bindings, std::shared_ptr<ModelDownloadService> downloads,
                   std::shared_ptr<ModelRegistry> registry = {});
    ~FfiDiarization() override;
    FfiDiarization(const FfiDiarization&) = delete;
    FfiDiarization& operator=(const FfiDiarization&) = delete;

    bool hasBindings() const { return bindings_ != nullptr; }
    // The first existing <root>/<folder>/<file> of the row over the
    // registry's search folders; none without the row or a file.
    std::optional<QString> findModelFile(const QString& id) const;
    // The cached context, or a new one (null when the models are missing or
    // init refused). A failure thrown by the init call itself is passed on.
    QFuture<void*> ensureContext();
    // One download of both rows; its result.
    QFuture<bool> downloadMissingModels();
    // The turns of the whole channel (the rate is not consulted: the
    // library is called at 16 kHz); every problem gives none with its line,
    // except a failure of the init call itself.
    QFuture<QList<SpeakerSegment>> diarize(const QList<float>& samples, int sampleRate) override;
    // Frees the context (after a call still running has returned).
    void release() override;

    // A row's size as the start line gives it: "1.0 ГБ", "27 МБ", "1024 КБ".
    static QString formatSize(qint64 bytes);
    // The reply's turns; throws on anything but an array of objects with
    // integer "start_ms", "end_ms" and "speaker".
    static QList<SpeakerSegment> parseReply(const QByteArray& json);

private:
    static CoResult<void*> contextTask(std::shared_ptr<FfiDiarization> self);
    static CoResult<bool> downloadTask(std::shared_ptr<FfiDiarization> self);
    static CoResult<QList<SpeakerSegment>> diarizeTask(std::shared_ptr<FfiDiarization> self, QList<float> samples);
    std::shared_ptr<ModelRegistry> registry() const;

    std::shared_ptr<DiarizationBindings> bindings_;
    std::shared_ptr<ModelDownloadService> downloads_;
    std::shared_ptr<ModelRegistry> registry_;
    void* context_ = nullptr;
    // The process call's own thread.
    std::shared_ptr<QThreadPool> worker_;
};

}  // namespace varnel
