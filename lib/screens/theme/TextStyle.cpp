/*
 * Turns a text style into a QFont or style sheet declarations. The builders return changed copies,
 * so of, withSpacing and mono can be chained without touching the original. Line height goes into
 * neither output and letter spacing only into the font, so a caller who needs them elsewhere reads
 * the fields.
 */
#include "screens/theme/TextStyle.h"

#include "screens/theme/ThemeTokens.h"

namespace varnel {

QString TextStyle::interfaceFamily() { return QStringLiteral("DejaVu Sans"); }
QString TextStyle::monospaceFamily() { return QStringLiteral("DejaVu Sans Mono"); }

QFont TextStyle::font() const {
    QFont f(monospace ? monospaceFamily() : interfaceFamily());
    if (monospace) f.setStyleHint(QFont::Monospace);
    // QFont does not accept a pixel size of 0 or less, so a size of 0.4, which rounds to 0,
    // becomes 1; 12.5 becomes 13.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QString cssColor(const QColor& c) {
    // Alpha is written as 0 to 255, which Qt style sheets accept, so an opaque colour ends in 255
    // and not 1.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString TextStyle::css() const {
    return QStringLiteral("font-family: \"%1\"; font-size: %2px; font-weight: %3; color: %4;")
        .arg(monospace ? monospaceFamily() : interfaceFamily())
        .arg(static_cast<int>(std::lround(size)))
        .arg(weight)
        .arg(cssColor(color));
}

TextStyle TextStyle::of(double size, int weight, const QColor& color, std::optional<double> lineHeight) {
    TextStyle s;
    s.size = size;
    s.weight = weight;
    s.color = color;
    s.lineHeight = lineHeight;
    return s;
}

TextStyle TextStyle::withSpacing(double spacing) const {
    TextStyle s = *this;
    s.letterSpacing = spacing;
    return s;
}

TextStyle TextStyle::mono() const {
    TextStyle s = *this;
    s.monospace = true;
    return s;
}

TextStyle mutedTextStyle(const QWidget* widget) {
    return TextStyle::of(13, 400, PaletteTokens::of(widget).textSecondary, 1.35);
}

TextStyle bodyTextStyle(const QWidget* widget) {
    return TextStyle::of(15, 400, PaletteTokens::of(widget).textPrimary, 1.5);
}

}  // namespace varnel
