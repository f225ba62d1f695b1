/*
 * Runs two equally long channels through the native canceller and hands back the cleaned samples,
 * per-frame scores and the cancelled ratio. cancelEcho checks its inputs, takes the handle from
 * ensureHandle and lets the library fill the result's arrays; a failed check, a nonzero code or a
 * standard exception ends in a passthrough of near. The handle is kept between calls until
 * release, which the destructor also calls.
 */
#include "audio/FfiAec.h"

#include "audio/AecBindings.h"
#include "core/AppLog.h"
#include "core/Errors.h"

#include <limits>

namespace varnel {

namespace {
void ffiAecLog(const QString& line) { AppLog::log(line, QStringLiteral("FfiAec")); }
}  // namespace

FfiAec::FfiAec(std::shared_ptr<AecBindings> bindings) : bindings_(std::move(bindings)) {}

FfiAec::~FfiAec() { release(); }

void* FfiAec::ensureHandle() {
    if (handle_ && handleRate_ == kSampleRate) return handle_;
    if (!bindings_) return nullptr;
    if (handle_) release();
    void* made = bindings_->init(kSampleRate, kFrameSize, kFilterLength);
    // Nothing is cached on failure, so the next call tries init again.
    if (!made) {
        ffiAecLog(QStringLiteral("wrapper_aec_init вернул NULL"));
        return nullptr;
    }
    handle_ = made;
    handleRate_ = kSampleRate;
    return handle_;
}

AecResult FfiAec::cancelEcho(const QList<float>& far, const QList<float>& near, int /*sampleRate*/) {
    if (!bindings_) {
        ffiAecLog(QStringLiteral("недоступна (нативная либа не загрузилась)"));
        return AecResult::passthrough(near);
    }
    // process takes a single sample count for both channels, so a shorter far would be read past
    // its end.
    if (near.isEmpty() || near.size() != far.size()) {
        ffiAecLog(QStringLiteral("near/far рассинхронизированы (near=") + QString::number(near.size()) + QStringLiteral(", far=") +
                  QString::number(far.size()) + QStringLiteral(") — passthrough"));
        return AecResult::passthrough(near);
    }
    void* handle = ensureHandle();
    if (!handle) {
        ffiAecLog(QStringLiteral("init не удался"));
        return AecResult::passthrough(near);
    }
    try {
        const qsizetype n = near.size();
        // The count is narrowed to int32_t for the library; the throw lands in the catch below and
        // becomes a passthrough.
        if (n > std::numeric_limits<int32_t>::max()) throw ArgumentError(QStringLiteral("канал длиннее 2^31 сэмплов"));
        // The library reads near and far in place (it never writes them) and
        // writes straight into the result's arrays: an hour-long channel
        // costs one more channel of memory, not four.
        AecResult result;
        // Both arrays get their full size first, because the library writes through raw pointers
        // and cannot grow them.
        result.cleaned = QList<float>(n, 0.0f);
        result.frameScores = QList<float>(AecResult::frameCount(n), 0.0f);
        float ratio = 0.0f;
        const int32_t rc = bindings_->process(handle, near.constData(), far.constData(), int32_t(n), result.cleaned.data(), &ratio,
                                              result.frameScores.data());
        // Whatever process had already written is dropped with result.
        if (rc != 0) {
            ffiAecLog(QStringLiteral("process вернул ошибку (rc=") + QString::number(rc) + QStringLiteral(") — passthrough"));
            return AecResult::passthrough(near);
        }
        result.cancelledRatio = ratio;
        ffiAecLog(QStringLiteral("cancelled_ratio=") + QString::number(ratio) + QStringLiteral(", near=") + QString::number(n) +
                  QStringLiteral(" сэмплов"));
        return result;
    } catch (const std::exception& e) {
        ffiAecLog(QStringLiteral("ошибка: ") + errorText(e) + QStringLiteral(" — passthrough"));
        return AecResult::passthrough(near);
    }
}

void FfiAec::release() {
    // Clearing the handle afterwards makes a second release do nothing and the next ensureHandle
    // build a new one.
    if (handle_ && bindings_) bindings_->free(handle_);
    handle_ = nullptr;
    handleRate_ = 0;
}

}  // namespace varnel
