/*
 * Builds a two-button confirmation inside showDsDialog and turns its answer into a future of bool.
 * The texts are chosen before the dialog opens and copied into the builder, which makes the
 * content and wires each button to the close callback with false or true. A shared holder carries
 * the confirming button back out, so that it can be given the focus once showDsDialog has
 * returned. The caller gets its result through the future, not as a return value.
 */
#include "screens/models/ConfirmDeleteDialog.h"

#include "screens/home/FlatTextButton.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace varnel {

QFuture<bool> confirmDeleteDialog(QWidget* context, const QString& title, const QString& message,
                                  const std::optional<QString>& confirmLabel) {
    const QString cancelText = KitPainter::text(context, QStringLiteral("Cancel"), QStringLiteral("Отмена"));
    const QString confirmText = confirmLabel.value_or(KitPainter::text(context, QStringLiteral("Delete"), QStringLiteral("Удалить")));
    // The holder is shared by the builder and this function, because the button is created inside
    // the lambda. The QPointer in it turns null if the button is destroyed.
    auto confirmButton = std::make_shared<QPointer<QWidget>>();
    QFuture<QVariant> answer = showDsDialog(
        context,
        [title, message, cancelText, confirmText, confirmButton](const DsDialogClose& close) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("confirm-dialog"));
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 24, 24, 20);
            column->setSpacing(0);
            auto* heading = new QLabel(title, content);
            heading->setObjectName(QStringLiteral("confirm-dialog-title"));
            heading->setWordWrap(true);
            heading->setStyleSheet(TextStyle::of(17, 600, Qt::white).css() + QStringLiteral(" background: transparent;"));
            column->addWidget(heading);
            column->addSpacing(12);
            auto* text = new QLabel(message, content);
            text->setObjectName(QStringLiteral("confirm-dialog-text"));
            text->setWordWrap(true);
            // The message is shown literally, so a name in it that contains angle brackets is not
            // taken for markup.
            text->setTextFormat(Qt::PlainText);
            text->setStyleSheet(TextStyle::of(15, 400, kit::secondaryText(), 1.5).css() + QStringLiteral(" background: transparent;"));
            column->addWidget(text);
            column->addSpacing(24);
            auto* row = new QHBoxLayout;
            row->setSpacing(0);
            // The stretch takes the spare width and pushes both buttons to the right.
            row->addStretch(1);
            // The close callback is captured by copy, since the click comes long after the
            // builder's reference parameter has ended.
            auto* cancel = new FlatTextButton(cancelText, [close] { close(false); }, std::nullopt, content);
            cancel->setObjectName(QStringLiteral("confirm-dialog-cancel"));
            cancel->setColor(kit::secondaryText());
            row->addWidget(cancel);
            row->addSpacing(8);
            auto* confirm = new FlatTextButton(confirmText, [close] { close(true); }, std::nullopt, content);
            confirm->setObjectName(QStringLiteral("confirm-dialog-confirm"));
            confirm->setColor(kit::danger());
            row->addWidget(confirm);
            *confirmButton = confirm;
            // The row was made without a parent; adding it to the column hands it over to that
            // layout.
            column->addLayout(row);
            return content;
        },
        400);
    // The confirming button holds the focus: Enter confirms, Tab reaches Cancel.
    if (*confirmButton) (*confirmButton)->setFocus(Qt::PopupFocusReason);
    // A dialog that ends without a value yields an invalid QVariant, which counts as a refusal.
    return answer.then([](const QVariant& value) { return value.isValid() && value.toBool(); });
}

}  // namespace varnel
