/*
 * Fills a HomeBanner for the state in which no LLM model is connected, with the amber colour and
 * the warning icon. The constructor passes the look to the base and then calls applyTexts(), which
 * picks the message and the action's label by language.
 */
#include "screens/home/LlmModelMissingBanner.h"

#include "screens/home/HomeIcons.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

namespace varnel {

LlmModelMissingBanner::LlmModelMissingBanner(QWidget* parent) : HomeBanner({kit::amber(), 0.25, HomeIcons::warningAmber, 2}, parent) {
    setObjectName(QStringLiteral("LlmModelMissingBanner"));
    applyTexts();
}

void LlmModelMissingBanner::applyTexts() {
    // The first text is left out, as the message alone carries the notice.
    setTexts(std::nullopt,
             KitPainter::text(this, QStringLiteral("LLM model isn't connected — Note/Message modes and formatting are unavailable. Download or select a model in Settings."),
                              QStringLiteral("ЛЛМ-модель не подключена — режимы «Заметка»/«Сообщение» и форматирование недоступны. Скачайте или выберите модель в Настройках.")),
             KitPainter::text(this, QStringLiteral("Settings"), QStringLiteral("Настройки")));
}

}  // namespace varnel
