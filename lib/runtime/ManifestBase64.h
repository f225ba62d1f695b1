#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace varnel {

// Strict decoding of standard base64 (RFC 4648, section 4): the standard
// alphabet only, no blanks or line breaks, the length a multiple of four and
// "=" padding only at the end.
class ManifestBase64 {
public:
    // The decoded bytes, or none with the decoder's message in *error
    // (positions count characters from 0).
    static std::optional<QByteArray> decode(const QByteArray& text, QString* error = nullptr);
};

}  // namespace varnel
