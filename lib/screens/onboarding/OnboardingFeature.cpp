/*
 * Supplies the fixed list of product features, each with an icon, its texts in English and
 * Russian, and a colour.
 */
#include "screens/onboarding/OnboardingFeature.h"

#include "screens/kit/KitColors.h"
#include "screens/onboarding/OnboardingIcons.h"

namespace varnel {

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. The colours are also read just once, at that first call.
const QList<OnboardingFeature>& OnboardingFeature::all() {
    // Entries are filled by position: icon, English title, Russian title, English text, Russian
    // text, colour. Swapped strings would still compile and show the wrong language.
    static const QList<OnboardingFeature> features{
        {OnboardingIcons::bolt, QStringLiteral("Real-time"), QStringLiteral("Реальное время"),
         QStringLiteral("Transcription with <500ms latency"), QStringLiteral("Транскрипция с задержкой <500мс"), kit::lightAccent()},
        {OnboardingIcons::shield, QStringLiteral("Fully offline"), QStringLiteral("Полностью оффлайн"),
         QStringLiteral("Your data never leaves your computer"), QStringLiteral("Данные не покидают ваш компьютер"),
         kit::qualityGreen()},
        // What this build runs on: the processor (the privacy list's GPU row says the same).
        {OnboardingIcons::developerBoard, QStringLiteral("Runs on your processor"), QStringLiteral("Работает на процессоре"),
         QStringLiteral("Speech and language models need no graphics card"),
         QStringLiteral("Моделям речи и языка не нужна видеокарта"), kit::amber()},
        {OnboardingIcons::autoAwesome, QStringLiteral("AI post-processing"), QStringLiteral("ИИ-постобработка"),
         QStringLiteral("Punctuation, grammar, structuring"), QStringLiteral("Пунктуация, грамматика, структурирование"),
         kit::violet()},
    };
    return features;
}

}  // namespace varnel
