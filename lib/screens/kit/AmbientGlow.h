#pragma once

#include <QColor>
#include <QPointF>

namespace varnel {

// One soft glow of an AmbientGlowBackground: its centre relative to the
// background (-1 the left or top edge, 0 the middle, 1 the right or bottom
// edge), the colour at its centre and its diameter as a fraction of the
// background's width.
struct AmbientGlow {
    QPointF position;
    QColor color;
    double size = 0.5;
};

}  // namespace varnel
