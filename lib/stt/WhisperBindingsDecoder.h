#pragma once

#include "stt/NativeFloatBuffer.h"
#include "stt/WhisperDecodeParams.h"
#include "stt/WhisperDecodeResult.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace varnel {

class WhisperBindings;
class WhisperTokenReader;

// Decodes one window of samples on its owner's whisper context, optionally
// with an initial prompt, into the window's timed words. The tuned entry is
// used whenever the wrapper has it, whatever the values. Log lines go to
// the owner's callback under the tag "long-decoder". The context and the
// language text belong to the owner; the decoder owns only its buffer.
class WhisperBindingsDecoder {
public:
    using LogFn = std::function<void(const QString& tag, const QString& message)>;
    static constexpr std::ptrdiff_t kInitialBufferFloats = 482560;

    WhisperBindingsDecoder(std::shared_ptr<WhisperBindings> bindings, void* context, QByteArray language,
                           std::shared_ptr<WhisperTokenReader> reader, WhisperDecodeParams params, LogFn log = {});

    // After dispose: StateError "WhisperBindingsDecoder.decode после dispose()".
    WhisperDecodeResult decode(std::span<const float> samples, std::chrono::microseconds windowOffset,
                               const std::optional<QString>& prompt = std::nullopt);
    // Once: marks the decoder disposed and frees its buffer.
    void dispose();
    bool isDisposed() const { return disposed_; }
    const WhisperDecodeParams& params() const { return params_; }
    const NativeFloatBuffer& buffer() const { return buffer_; }

private:
    void log(const QString& message) const;

    std::shared_ptr<WhisperBindings> bindings_;
    void* context_;
    QByteArray language_;
    std::shared_ptr<WhisperTokenReader> reader_;
    WhisperDecodeParams params_;
    LogFn log_;
    NativeFloatBuffer buffer_{kInitialBufferFloats};
    bool disposed_ = false;
};

}  // namespace varnel
