/*
 * Words a warning about a demanding model in English and Russian and leaves the dialog, the choice
 * of language and the answer to confirmDeleteDialog and KitPainter::text. The returned future is
 * the dialog's own, so only the confirming button gives true.
 */
#include "screens/models/ConfirmHeavyModel.h"

#include "screens/kit/KitPainter.h"
#include "screens/models/ConfirmDeleteDialog.h"

namespace varnel {

QFuture<bool> confirmHeavyModel(QWidget* context, const std::optional<QString>& recommendedName) {
    // The recommended name goes into both languages as it is, between the warning and the
    // question. Without a name the sentence about the recommendation drops out.
    const QString english = recommendedName
                                ? QStringLiteral("This model may run slowly or not fit in memory on your hardware. Recommended: ") +
                                      *recommendedName + QStringLiteral(". Continue with your current choice?")
                                : QStringLiteral("This model may run slowly or not fit in memory on your hardware. Continue "
                                                 "with your current choice?");
    const QString russian =
        recommendedName ? QStringLiteral("Эта модель может работать медленно или не поместиться в память на вашем железе. "
                                         "Рекомендуем: ") +
                              *recommendedName + QStringLiteral(". Продолжить с текущим выбором?")
                        : QStringLiteral("Эта модель может работать медленно или не поместиться в память на вашем железе. "
                                         "Продолжить с текущим выбором?");
    // Passing "Continue" replaces the default "Delete" label. The rest of the dialog is unchanged:
    // the button is still red and holds the focus, so Enter goes on with the heavy model.
    return confirmDeleteDialog(context,
                               KitPainter::text(context, QStringLiteral("Heavy for your hardware"),
                                                QStringLiteral("Тяжело для вашего железа")),
                               KitPainter::text(context, english, russian),
                               KitPainter::text(context, QStringLiteral("Continue"), QStringLiteral("Продолжить")));
}

}  // namespace varnel
