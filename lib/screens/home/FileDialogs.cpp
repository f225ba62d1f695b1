/*
 * Asks for one file and delivers the answer through a future, so the caller is not blocked. A
 * script, when set, answers in place of the dialog; otherwise the dialog is configured here and
 * handed to resultOf, which turns its signals into one result.
 */
#include "screens/home/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QPromise>
#include <QStandardPaths>
#include <memory>

namespace varnel {

namespace {
FileDialogs::Script& fileDialogScript() {
    // A function-local static is built on first use, so it does not depend on the initialisation
    // order of other globals.
    static FileDialogs::Script script;
    return script;
}
}  // namespace

void FileDialogs::setScript(Script script) { fileDialogScript() = std::move(script); }

QString FileDialogs::nameFilter(const QString& label, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& ext : extensions) patterns.append(QStringLiteral("*.") + ext);
    return label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

QFuture<std::optional<QString>> FileDialogs::openFile(QWidget* context, const Request& request) {
    if (fileDialogScript()) return fileDialogScript()(request);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, request.title, folder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilter(request.title, request.extensions));
    dialog->setObjectName(QStringLiteral("file-open-dialog"));
    return resultOf(dialog);
}

QFuture<std::optional<QString>> FileDialogs::resultOf(QFileDialog* dialog) {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Both handlers share this flag, so whichever runs first gives the only result.
    auto settled = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise, settled](const QString& path) {
        if (*settled) return;
        *settled = true;
        promise->addResult(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        promise->finish();
    });
    // Cancelling emits no fileSelected, but closing destroys the dialog, and that supplies the
    // empty answer. After a selection the flag is already set and this does nothing.
    QObject::connect(dialog, &QObject::destroyed, [promise, settled] {
        if (*settled) return;
        *settled = true;
        promise->addResult(std::nullopt);
        promise->finish();
    });
    dialog->open();
    return promise->future();
}

}  // namespace varnel
