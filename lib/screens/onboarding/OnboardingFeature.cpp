#include "screens/onboarding/OnboardingFeature.h"

#include "screens/kit/KitColors.h"
#include "screens/onboarding/OnboardingIcons.h"

namespace varnel {

const QList<OnboardingFeature>& OnboardingFeature::all() {
    static const QList<OnboardingFeature> features{
        {OnboardingIcons::bolt, QStringLiteral("Real-time"), QStringLiteral("Реальное время"),
         QStringLiteral("Transcription with <500ms latency"), QStringLiteral("Транскрипция с задержкой <500мс"), kit::lightAccent()},
        {OnboardingIcons::shield, QStringLiteral("Fully offline"), QStringLiteral("Полностью оффлайн"),
         QStringLiteral("Your data never leaves your computer"), QStringLiteral("Данные не покидают ваш компьютер"),
         kit::qualityGreen()},
        {OnboardingIcons::developerBoard, QStringLiteral("GPU acceleration"), QStringLiteral("GPU-ускорение"),
         QStringLiteral("NVIDIA CUDA for maximum speed"), QStringLiteral("NVIDIA CUDA для максимальной скорости"), kit::amber()},
        {OnboardingIcons::autoAwesome, QStringLiteral("AI post-processing"), QStringLiteral("AI-постобработка"),
         QStringLiteral("Punctuation, grammar, structuring"), QStringLiteral("Пунктуация, грамматика, структурирование"),
         kit::violet()},
    };
    return features;
}

}  // namespace varnel
