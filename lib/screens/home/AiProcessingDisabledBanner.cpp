/*
 * Supplies a HomeBanner with its title, the stored error and the button label; setErrorText()
 * keeps a changed error and has applyTexts() pass all three on together.
 */
#include "screens/home/AiProcessingDisabledBanner.h"

#include "screens/home/HomeIcons.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

namespace varnel {

AiProcessingDisabledBanner::AiProcessingDisabledBanner(QWidget* parent)
    : HomeBanner({kit::danger(), 0.20, HomeIcons::robot, 2}, parent) {
    setObjectName(QStringLiteral("AiProcessingDisabledBanner"));
    // Virtual calls made in the base constructor don't reach this class's override, so the texts
    // are first set here.
    applyTexts();
}

void AiProcessingDisabledBanner::setErrorText(const QString& error) {
    if (error == error_) return;
    error_ = error;
    applyTexts();
}

void AiProcessingDisabledBanner::applyTexts() {
    setTexts(KitPainter::text(this, QStringLiteral("AI processing disabled"), QStringLiteral("ИИ-обработка отключена")), error_,
             KitPainter::text(this, QStringLiteral("Retry"), QStringLiteral("Повторить")));
}

}  // namespace varnel
