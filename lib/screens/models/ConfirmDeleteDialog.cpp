#include "screens/models/ConfirmDeleteDialog.h"

#include "screens/history/ConfirmDialog.h"
#include "screens/kit/KitPainter.h"

namespace varnel {

QFuture<bool> confirmDeleteDialog(QWidget* context, const QString& title, const QString& message,
                                  const std::optional<QString>& confirmLabel) {
    ConfirmDialog::Texts texts;
    texts.title = title;
    texts.text = message;
    texts.cancel = KitPainter::text(context, QStringLiteral("Cancel"), QStringLiteral("Отмена"));
    texts.confirm = confirmLabel.value_or(KitPainter::text(context, QStringLiteral("Delete"), QStringLiteral("Удалить")));
    return ConfirmDialog::ask(context, texts, 400);
}

}  // namespace varnel
