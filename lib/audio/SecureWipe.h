#pragma once

#include <QFuture>
#include <QString>

namespace varnel {

// Overwrites a file in place three times (zeros, ones, random bytes from a
// secure generator, in 64 KiB blocks, flushed to disk after each pass), then
// closes and deletes it whatever the passes did. A missing file counts as
// wiped. Runs off the main loop; the future gives true when every pass and
// the delete succeeded. Lines "[SecureWipe] …" (tag "security").
class SecureWipe {
public:
    static constexpr int kPasses = 3;
    static constexpr qint64 kBlockSize = 65536;

    static QFuture<bool> wipeFile(const QString& path);
    // The same, on the calling thread.
    static bool wipeFileNow(const QString& path);
};

}  // namespace varnel
