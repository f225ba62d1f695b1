/*
 * Asks for the replacement of one word and reports the answer through a single callback. show()
 * wraps the widget in the shared dialog frame and passes that frame's close function in; every way
 * out through this widget's own controls goes through it, with a string for Add or Enter and an
 * invalid QVariant for Cancel. The widget itself stores nothing in the dictionary: the caller acts
 * on the future's result.
 */
#include "screens/editor/AddToDictionaryDialog.h"

#include "screens/kit/DsDialog.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace varnel {

AddToDictionaryDialog::AddToDictionaryDialog(const QString& word, std::function<void(const QVariant&)> close, QWidget* parent)
    : QWidget(parent), close_(std::move(close)) {
    setObjectName(QStringLiteral("add-to-dictionary-dialog"));
    // The language is looked up through the parent, the widget the dialog was opened from, and
    // fixed at construction. fromUtf8 is needed for the Cyrillic literals.
    const auto tr = [parent](const char* en, const char* ru) {
        return KitPainter::text(parent, QString::fromUtf8(en), QString::fromUtf8(ru));
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* icon = new QLabel(this);
    // 40 by 40 device pixels at a ratio of 2 give a 20 by 20 icon in logical units, which is why
    // the painting below uses 20.
    QPixmap pm(40, 40);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label; a pixmap
        // should not be copied while it is still being painted on.
        QPainter p(&pm);
        MaterialIcons::paint(p, QRectF(0, 0, 20, 20), MaterialIcons::bookmarkAdd, 20, kit::lightAccent());
    }
    icon->setPixmap(pm);
    titleRow->addWidget(icon);
    auto* title = new QLabel(tr("Add to dictionary", "В словарь"), this);
    title->setObjectName(QStringLiteral("add-to-dictionary-title"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 16px; background: transparent;"));
    titleRow->addWidget(title);
    titleRow->addStretch();
    column->addLayout(titleRow);
    column->addSpacing(16);

    auto* sentence = new QLabel(this);
    sentence->setObjectName(QStringLiteral("add-to-dictionary-sentence"));
    sentence->setWordWrap(true);
    sentence->setTextFormat(Qt::RichText);
    sentence->setStyleSheet(QStringLiteral("color: #9CA3AF; font-size: 13px; background: transparent;"));
    // The label shows rich text, so the word is escaped: "a<b" must appear as typed and not open a
    // tag. The surrounding phrases are escaped too, leaving the span as the one piece of markup.
    sentence->setText(tr("When STT recognizes ", "Когда STT распознает ").toHtmlEscaped() +
                      QStringLiteral("<span style=\"color: white; font-weight: 600;\">«") + word.toHtmlEscaped() +
                      QStringLiteral("»</span>") +
                      tr(", automatically replace with:", ", автоматически заменить на:").toHtmlEscaped());
    column->addWidget(sentence);
    column->addSpacing(16);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("add-to-dictionary-field"));
    field_->setPlaceholderText(tr("Correct spelling...", "Правильное написание..."));
    field_->setStyleSheet(QStringLiteral(
        "QLineEdit { color: white; font-size: 15px; background: black; border: 1px solid rgba(255, 255, 255, 0.15);"
        " border-radius: 8px; padding: 8px 10px; }"
        "QLineEdit:focus { border: 1px solid #8AB4F8; }"));
    connect(field_, &QLineEdit::returnPressed, this, &AddToDictionaryDialog::submit);
    column->addWidget(field_);
    column->addSpacing(20);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new QPushButton(tr("Cancel", "Отмена"), this);
    cancel->setObjectName(QStringLiteral("add-to-dictionary-cancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet(QStringLiteral(
        "QPushButton { color: #8AB4F8; background: transparent; border: none; font-size: 14px; padding: 8px 14px; }"
        "QPushButton:focus { border: 1px solid #8AB4F8; border-radius: 8px; }"));
    connect(cancel, &QPushButton::clicked, this, [this] { close_(QVariant()); });
    actions->addWidget(cancel);
    auto* add = new QPushButton(tr("Add", "Добавить"), this);
    add->setObjectName(QStringLiteral("add-to-dictionary-add"));
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(QStringLiteral(
        "QPushButton { color: black; background: #8AB4F8; border: none; border-radius: 8px; font-size: 14px;"
        " font-weight: 600; padding: 8px 18px; }"
        "QPushButton:focus { border: 2px solid white; }"));
    connect(add, &QPushButton::clicked, this, &AddToDictionaryDialog::submit);
    actions->addWidget(add);
    column->addLayout(actions);
    // Waits for the event loop, since the widget is not yet in its window during construction.
    // With the field as context, the call is dropped if the dialog is gone by then.
    QTimer::singleShot(0, field_, [f = field_] { f->setFocus(Qt::OtherFocusReason); });
}

// A field of blanks counts as empty and leaves the dialog open, so a valid result is never an
// empty string.
void AddToDictionaryDialog::submit() {
    const QString text = field_->text().trimmed();
    if (text.isEmpty()) return;
    close_(text);
}

QFuture<QVariant> AddToDictionaryDialog::show(QWidget* context, const QString& word) {
    return showDsDialog(
        context, [context, word](const DsDialogClose& close) { return new AddToDictionaryDialog(word, close, context); }, 440);
}

}  // namespace varnel
