/*
 * Edits the path of a paste script in a single line and passes it to a callback when Enter is
 * pressed. The constructor builds the widgets, and retranslate() fills in the texts, then and
 * again after a locale change, leaving the typed path alone.
 */
#include "screens/settings/ScriptPathField.h"

#include "screens/kit/KitPainter.h"
#include "screens/settings/InfoTooltipIcon.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace varnel {

ScriptPathField::ScriptPathField(const QString& storedPath, std::function<void(const QString&)> onSubmit, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("script-path-field"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 10);
    column->setSpacing(6);
    // Fills title_ and info_, which retranslate() uses, so it must run before that call.
    QHBoxLayout* line = InfoTooltipIcon::titledLine(this, title_, info_);
    column->addLayout(line);
    field_ = new QLineEdit(storedPath, this);
    field_->setObjectName(QStringLiteral("script-path-input"));
    field_->setPlaceholderText(QStringLiteral("/path/to/paste-script.sh"));
    field_->setFont(TextStyle::of(13, 400, Qt::white).font());
    field_->setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgba(255,255,255,0.06); border: 1px solid rgba(255,255,255,0.12); border-radius: 8px;"
        " padding: 6px 10px; color: white; } QLineEdit:focus { border-color: #5B8DEF; }"));
    column->addWidget(field_);
    connect(field_, &QLineEdit::returnPressed, this, [this, onSubmit = std::move(onSubmit)] {
        // The text goes out as typed and may be empty; without a callback Enter does nothing.
        if (onSubmit) onSubmit(field_->text());
    });
    // Comes last because it touches all three member widgets.
    retranslate();
}

void ScriptPathField::retranslate() {
    title_->setText(KitPainter::text(this, QStringLiteral("Script path"), QStringLiteral("Путь к скрипту")));
    info_->setHelp(KitPainter::text(this, QStringLiteral("The script receives the recognized text as its first argument."),
                                    QStringLiteral("Скрипт получит распознанный текст первым аргументом.")));
    field_->setAccessibleName(title_->text());
}

void ScriptPathField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) retranslate();
}

}  // namespace varnel
