/*
 * Sets the caption's font on the label itself and its colour through a style sheet, leaving layout
 * and painting to QLabel.
 */
#include "screens/kit/SectionCaption.h"

#include "screens/kit/KitColors.h"
#include "screens/theme/TextStyle.h"

namespace varnel {

SectionCaption::SectionCaption(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("section-caption"));
    setFont(TextStyle::of(13, 600, kit::tertiaryText()).withSpacing(0.3).font());
    setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(kit::tertiaryText())));
}

}  // namespace varnel
