/*
 * Fills a HomeBanner with a bolt icon, the accent colour and a hint in the current language about
 * GPU recognition.
 */
#include "screens/home/GpuDiscoveryBanner.h"

#include "screens/home/HomeIcons.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

namespace varnel {

GpuDiscoveryBanner::GpuDiscoveryBanner(QWidget* parent) : HomeBanner({kit::lightAccent(), 0.25, HomeIcons::bolt, 2}, parent) {
    setObjectName(QStringLiteral("GpuDiscoveryBanner"));
    // Called from here because a virtual call made in the base class's constructor would not reach
    // this override.
    applyTexts();
}

void GpuDiscoveryBanner::applyTexts() {
    setTexts(std::nullopt,
             KitPainter::text(this, QStringLiteral("NVIDIA GPU detected — enable GPU-accelerated recognition in Settings for faster dictation."),
                              QStringLiteral("Обнаружена видеокарта NVIDIA — включите GPU-ускорение распознавания в Настройках для более быстрой диктовки.")),
             KitPainter::text(this, QStringLiteral("Settings"), QStringLiteral("Настройки")));
}

}  // namespace varnel
