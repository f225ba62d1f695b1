#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace varnel {

// One feature card of the welcome page: icon, title and description in
// English and Russian, accent colour.
struct OnboardingFeature {
    char32_t icon;
    QString titleEn;
    QString titleRu;
    QString descriptionEn;
    QString descriptionRu;
    QColor accent;

    QString title(bool russian) const { return russian ? titleRu : titleEn; }
    QString description(bool russian) const { return russian ? descriptionRu : descriptionEn; }

    // The four features in their order: real-time, offline, GPU, AI.
    static const QList<OnboardingFeature>& all();
};

}  // namespace varnel
