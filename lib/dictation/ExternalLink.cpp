/*
 * Opens a folder through xdg-open and reports the outcome as an already finished future. Failures
 * collect in one error text, so the log line and the user's message are produced in a single place
 * at the end.
 */
#include "dictation/ExternalLink.h"

#include "core/AppLog.h"
#include "core/Async.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace varnel {

QString ExternalLink::failureMessage(const QString& path) { return QStringLiteral("Не удалось открыть папку: ") + path; }

QFuture<bool> ExternalLink::openFolder(QObject* context, const QString& path,
                                       std::function<void(const QString& message)> showMessage) {
    if (path.isEmpty()) return readyFuture(false);
    QPointer<QObject> alive(context);
    QString error;
    // When the path names an existing plain file, mkpath fails and the error branch is taken.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        error = QStringLiteral("the folder could not be created");
    } else {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (program.isEmpty()) {
            error = QStringLiteral("xdg-open not found on PATH");
        } else {
            QProcess process;
            process.setProgram(program);
            process.setArguments({path});
            process.setStandardInputFile(QProcess::nullDevice());
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            // The detached process outlives the local QProcess object; its later exit status is
            // not seen, so success means started.
            if (!process.startDetached()) error = program + QStringLiteral(" could not be started");
        }
    }
    if (error.isEmpty()) {
        AppLog::log(QStringLiteral("[external_link] открыта папка: ") + path, QStringLiteral("ui"));
        return readyFuture(true);
    }
    AppLog::log(QStringLiteral("[external_link] не удалось открыть папку ") + path + QStringLiteral(": ") + error,
                QStringLiteral("ui"));
    // A null context means no lifetime to watch, so the message is then shown regardless.
    if (showMessage && (!context || alive)) showMessage(failureMessage(path));
    return readyFuture(false);
}

}  // namespace varnel
