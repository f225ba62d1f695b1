/*
 * Fills the shared home banner with an amber warning and its two texts in English or Russian.
 */
#include "screens/home/SttModelMissingBanner.h"

#include "screens/home/HomeIcons.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

namespace varnel {

SttModelMissingBanner::SttModelMissingBanner(QWidget* parent) : HomeBanner({kit::amber(), 0.25, HomeIcons::warningAmber, 2}, parent) {
    setObjectName(QStringLiteral("SttModelMissingBanner"));
    // Called here because a virtual call made inside the HomeBanner constructor would not reach
    // this class's override.
    applyTexts();
}

void SttModelMissingBanner::applyTexts() {
    setTexts(std::nullopt,
             KitPainter::text(this, QStringLiteral("STT model isn't loaded — recognition unavailable. Download a model in Settings."),
                              QStringLiteral("STT-модель не загружена — распознавание недоступно. Докачайте модель в Настройках.")),
             KitPainter::text(this, QStringLiteral("Settings"), QStringLiteral("Настройки")));
}

}  // namespace varnel
