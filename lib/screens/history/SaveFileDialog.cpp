#include "screens/history/SaveFileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QPromise>
#include <QStandardPaths>

#include <memory>

namespace varnel {

namespace {
SaveFileDialog::Script& saveFileDialogScript() {
    static SaveFileDialog::Script script;
    return script;
}
}  // namespace

void SaveFileDialog::setScript(Script script) { saveFileDialogScript() = std::move(script); }

QFuture<std::optional<QString>> SaveFileDialog::ask(QWidget* context, const Request& request) {
    if (saveFileDialogScript()) return saveFileDialogScript()(request);
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, request.title, folder + QLatin1Char('/') + request.suggestedName);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString ext = request.extension.startsWith(QLatin1Char('.')) ? request.extension.mid(1) : request.extension;
    dialog->setNameFilter(QStringLiteral("*.") + ext);
    dialog->setDefaultSuffix(ext);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto settled = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise, settled](const QString& path) {
        if (*settled) return;
        *settled = true;
        promise->addResult(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
        promise->finish();
    });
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
