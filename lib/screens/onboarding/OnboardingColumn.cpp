/*
 * Builds a width-limited, centred column inside a host widget.
 */
#include "screens/onboarding/OnboardingColumn.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace varnel {

OnboardingColumn OnboardingColumn::make(QWidget* host, int maxWidth) {
    auto* centre = new QHBoxLayout(host);
    centre->setContentsMargins(32, 24, 32, 24);
    auto* widget = new QWidget(host);
    widget->setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    centre->addStretch(1);
    // With stretch 100 against 1 and 1 the column takes nearly the whole row until maxWidth caps
    // it; the sides then share the rest.
    centre->addWidget(widget, 100);
    centre->addStretch(1);
    return {widget, column};
}

}  // namespace varnel
