/*
 * Fits text into a limited number of lines by wrapping all but the last and eliding what remains.
 */
#include "screens/kit/ElidedLines.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>

namespace varnel {

QStringList elidedLines(const QString& text, const QFont& font, double width, int maxLines) {
    const QFontMetricsF metrics(font);
    const double w = std::max(1.0, width);
    if (metrics.horizontalAdvance(text) <= w || maxLines <= 1) return {metrics.elidedText(text, Qt::ElideRight, w)};
    QStringList out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    int consumed = 0;
    // Wraps at most maxLines - 1 lines; consumed marks where they end. With a limit of 3, two
    // lines are wrapped and the third takes all the remaining text, elided if too long.
    while (out.size() < maxLines - 1) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(w);
        out << text.mid(line.textStart(), line.textLength()).trimmed();
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    const QString rest = text.mid(consumed).trimmed();
    if (!rest.isEmpty()) out << metrics.elidedText(rest, Qt::ElideRight, w);
    return out;
}

}  // namespace varnel
