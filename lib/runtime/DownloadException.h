#pragma once

#include "core/Errors.h"

#include <QString>
#include <optional>

namespace varnel {

// A runtime-component download that failed; the screens show its message.
// The plain kind means every attempt failed and carries the last error.
class DownloadException : public VarnelError {
public:
    DownloadException(QString componentId, const QString& message, std::optional<QString> cause = std::nullopt)
        : VarnelError(message), componentId_(std::move(componentId)), cause_(std::move(cause)) {}

    // "все <retries> попыток завершились ошибкой; последняя: <last error>"
    static DownloadException allAttemptsFailed(const QString& componentId, int retries, const QString& lastError);

    const QString& componentId() const { return componentId_; }
    const std::optional<QString>& cause() const { return cause_; }
    // "DownloadException[<id>]: <message>", then " (cause: <cause>)" when known.
    QString toString() const;

private:
    QString componentId_;
    std::optional<QString> cause_;
};

// The caller's token was cancelled: "загрузка отменена пользователем".
class DownloadCancelledException : public DownloadException {
public:
    explicit DownloadCancelledException(const QString& componentId);
};

// The finished file's SHA-256 is not the manifest's; the partial file is gone.
class ChecksumMismatchException : public DownloadException {
public:
    ChecksumMismatchException(const QString& componentId, const QString& expected, const QString& actual);
};

// The verified file could not replace the installed one (still held open);
// its bytes wait as the ready file, so the next call needs no network.
class SwapFailedException : public DownloadException {
public:
    explicit SwapFailedException(const QString& componentId);
};

}  // namespace varnel
