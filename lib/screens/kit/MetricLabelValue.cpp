/*
 * Builds a small two-line column, a caption label above a value label, entirely in the
 * constructor. The class has no setters and keeps no pointers to its labels.
 */
#include "screens/kit/MetricLabelValue.h"

#include "screens/kit/KitColors.h"
#include "screens/theme/TextStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

MetricLabelValue::MetricLabelValue(const QString& caption, const QString& value, const QColor& color, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("metric-label-value"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* c = new QLabel(caption, this);
    c->setObjectName(QStringLiteral("caption"));
    c->setFont(TextStyle::of(10, 500, kit::tertiaryText()).font());
    // A QFont carries no colour, so the ink is set by a style sheet beside it.
    c->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(kit::tertiaryText())));
    auto* v = new QLabel(value, this);
    v->setObjectName(QStringLiteral("value"));
    v->setFont(TextStyle::of(12, 600, color).mono().font());
    v->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    layout->addWidget(c, 0, Qt::AlignHCenter);
    layout->addWidget(v, 0, Qt::AlignHCenter);
    // Joins both texts for screen readers: caption "Speed" and value "2x" are read as "Speed: 2x".
    setAccessibleName(caption + QStringLiteral(": ") + value);
}

}  // namespace varnel
