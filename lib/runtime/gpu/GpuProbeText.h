#pragma once

#include <QString>
#include <optional>

namespace varnel {

// Text rules of the GPU probe, kept pure so they can be checked against
// captured outputs of the system tools.
class GpuProbeText {
public:
    // The value after the first colon of the first line that, trimmed,
    // contains the key and a colon; none when empty or absent. Lines after
    // the first match are not examined.
    static std::optional<QString> lineValue(const QString& output, const QString& key);
    // The first run of digits, times 1024 when the text says "gb":
    // "8 GB" -> 8192, "1536 MB" -> 1536; none without digits.
    static std::optional<int> vramMegabytes(const QString& text);
    // "MemTotal:       16318412 kB" in /proc/meminfo -> bytes; none when absent.
    static std::optional<qint64> meminfoBytes(const QString& meminfo, const QString& field);
};

}  // namespace varnel
