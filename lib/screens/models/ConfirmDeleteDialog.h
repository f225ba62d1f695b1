#pragma once

#include <QFuture>
#include <QString>

#include <optional>

class QWidget;

namespace varnel {

// The models pages' confirmation: a 400 px dialog with the title, the
// message, "Cancel" / "Отмена" and the red confirming button ("Delete" /
// "Удалить" unless a label is given), which holds the focus, so Enter
// presses it. True only for the confirming button; Cancel, Escape or a
// click outside give false.
QFuture<bool> confirmDeleteDialog(QWidget* context, const QString& title, const QString& message,
                                  const std::optional<QString>& confirmLabel = std::nullopt);

}  // namespace varnel
