/*
 * Wraps the drop zone in a dialog and turns the dialog's untyped answer into an optional path. The
 * zone's callbacks close the dialog with either a path or an invalid QVariant, and the
 * continuation on the answer maps the latter to nullopt.
 */
#include "screens/home/VideoFileDialog.h"

#include "screens/home/VideoDropZone.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/KitPainter.h"

#include <QVBoxLayout>

namespace varnel {

QFuture<std::optional<QString>> VideoFileDialog::ask(QWidget* context) {
    const bool ru = KitPainter::isRussian(context);
    QFuture<QVariant> answer = showDsDialog(
        context,
        [ru](const DsDialogClose& close) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("video-file-dialog"));
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 24, 24, 24);
            VideoDropZone::Texts texts{
                ru ? QStringLiteral("Перетащите видеофайл сюда") : QStringLiteral("Drag a video file here"),
                ru ? QStringLiteral("или") : QStringLiteral("or"),
                ru ? QStringLiteral("Выбрать файл") : QStringLiteral("Choose file")};
            // Both callbacks hold their own copy of close, since they run long after this builder
            // has returned.
            column->addWidget(new VideoDropZone(
                texts, [close](const QString& path) { close(path); }, [close] { close(QVariant()); }, content));
            return content;
        },
        kMaxWidth);
    return answer.then(QtFuture::Launch::Sync, [](const QVariant& value) -> std::optional<QString> {
        // An empty path counts as no choice too, so a caller that gets a value has a non-empty
        // path.
        if (!value.isValid() || value.toString().isEmpty()) return std::nullopt;
        return value.toString();
    });
}

}  // namespace varnel
