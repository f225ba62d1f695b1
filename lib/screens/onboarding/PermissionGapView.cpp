/*
 * Shows the sentence for a permission gap and, when the gap has one, its command with a copy
 * button. The state is gap_ and copied_, and applyTexts rebuilds all visible wording from these
 * and the widget's language, so each change sets the state first and then calls it.
 * copyGeneration_ numbers the copies, so a delayed reset of the button label can tell whether it
 * is still the latest.
 */
#include "screens/onboarding/PermissionGapView.h"

#include "screens/UiClock.h"
#include "screens/home/FlatTextButton.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/onboarding/PermissionGapText.h"
#include "screens/theme/TextStyle.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

PermissionGapView::PermissionGapView(UiClock& clock, QWidget* parent)
    : QWidget(parent), clock_(&clock), lifetime_(new ControlLifetime(this)), color_(kit::secondaryText()) {
    setObjectName(QStringLiteral("permission-gap"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("permission-gap-text"));
    text_->setWordWrap(true);
    column->addWidget(text_);

    commandRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(commandRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    command_ = new QLabel(commandRow_);
    command_->setObjectName(QStringLiteral("permission-gap-command"));
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    command_->setStyleSheet(QStringLiteral("color: white; font-family: '") + TextStyle::monospaceFamily() +
                            QStringLiteral("'; font-size: 13px; background: rgba(255,255,255,0.06); border-radius: 8px;"
                                           " padding: 7px 10px;"));
    row->addWidget(command_, 1);
    copy_ = new FlatTextButton(QString(), [this] { copyCommand(); }, MaterialIcons::contentCopy, commandRow_);
    copy_->setObjectName(QStringLiteral("permission-gap-copy"));
    row->addWidget(copy_);
    column->addWidget(commandRow_);
    setTextColor(color_);
    applyTexts();
}

void PermissionGapView::setGap(PermissionGap gap) {
    // Setting the same gap again keeps a "Copied" label that is still showing.
    if (gap == gap_) return;
    gap_ = gap;
    copied_ = false;
    // Makes a reset still pending for the previous gap's copy do nothing when it fires.
    ++copyGeneration_;
    applyTexts();
}

void PermissionGapView::setTextColor(const QColor& color) {
    color_ = color;
    text_->setStyleSheet(TextStyle::of(13, 400, color_, 1.4).css());
}

QString PermissionGapView::text() const { return text_->text(); }

// isHidden reports whether the row itself was hidden. isVisible would also be false while a parent
// is not shown, and the command would then look absent.
QString PermissionGapView::command() const { return commandRow_->isHidden() ? QString() : command_->text(); }

void PermissionGapView::applyTexts() {
    const bool ru = KitPainter::isRussian(this);
    text_->setText(PermissionGapText::text(gap_, ru));
    const auto command = PermissionGapText::command(gap_);
    command_->setText(command.value_or(QString()));
    commandRow_->setVisible(command.has_value());
    copy_->setLabel(copied_ ? PermissionGapText::copiedLabel(ru) : PermissionGapText::copyLabel(ru));
}

void PermissionGapView::copyCommand() {
    // The text comes from the gap and not from the label, so the clipboard gets the command
    // exactly as defined.
    const auto command = PermissionGapText::command(gap_);
    if (!command) return;
    QGuiApplication::clipboard()->setText(*command);
    copied_ = true;
    const quint64 generation = ++copyGeneration_;
    applyTexts();
    lifetime_->after(*clock_, kCopiedMs, [this, generation] {
        // With copies at 0 ms and 1500 ms, the first reset fires at 2000 with generation 1 while
        // the counter is 2, and returns. The second fires at 3500 and restores the label, so the
        // later copy gets its full 2 s.
        if (generation != copyGeneration_) return;
        copied_ = false;
        applyTexts();
    });
}

void PermissionGapView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) applyTexts();
}

}  // namespace varnel
