/*
 * Runs speaker diarization through native bindings. diarize starts a coroutine that first obtains
 * the native context, downloading the models if their files are missing, then passes the samples
 * to a one-thread pool and parses the JSON reply into turns. The context is cached in context_ and
 * shared by later calls until release frees it. The coroutines hold a shared pointer to the
 * object, so it must itself be owned by one.
 */
#include "meetings/FfiDiarization.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "runtime/DiarizationBindings.h"
#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <limits>

namespace varnel {

namespace {

void diarizationLog(const QString& line) { AppLog::log(line, QStringLiteral("FfiDiarization")); }
void downloadLog(const QString& line) { AppLog::log(line, QStringLiteral("FIX:diarization-auto-download")); }

// What the process call left: its status and the reply's bytes (the
// library's own copy is freed on the worker thread).
struct ProcessOutcome {
    // Starts as a failure, so only a status written by the process call can count as success.
    int32_t status = -1;
    bool hadReply = false;
    QByteArray reply;
};

}  // namespace

FfiDiarization::FfiDiarization(std::shared_ptr<DiarizationBindings> bindings, std::shared_ptr<ModelDownloadService> downloads,
                               std::shared_ptr<ModelRegistry> registry)
    : bindings_(std::move(bindings)), downloads_(std::move(downloads)), registry_(std::move(registry)),
      worker_(std::make_shared<QThreadPool>()) {
    // With one thread, overlapping diarize calls run their process calls one after another on the
    // shared context.
    worker_->setMaxThreadCount(1);
}

// Destruction blocks until a running process call has returned, because release waits for the
// worker.
FfiDiarization::~FfiDiarization() { release(); }

// Without a registry of its own, the object asks for the process-wide one at each lookup.
std::shared_ptr<ModelRegistry> FfiDiarization::registry() const { return registry_ ? registry_ : ModelRegistry::instance(); }

std::optional<QString> FfiDiarization::findModelFile(const QString& id) const {
    const std::optional<ModelFileEntry> row = registry()->byId(id);
    if (!row) return std::nullopt;
    for (const QString& root : registry()->searchFolders()) {
        const QString path = root + u'/' + row->folder + u'/' + row->fileName;
        // The folder order decides when several roots hold the file; a directory of that name does
        // not count.
        if (QFileInfo(path).isFile()) return path;
    }
    return std::nullopt;
}

QString FfiDiarization::formatSize(qint64 bytes) {
    constexpr qint64 kMiB = qint64(1) << 20;
    constexpr qint64 kGiB = qint64(1) << 30;
    if (bytes >= kGiB) return QString::number(double(bytes) / double(kGiB), 'f', 1) + QStringLiteral(" ГБ");
    // The unit is chosen before rounding, so 1048575 bytes is still below 1 MiB and reads as 1024
    // КБ.
    if (bytes < kMiB) return QString::number(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" КБ");
    return QString::number(double(bytes) / double(kMiB), 'f', 0) + QStringLiteral(" МБ");
}

QFuture<bool> FfiDiarization::downloadMissingModels() { return downloadTask(shared_from_this()); }

// self is taken by value, so the coroutine frame keeps the object alive while it is suspended; the
// same holds for the other two tasks.
CoResult<bool> FfiDiarization::downloadTask(std::shared_ptr<FfiDiarization> self) {
    const std::optional<ModelFileEntry> segmentation = self->registry()->byId(kSegmentationId);
    const std::optional<ModelFileEntry> embedding = self->registry()->byId(kEmbeddingId);
    // Both models are needed, so one unknown row stops the download before it starts.
    if (!segmentation || !embedding) {
        downloadLog(QStringLiteral("модели отсутствуют в каталоге"));
        co_return false;
    }
    downloadLog(QStringLiteral("старт: ") + formatSize(segmentation->sizeBytes) + QStringLiteral(" + ") +
                formatSize(embedding->sizeBytes));
    // A named list: GCC 12 cannot keep a braced list alive across co_await.
    QList<ModelFileEntry> both;
    both << *segmentation << *embedding;
    bool ok = false;
    // Without a download service ok stays false, and the caller sees the same result as for a
    // failed download.
    if (self->downloads_) ok = co_await self->downloads_->downloadModels(both);
    downloadLog(QStringLiteral("завершено: ok=") + (ok ? QStringLiteral("true") : QStringLiteral("false")));
    co_return ok;
}

QFuture<void*> FfiDiarization::ensureContext() { return contextTask(shared_from_this()); }

CoResult<void*> FfiDiarization::contextTask(std::shared_ptr<FfiDiarization> self) {
    if (self->context_) co_return self->context_;
    if (!self->bindings_) co_return static_cast<void*>(nullptr);
    std::optional<QString> segmentation = self->findModelFile(kSegmentationId);
    std::optional<QString> embedding = self->findModelFile(kEmbeddingId);
    if (!segmentation || !embedding) {
        // A failed download ends the attempt here. After a successful one the paths are looked up
        // again, since at least one was empty before.
        if (!(co_await self->downloadMissingModels())) co_return static_cast<void*>(nullptr);
        segmentation = self->findModelFile(kSegmentationId);
        embedding = self->findModelFile(kEmbeddingId);
    }
    // Still possible after a download that reported success, if a file is not found in the search
    // folders.
    if (!segmentation || !embedding) {
        diarizationLog(QStringLiteral("модели не скачаны (segmentation=") + segmentation.value_or(QStringLiteral("null")) +
                       QStringLiteral(", embedding=") + embedding.value_or(QStringLiteral("null")) + u')');
        co_return static_cast<void*>(nullptr);
    }
    if (self->context_) co_return self->context_;  // made while the download ran
    // The byte arrays are named because init receives raw pointers into them, which must stay
    // valid during the call.
    const QByteArray seg = segmentation->toUtf8();
    const QByteArray emb = embedding->toUtf8();
    // Nothing is awaited between the check above and the assignment below, so tasks resumed on the
    // same thread cannot each make a context.
    void* made = self->bindings_->init(seg.constData(), emb.constData(), kThreads, kSpeakers, kMinRegionSeconds,
                                       kClusterThreshold, kSpeechThreshold);
    // A null result is not cached, so the next call tries init again.
    if (!made) {
        diarizationLog(QStringLiteral("wrapper_diarization_init вернул NULL"));
        co_return static_cast<void*>(nullptr);
    }
    self->context_ = made;
    co_return made;
}

// One bad element rejects the whole reply, so callers never get a partial list. An empty array is
// valid and gives no turns.
QList<SpeakerSegment> FfiDiarization::parseReply(const QByteArray& json) {
    const Json doc = Json::parse(json.constData(), json.constData() + json.size());
    if (!doc.is_array()) throw ArgumentError(QStringLiteral("ответ не JSON-массив"));
    QList<SpeakerSegment> turns;
    turns.reserve(qsizetype(doc.size()));
    for (const Json& item : doc) {
        if (!item.is_object()) throw ArgumentError(QStringLiteral("элемент ответа не объект"));
        const auto member = [&](const char* key) -> qint64 {
            const auto it = item.find(key);
            // A number written with a fraction, such as 1.0, is refused as well.
            if (it == item.end() || !it->is_number_integer())
                throw ArgumentError(QStringLiteral("поле %1 отсутствует или не целое").arg(QString::fromLatin1(key)));
            return it->get<qint64>();
        };
        SpeakerSegment s;
        s.startMs = member("start_ms");
        s.endMs = member("end_ms");
        const qint64 speaker = member("speaker");
        // Checked before the cast to int, which would otherwise silently change a larger value.
        if (speaker < std::numeric_limits<int>::min() || speaker > std::numeric_limits<int>::max())
            throw ArgumentError(QStringLiteral("speaker вне диапазона"));
        s.speaker = int(speaker);
        turns.append(s);
    }
    return turns;
}

QFuture<QList<SpeakerSegment>> FfiDiarization::diarize(const QList<float>& samples, int /*sampleRate*/) {
    return diarizeTask(shared_from_this(), samples);
}

// The samples are taken by value because the caller's reference may be gone after the first
// suspension; copying a QList only shares its data.
CoResult<QList<SpeakerSegment>> FfiDiarization::diarizeTask(std::shared_ptr<FfiDiarization> self, QList<float> samples) {
    if (!self->bindings_) {
        diarizationLog(QStringLiteral("недоступна (нативная либа не загрузилась)"));
        co_return QList<SpeakerSegment>{};
    }
    // Awaited outside the try block, so an exception from init leaves this task instead of turning
    // into an empty list.
    void* context = co_await self->ensureContext();
    if (!context) {
        diarizationLog(QStringLiteral("init не удался (модели не скачаны?)"));
        co_return QList<SpeakerSegment>{};
    }
    // Tested after the context is ready, so even an empty channel can trigger the download and
    // init.
    if (samples.isEmpty()) co_return QList<SpeakerSegment>{};
    try {
        // The process call takes the length as int32_t, so a longer list would not survive the
        // cast.
        if (samples.size() > std::numeric_limits<int32_t>::max())
            throw ArgumentError(QStringLiteral("канал длиннее 2^31 сэмплов"));
        // The library reads the channel in place: the list is shared with
        // the caller, so an hour costs one channel of memory, not two.
        std::shared_ptr<DiarizationBindings> bindings = self->bindings_;
        // A named call: GCC 12 destroys a lambda temporary of a co_await
        // expression twice.
        auto call = [bindings, context, samples] {
            ProcessOutcome o;
            char* reply = nullptr;
            // The lambda's own copies of the bindings and the list keep both alive while the
            // worker reads the samples.
            o.status = bindings->process(context, samples.constData(), int32_t(samples.size()), kSampleRate, &reply);
            if (reply) {
                o.hadReply = true;
                // QByteArray makes its own copy up to the terminating zero, which is why the
                // native string can be freed right after. A reply that comes with an error status
                // is freed without being copied.
                if (o.status == 0) o.reply = QByteArray(reply);
                bindings->freeString(reply);
            }
            return o;
        };
        QFuture<ProcessOutcome> running = QtConcurrent::run(self->worker_.get(), call);
        const ProcessOutcome outcome = co_await running;
        // Status 0 without a reply is a failure too, unlike the reply "[]", which is a success
        // with no turns.
        if (outcome.status != 0 || !outcome.hadReply) {
            diarizationLog(QStringLiteral("process вернул ошибку (rc=") + QString::number(outcome.status) + u')');
            co_return QList<SpeakerSegment>{};
        }
        // A malformed reply throws here and ends in the handler below as a log line and no turns.
        QList<SpeakerSegment> turns = parseReply(outcome.reply);
        diarizationLog(QString::number(turns.size()) + QStringLiteral(" сегментов"));
        co_return turns;
    } catch (const std::exception& e) {
        diarizationLog(QStringLiteral("ошибка: ") + errorText(e));
        co_return QList<SpeakerSegment>{};
    }
}

void FfiDiarization::release() {
    // Callers release after their call has ended; a call still running
    // keeps the context until it returns.
    worker_->waitForDone();
    // The pointer is cleared after the free, so a second release, such as the destructor's, does
    // nothing and a later ensureContext makes a new context.
    if (context_ && bindings_) bindings_->free(context_);
    context_ = nullptr;
}

}  // namespace varnel
