#pragma once

#include "core/Errors.h"

#include <optional>

namespace varnel {

// A manifest that could not be fetched: time-out, transport failure, an HTTP
// status outside 200..299 (status set) or an empty body.
class ManifestNetworkError : public VarnelError {
public:
    explicit ManifestNetworkError(const QString& message, std::optional<int> statusCode = std::nullopt,
                                  QString cause = QString())
        : VarnelError(message), statusCode_(statusCode), cause_(std::move(cause)) {}
    std::optional<int> statusCode() const { return statusCode_; }
    // The text of the underlying transport error, when there was one.
    const QString& cause() const { return cause_; }
    QString toString() const {
        QString text = QStringLiteral("ManifestNetworkError: ") + message();
        if (statusCode_) text += QStringLiteral(" (status ") + QString::number(*statusCode_) + QStringLiteral(")");
        return text;
    }

private:
    std::optional<int> statusCode_;
    QString cause_;
};

}  // namespace varnel
