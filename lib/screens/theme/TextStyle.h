#pragma once

#include <QColor>
#include <QFont>
#include <optional>

class QWidget;

namespace varnel {

// A text style: size in logical pixels, weight (100..900), line height as a
// multiple of the size (none: the face's own) and colour. Faces: DejaVu Sans
// for the interface, DejaVu Sans Mono for monospace text.
struct TextStyle {
    double size = 14;
    int weight = 400;
    std::optional<double> lineHeight;
    QColor color;
    double letterSpacing = 0;  // logical pixels
    bool monospace = false;

    bool operator==(const TextStyle&) const = default;
    QFont font() const;
    // The style sheet declarations of the style ("font-size: …; color: …").
    QString css() const;

    static QString interfaceFamily();
    static QString monospaceFamily();
    // A style with the given size, weight and colour (fluent helpers).
    static TextStyle of(double size, int weight, const QColor& color, std::optional<double> lineHeight = std::nullopt);
    TextStyle withSpacing(double spacing) const;
    TextStyle mono() const;
};

// The kit's two shared text styles, on the theme around the widget:
// 13 px / 400 / 1.35 in textSecondary, and 15 px / 400 / 1.5 in textPrimary.
TextStyle mutedTextStyle(const QWidget* widget);
TextStyle bodyTextStyle(const QWidget* widget);

// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);

}  // namespace varnel
