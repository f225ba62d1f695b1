/*
 * Lets the user pick an export format in a modal dialog and returns the choice as a future. Each
 * tile closes the dialog with its format's id as a string, Cancel closes it with an empty variant,
 * and the continuation turns the id back into the enum value or reports no choice.
 */
#include "screens/history/ExportFormatDialog.h"

#include "screens/history/ExportFormatOption.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/SecondaryPillButton.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

QFuture<std::optional<ExportFormat>> ExportFormatDialog::show(QWidget* context) {
    // The language is read once, before the dialog is built, so the builder captures a bool and
    // not the context widget. Without a context the texts are English.
    const bool russian = context && KitPainter::isRussian(context);
    QFuture<QVariant> chosen = showDsDialog(
        context,
        [russian](const DsDialogClose& close) {
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("export-format-dialog"));
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(24, 24, 24, 20);
            column->setSpacing(8);
            auto* title = new QLabel(russian ? QStringLiteral("Формат экспорта") : QStringLiteral("Export format"), content);
            title->setObjectName(QStringLiteral("export-format-title"));
            QFont font = title->font();
            font.setPixelSize(18);
            font.setWeight(QFont::DemiBold);
            title->setFont(font);
            title->setStyleSheet(QStringLiteral("color: white;"));
            column->addWidget(title);
            column->addSpacing(8);
            // The tiles come from the enum's own list, so a new format gets a tile here without a
            // change to this loop.
            for (ExportFormat format : enumValues<ExportFormat>()) {
                column->addWidget(new ExportFormatOption(format, [close](ExportFormat f) { close(enumId(f)); }, content));
            }
            column->addSpacing(8);
            auto* cancel = new SecondaryPillButton(russian ? QStringLiteral("Отмена") : QStringLiteral("Cancel"),
                                                   [close] { close(QVariant()); }, std::nullopt, content);
            cancel->setObjectName(QStringLiteral("export-format-cancel"));
            column->addWidget(cancel, 0, Qt::AlignRight);
            return content;
        },
        kMaxWidth);
    return chosen.then([](const QVariant& value) -> std::optional<ExportFormat> {
        // An invalid variant means no choice and must be caught before the id is looked up.
        if (!value.isValid()) return std::nullopt;
        return enumFromId<ExportFormat>(value.toString());
    });
}

}  // namespace varnel
