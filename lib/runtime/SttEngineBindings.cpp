/*
 * Resolves the speech engine's exported functions into the object's function pointers and wraps
 * the calls that need native memory or checked arguments. The constructor fills the entries and
 * stores the library handle last; createVad, the mel statistics calls and customMelStatsActive go
 * by that handle to tell a bound object from an unbound one. Arguments are copied into zeroed
 * native blocks, which are released when the scope ends.
 */
#include "runtime/SttEngineBindings.h"

#include "core/Errors.h"
#include "runtime/FfiLoader.h"
#include "runtime/SymbolBinder.h"
#include "core/AppLog.h"
#include "stt/VadSession.h"

#include <QFile>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace varnel {

// A missing required function throws out of the constructor, so no object exists with only some of
// those entries filled.
SttEngineBindings::SttEngineBindings(FfiLoader& loader) {
    NativeHandle h = loader.loadSttEngine();
    SymbolBinder b(loader, h);
    b.required(init, "wrapper_stt_init");
    b.required(vad, "wrapper_stt_vad");
    b.required(vadInit, "wrapper_stt_vad_init");
    b.required(decodeGreedy, "wrapper_stt_decode_greedy");
    b.required(decodeBeam, "wrapper_stt_decode_beam");
    b.required(reset, "wrapper_stt_reset");
    b.required(freeText, "wrapper_stt_free_text");
    b.required(free, "wrapper_stt_free");
    b.required(setMelStats, "wrapper_stt_set_mel_stats");
    b.required(resetMelStats, "wrapper_stt_reset_mel_stats");
    b.required(getCustomMelStatsActive, "wrapper_stt_get_custom_mel_stats_active");
    b.required(pushAudio, "wrapper_stt_push_audio");
    b.required(resetStream, "wrapper_stt_reset_stream");
    // If one of these is missing, all three stay null and construction goes on. That is why
    // hasStreams can test initStream alone.
    b.group(std::pair{&initStream, "wrapper_stt_init_stream"}, std::pair{&freeStream, "wrapper_stt_free_stream"},
            std::pair{&decodeGreedyWithStream, "wrapper_stt_decode_greedy_with_stream"});
    library_ = h;
}

// Uses new because std::make_shared cannot reach the private default constructor.
std::shared_ptr<SttEngineBindings> SttEngineBindings::unbound() {
    return std::shared_ptr<SttEngineBindings>(new SttEngineBindings());
}

namespace {

// Native memory that is freed however the scope is left.
struct NativeBlock {
    // calloc may return null for a size of 0, which would look like a failed allocation, so at
    // least one byte is asked for.
    explicit NativeBlock(std::size_t bytes) : p(std::calloc(1, bytes ? bytes : 1)) {
        if (!p) throw std::bad_alloc();
    }
    ~NativeBlock() { std::free(p); }
    // A copy would free the same block twice.
    NativeBlock(const NativeBlock&) = delete;
    NativeBlock& operator=(const NativeBlock&) = delete;
    void* p;
};

}  // namespace

std::unique_ptr<VadSession> SttEngineBindings::createVad(const QString& vadModelPath) const {
    if (!library_) return nullptr;
    const QByteArray path = QFile::encodeName(vadModelPath);
    // The slot starts zeroed, so *out reads as null when vadInit fails without writing to it.
    NativeBlock slot(sizeof(void*));
    // The extra byte stays zero and ends the string: a path of 10 bytes takes 11.
    NativeBlock pathCopy(static_cast<std::size_t>(path.size()) + 1);
    std::memcpy(pathCopy.p, path.constData(), static_cast<std::size_t>(path.size()));
    auto** out = static_cast<void**>(slot.p);
    const int32_t rc = vadInit(out, static_cast<const char*>(pathCopy.p));
    if (rc != 0 || *out == nullptr) {
        // This is the member entry wrapper_stt_free, not std::free: a context may have been stored
        // despite the error code.
        if (*out) free(*out);
        return nullptr;
    }
    return std::make_unique<VadSession>(shared_from_this(), *out);
}

void SttEngineBindings::setMelStatistics(const QList<double>& mean, const QList<double>& stddev) const {
    constexpr int kBands = 64;
    library();  // unbound: raises
    NativeBlock means(sizeof(float) * kBands);
    NativeBlock stds(sizeof(float) * kBands);
    auto* m = static_cast<float*>(means.p);
    auto* s = static_cast<float*>(stds.p);
    for (int i = 0; i < kBands; ++i) {
        // With 40 means the throw comes at i = 40; values past the 64th are ignored.
        if (i >= mean.size() || i >= stddev.size()) {
            throw std::out_of_range("mel stats: index " + std::to_string(i) + " out of range (need 64 values)");
        }
        m[i] = static_cast<float>(mean[i]);
        s[i] = static_cast<float>(stddev[i]);
    }
    // libkestrel refuses such a set (every feature divides by the deviation),
    // so it is refused here, before the native call and the success line.
    for (int i = 0; i < kBands; ++i) {
        // Tests the narrowed floats, not the doubles: a deviation of 1e-60 is positive as a double
        // but becomes 0.0f and is refused.
        if (!std::isfinite(m[i]) || !std::isfinite(s[i]) || !(s[i] > 0.0f)) {
            throw ArgumentError(QStringLiteral("mel stats: недопустимые значения в полосе %1 (mean=%2, std=%3)")
                                    .arg(i)
                                    .arg(mean[i])
                                    .arg(stddev[i]));
        }
    }
    setMelStats(m, s, kBands);
    AppLog::debugPrint(QStringLiteral("[FFI] mel stats применены (custom calibration active)"));
}

void SttEngineBindings::resetMelStatistics() const {
    library();  // unbound: raises
    resetMelStats();
    AppLog::debugPrint(QStringLiteral("[FFI] mel stats сброшены к дефолтным значениям"));
}

bool SttEngineBindings::customMelStatsActive() const {
    return library_ != nullptr && getCustomMelStatsActive != nullptr && getCustomMelStatsActive() != 0;
}

NativeHandle SttEngineBindings::library() const {
    if (!library_) {
        throw StateError(QStringLiteral(
            "SttEngineBindings недоступен: libkestrel не загружена. Проверьте наличие библиотеки и libonnxruntime."));
    }
    return library_;
}

}  // namespace varnel
