/*
 * Builds the user-facing and diagnostic texts of the download errors. The derived kinds fix their
 * message in the constructor and leave the cause empty, while the exhausted-retries error is made
 * by a factory that fills both.
 */
#include "runtime/DownloadException.h"

namespace varnel {

DownloadException DownloadException::allAttemptsFailed(const QString& componentId, int retries,
                                                       const QString& lastError) {
    // The last error goes in twice, into the message for the screens and into the cause, so
    // toString shows it twice.
    return DownloadException(componentId,
                             QStringLiteral("все ") + QString::number(retries) +
                                 QStringLiteral(" попыток завершились ошибкой; последняя: ") + lastError,
                             lastError);
}

QString DownloadException::toString() const {
    QString text = QStringLiteral("DownloadException[") + componentId_ + QStringLiteral("]: ") + message();
    // Only a present cause adds the suffix; an empty string still counts as present.
    if (cause_) text += QStringLiteral(" (cause: ") + *cause_ + u')';
    return text;
}

DownloadCancelledException::DownloadCancelledException(const QString& componentId)
    : DownloadException(componentId, QStringLiteral("загрузка отменена пользователем")) {}

// Shows the first 16 characters of each digest, so two digests that differ only later print alike.
ChecksumMismatchException::ChecksumMismatchException(const QString& componentId, const QString& expected,
                                                     const QString& actual)
    : DownloadException(componentId, QStringLiteral("SHA-256 mismatch: expected ") + expected.left(16) +
                                         QStringLiteral("..., got ") + actual.left(16) + QStringLiteral("...")) {}

SwapFailedException::SwapFailedException(const QString& componentId)
    : DownloadException(componentId,
                        QStringLiteral("файл скачан и проверен, но не удалось заменить устаревшую версию — она ещё "
                                       "заблокирована другим процессом (напр. предыдущим запущенным экземпляром "
                                       "Varnel или антивирусом); закройте его и повторите — повторная загрузка по "
                                       "сети не потребуется")) {}

}  // namespace varnel
