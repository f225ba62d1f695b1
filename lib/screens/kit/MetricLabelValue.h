#pragma once

#include <QWidget>

namespace varnel {

// A centred column: the caption (10 px, 500, white 30 %), a 2 px gap and the
// value in the monospace face (12 px, 600) in the given colour.
class MetricLabelValue : public QWidget {
    Q_OBJECT
public:
    MetricLabelValue(const QString& caption, const QString& value, const QColor& color, QWidget* parent = nullptr);
};

}  // namespace varnel
