#include "screens/history/SaveFileDialog.h"

#include "screens/home/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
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
    // The documents folder, or home where there is none: a dialog opened on a
    // folder that does not exist shows the working directory.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, request.title, folder + QLatin1Char('/') + request.suggestedName);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString ext = request.extension.startsWith(QLatin1Char('.')) ? request.extension.mid(1) : request.extension;
    dialog->setNameFilter(QStringLiteral("*.") + ext);
    dialog->setDefaultSuffix(ext);
    return FileDialogs::resultOf(dialog);
}

}  // namespace varnel
