#pragma once

#include "core/enums/Enums.h"

#include <QColor>
#include <QLinearGradient>
#include <QRectF>

class QWidget;

namespace varnel {

// The colours of one token set, fields in their fixed order.
struct PaletteTokens {
    // The accent gradient: from the left edge (start) to the right edge (end).
    struct Gradient {
        QColor start;
        QColor end;
        bool operator==(const Gradient&) const = default;
        // Centre-left to centre-right of the rectangle, clamped beyond.
        QLinearGradient across(const QRectF& rect) const;
    };

    QColor background;
    QColor surface;
    QColor surfaceRaised;
    QColor glass;
    QColor inputFill;
    QColor hover;
    QColor textPrimary;
    QColor textSecondary;
    QColor textTertiary;
    QColor accent;
    QColor accentStrong;
    QColor danger;
    QColor success;
    QColor violet;
    QColor warning;
    QColor accentSoft;
    QColor dangerSoft;
    QColor border;
    QColor borderStrong;
    QColor borderFocus;
    QColor track;
    QColor muted;
    Gradient accentGradient;

    bool operator==(const PaletteTokens&) const = default;

    static PaletteTokens dark(AppAccent accent = AppAccent::blue);
    static PaletteTokens light(AppAccent accent = AppAccent::blue);
    static PaletteTokens lerp(const PaletteTokens& a, const PaletteTokens& b, double t);
    // The palette of the token set around the widget (dark defaults).
    static PaletteTokens of(const QWidget* widget);

    // The accent's deep tone (accentStrong, gradient start) and light tone
    // (accent, gradient end).
    static QColor deepTone(AppAccent accent);
    static QColor lightTone(AppAccent accent);
};

}  // namespace varnel
