#pragma once

#include <QString>
#include <QtGlobal>

namespace varnel {

// A snapshot of GPU memory use: the budget and what the speech engine and
// the language model report in use, all in bytes.
class GpuMemoryInfo {
public:
    GpuMemoryInfo() = default;
    GpuMemoryInfo(qint64 total, qint64 stt, qint64 llm) : total_(total), stt_(stt), llm_(llm) {}

    qint64 total() const { return total_; }
    qint64 stt() const { return stt_; }
    qint64 llm() const { return llm_; }

    // (stt + llm) / total; 0 when total is below 1.
    double usage() const;
    // total - stt - llm clamped to 0..total; 0 when total is below 1.
    qint64 available() const;
    bool isWarning() const { return usage() >= 0.8; }
    bool isCritical() const { return usage() >= 0.9; }

    // "GpuMemoryInfo(total=8192 MB, stt=1024 MB, llm=3072 MB, available=4096 MB, usage=50.0%)"
    QString toString() const;
    // Bytes as whole MB, halves rounded up: 536870912 -> "512 MB".
    static QString formatMb(qint64 bytes);

    bool operator==(const GpuMemoryInfo&) const = default;

private:
    qint64 total_ = 0;
    qint64 stt_ = 0;
    qint64 llm_ = 0;
};

}  // namespace varnel
