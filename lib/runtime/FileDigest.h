#pragma once

#include "core/Errors.h"

#include <QString>
#include <optional>

namespace varnel {

// A file that could not be read while computing its digest.
class FileReadError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

// Streaming SHA-256 of files, shared by the integrity check, the downloads
// and the update installer.
class FileDigest {
public:
    // 64 lower-case hexadecimal digits; the file is read in chunks and never
    // held whole. Throws FileReadError.
    static QString sha256OfFile(const QString& path);
    // True only when an expected digest is given, the actual one is not
    // empty, both have the same length and they match ignoring case.
    static bool sha256Equals(const QString& actual, const std::optional<QString>& expected);
    // Bytes read by sha256OfFile in this process (diagnostics, benchmarks).
    static quint64 bytesRead();
};

inline QString sha256OfFile(const QString& path) { return FileDigest::sha256OfFile(path); }
inline bool sha256Equals(const QString& actual, const std::optional<QString>& expected) {
    return FileDigest::sha256Equals(actual, expected);
}

}  // namespace varnel
