/*
 * Derives the load figures and text form from one snapshot of byte counts.
 */
#include "runtime/gpu/GpuMemoryInfo.h"

#include "core/text/TextFormat.h"

#include <algorithm>

namespace varnel {

double GpuMemoryInfo::usage() const {
    if (total_ < 1) return 0.0;
    // Not capped: 5 and 4 in use of 8 give 1.125.
    return static_cast<double>(stt_ + llm_) / static_cast<double>(total_);
}

qint64 GpuMemoryInfo::available() const {
    if (total_ < 1) return 0;
    // With 8 in total and 10 in use the result is 0, not -2.
    return std::clamp<qint64>(total_ - stt_ - llm_, 0, total_);
}

// Halves go up for negatives too: -524288 gives 0, -524289 gives -1.
QString GpuMemoryInfo::formatMb(qint64 bytes) {
    // Round half up on whole megabytes, in integers to stay exact.
    const qint64 mb = bytes >= 0 ? (bytes + 524288) / 1048576 : -((-bytes + 524287) / 1048576);
    return QString::number(mb) + QStringLiteral(" MB");
}

QString GpuMemoryInfo::toString() const {
    return QStringLiteral("GpuMemoryInfo(total=") + formatMb(total_) + QStringLiteral(", stt=") +
           formatMb(stt_) + QStringLiteral(", llm=") + formatMb(llm_) +
           QStringLiteral(", available=") + formatMb(available()) + QStringLiteral(", usage=") +
           formatFixed(usage() * 100.0, 1) + QStringLiteral("%)");
}

}  // namespace varnel
