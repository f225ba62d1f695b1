/*
 * Shows a simple onboarding page with a title, one sentence and the Back and Next buttons. The
 * constructor builds the layout once and wires the buttons to the handlers in the page context.
 * The wording is kept apart in applyTexts, which picks it from the step and the widget's language.
 * It runs at the end of construction and again on each language or locale change, so it must stay
 * repeatable and needs all four widgets to exist.
 */
#include "screens/onboarding/OnboardingStepPlaceholder.h"

#include "core/UncaughtErrors.h"
#include "screens/home/FlatTextButton.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/onboarding/OnboardingNavigationRow.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

OnboardingStepPlaceholder::OnboardingStepPlaceholder(OnboardingStep step, OnboardingPageContext context, QWidget* parent)
    : QWidget(parent), step_(step), context_(std::move(context)) {
    setObjectName(QStringLiteral("onboarding-page-") + enumName(step));
    auto* centre = new QHBoxLayout(this);
    centre->setContentsMargins(32, 24, 32, 24);
    auto* columnWidget = new QWidget(this);
    columnWidget->setMaximumWidth(640);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    // The 100 to 1 stretch gives the column nearly all the width until it reaches its 640 px
    // maximum. Beyond that the two equal side stretches share the rest, which keeps the column
    // centred.
    centre->addWidget(columnWidget, 100);
    centre->addStretch(1);
    // This stretch and the matching one after the buttons centre the content vertically.
    column->addStretch(1);
    title_ = new QLabel(columnWidget);
    title_->setObjectName(QStringLiteral("onboarding-placeholder-title"));
    title_->setStyleSheet(TextStyle::of(30, 600, Qt::white, 1.2).css());
    column->addWidget(title_);
    column->addSpacing(10);
    text_ = new QLabel(columnWidget);
    text_->setWordWrap(true);
    text_->setStyleSheet(TextStyle::of(15, 400, kit::secondaryText(), 1.4).css());
    column->addWidget(text_);
    column->addSpacing(28);
    // Back gets its handler as the row is made, while Next gets its own below because its handler
    // returns a task that has to be handed on.
    const OnboardingNavigationRow buttons = OnboardingNavigationRow::make(context_.back, columnWidget);
    back_ = buttons.back;
    back_->setObjectName(QStringLiteral("onboarding-placeholder-back"));
    next_ = buttons.next;
    next_->setObjectName(QStringLiteral("onboarding-placeholder-next"));
    // The handler is copied into the closure, so a press does not go through this page's members.
    // An empty handler makes the press do nothing, and the result of next() goes to UncaughtErrors
    // because nothing here waits for it.
    next_->setOnPressed([next = context_.next] {
        if (next) UncaughtErrors::detach(next());
    });
    column->addLayout(buttons.layout);
    column->addStretch(1);
    applyTexts();
}

void OnboardingStepPlaceholder::applyTexts() {
    const bool ru = KitPainter::isRussian(this);
    QString title;
    switch (step_) {
    case OnboardingStep::migration: title = ru ? QStringLiteral("Перенос данных") : QStringLiteral("Move your earlier data"); break;
    case OnboardingStep::engineModels: title = ru ? QStringLiteral("Движок и модели") : QStringLiteral("Speech engine and models"); break;
    case OnboardingStep::summary: title = ru ? QStringLiteral("Всё готово") : QStringLiteral("All set"); break;
    // Steps without a title of their own show their enum name, untranslated.
    default: title = enumName(step_); break;
    }
    title_->setText(title);
    // The summary differs in its sentence and in the Next label. The press handler is the same for
    // every step.
    const bool summary = step_ == OnboardingStep::summary;
    text_->setText(summary ? (ru ? QStringLiteral("Нажмите «Завершить», чтобы начать диктовать.")
                                 : QStringLiteral("Press Finish to start dictating."))
                           : (ru ? QStringLiteral("Здесь пока нечего выбирать — нажмите «Далее», чтобы продолжить.")
                                 : QStringLiteral("Nothing to choose here yet — press Next to go on.")));
    back_->setLabel(ru ? QStringLiteral("Назад") : QStringLiteral("Back"));
    next_->setLabel(summary ? (ru ? QStringLiteral("Завершить") : QStringLiteral("Finish"))
                            : (ru ? QStringLiteral("Далее") : QStringLiteral("Next")));
}

void OnboardingStepPlaceholder::changeEvent(QEvent* event) {
    // The base class handles the event first, then the texts are chosen again for the new
    // language.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) applyTexts();
}

}  // namespace varnel
