/*
 * Opens a native MLX context, plus a stream when asked, and stores them only once everything
 * requested exists, so isActive() never reports a half-built state. reset() clears whichever of
 * the two is in use between utterances. free() ends MLX use for good or until another init(), and
 * is shared by the destructor and the structural failure path.
 */
#include "stt/MlxState.h"

#include "core/FileLogger.h"
#include "runtime/MlxEngineBindings.h"
#include "stt/EngineConfig.h"

#include <QFile>

namespace varnel {

MlxState::MlxState(std::shared_ptr<MlxEngineBindings> bindings, std::shared_ptr<FileLogger> logger, QString tag)
    : bindings_(std::move(bindings)), logger_(std::move(logger)), tag_(std::move(tag)) {}

MlxState::~MlxState() { free(); }

void MlxState::log(const QString& line) const {
    if (logger_) logger_->log(tag_, line);
}

bool MlxState::init(const EngineConfig& config, bool withStream) {
    if (!bindings_ || !bindings_->available || !config.mlxWeightsPath || !config.mlxVocabPath) return false;
    const QByteArray weights = QFile::encodeName(*config.mlxWeightsPath);
    const QByteArray vocab = QFile::encodeName(*config.mlxVocabPath);
    void* ctx = nullptr;
    const int32_t rc = bindings_->init(&ctx, weights.constData(), vocab.constData());
    if (rc != 0 || !ctx) {
        log(QStringLiteral("MLX init не удался (код %1) — откат на ONNX").arg(rc));
        // A failing init may still have set ctx; it is not in context_ yet, so free() would not
        // reach it.
        if (ctx) bindings_->free(ctx);
        return false;
    }
    if (withStream) {
        void* stream = bindings_->initStream(ctx);
        if (!stream) {
            log(QStringLiteral("MLX initStream вернул null — откат на ONNX"));
            bindings_->free(ctx);
            return false;
        }
        stream_ = stream;
    }
    context_ = ctx;
    return true;
}

void MlxState::reset() {
    if (!context_) return;
    // With a stream, only the stream's state is reset; the plain reset serves a context without
    // one.
    if (stream_) {
        bindings_->resetStream(context_, stream_);
    } else {
        bindings_->reset(context_);
    }
}

void MlxState::onStructuralFailure() {
    log(QStringLiteral("MLX decode провалился структурно — permanent fallback на ONNX (готов заранее, см. init())"));
    free();
}

void MlxState::free() {
    // The stream goes before the context it was made from. Nulling both pointers makes a second
    // call, such as the destructor's, do nothing.
    if (stream_) {
        bindings_->freeStream(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        bindings_->free(context_);
        context_ = nullptr;
    }
}

}  // namespace varnel
