/*
 * Tracks the GPU memory two components report against a total obtained from an injected source.
 * initialize runs detectTotal and stores its result, while reportUsage replaces one component's
 * figure and compares snapshots taken before and after. Until a positive total is stored, reports
 * are kept and announced, but no threshold is tested.
 */
#include "runtime/VramBudget.h"

#include "core/AppLog.h"

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {
const QString kVramLogTag = QStringLiteral("vram-budget");

// A ratio of 0.8567 gives 857 tenths and the text "85.7".
QString usagePercent(double ratio) {
    // One decimal, halves upward.
    const double tenths = std::floor(ratio * 1000.0 + 0.5);
    return QString::number(tenths / 10.0, 'f', 1);
}
}  // namespace

VramBudget::VramBudget(VramMbSource vramMb, LogWriter log, QObject* parent)
    : QObject(parent), vramMb_(std::move(vramMb)), log_(std::move(log)) {}

QFuture<qint64> VramBudget::detectTotal() {
    QFuture<int> mbFuture = vramMb_ ? vramMb_() : QtFuture::makeReadyFuture(0);
    // With this as context, the continuation runs on the object's thread and is dropped if the
    // object is destroyed first.
    return mbFuture.then(this, [this](int mb) -> qint64 {
        if (mb < 1) {
            AppLog::debugPrint(QStringLiteral("[vram-budget] GPU не обнаружен, VRAM не определён"));
            return 0;
        }
        // Widened before multiplying: 4096 MB is 4294967296 bytes, too many for a 32-bit int.
        const qint64 bytes = static_cast<qint64>(mb) * 1048576;
        if (log_) log_(kVramLogTag, QStringLiteral("Auto-detect VRAM: %1 MB (%2)").arg(mb).arg(GpuMemoryInfo::formatMb(bytes)));
        return bytes;
    });
}

QFuture<void> VramBudget::initialize() {
    return detectTotal().then(this, [this](qint64 total) {
        total_ = total;
        if (log_) log_(kVramLogTag, QStringLiteral("Инициализирован: total=%1").arg(GpuMemoryInfo::formatMb(total_)));
        Q_EMIT changed();
    });
}

void VramBudget::reportUsage(GpuComponent component, qint64 bytes) {
    const GpuMemoryInfo before = snapshot();
    if (component == GpuComponent::llm) llm_ = bytes;
    else stt_ = bytes;
    const GpuMemoryInfo after = snapshot();
    if (log_) {
        log_(kVramLogTag, QStringLiteral("reportUsage: %1=%2, total=%3/%4")
                       .arg(enumName(component), GpuMemoryInfo::formatMb(bytes), GpuMemoryInfo::formatMb(after.stt() + after.llm()), GpuMemoryInfo::formatMb(after.total())));
    }
    if (after.total() > 0) {
        const double r0 = before.usage();
        const double r1 = after.usage();
        // Going from 0.75 to 0.92 logs only the critical line, and falling from 0.92 to 0.85 logs
        // no warning.
        if (r1 >= 0.9 && r0 < 0.9) {
            if (log_) log_(kVramLogTag, QStringLiteral("CRITICAL: VRAM использование %1% (>= 90%)").arg(usagePercent(r1)));
            AppLog::debugPrint(QStringLiteral("[vram-budget] CRITICAL: VRAM %1%").arg(usagePercent(r1)));
        } else if (r1 >= 0.8 && r0 < 0.8) {
            if (log_) log_(kVramLogTag, QStringLiteral("WARNING: VRAM использование %1% (>= 80%)").arg(usagePercent(r1)));
            AppLog::debugPrint(QStringLiteral("[vram-budget] WARNING: VRAM %1%").arg(usagePercent(r1)));
        }
    }
    Q_EMIT changed();
}

}  // namespace varnel
