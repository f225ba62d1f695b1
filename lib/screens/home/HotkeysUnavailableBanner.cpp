/*
 * Fills a HomeBanner with the amber colour, the keyboard icon and the texts about the missing
 * global hotkey. The constructor passes the look to the base and then calls applyTexts(), which
 * picks each text in English or Russian through KitPainter.
 */
#include "screens/home/HotkeysUnavailableBanner.h"

#include "screens/home/HomeIcons.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

namespace varnel {

HotkeysUnavailableBanner::HotkeysUnavailableBanner(QWidget* parent) : HomeBanner({kit::amber(), 0.30, HomeIcons::keyboard, 0}, parent) {
    setObjectName(QStringLiteral("HotkeysUnavailableBanner"));
    // The HomeBanner constructor cannot reach this override, so the first texts are set here.
    applyTexts();
}

void HotkeysUnavailableBanner::applyTexts() {
    setTexts(KitPainter::text(this, QStringLiteral("Hotkeys unavailable"), QStringLiteral("Горячие клавиши недоступны")),
             KitPainter::text(this, QStringLiteral("Allow Varnel to start dictation over other apps"),
                              QStringLiteral("Разрешите Varnel запускать диктовку поверх других приложений")),
             KitPainter::text(this, QStringLiteral("Open"), QStringLiteral("Открыть")));
}

}  // namespace varnel
