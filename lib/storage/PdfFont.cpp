#include "storage/PdfFont.h"

#include <QStringList>

namespace varnel {

QFont PdfFont::at(double points) const {
    QFont font;
    if (family.isEmpty()) {
        font.setStyleHint(QFont::SansSerif);
        font.setFamilies(QStringList{QStringLiteral("Helvetica"), QStringLiteral("sans-serif")});
    } else {
        font.setFamilies(QStringList{family});
    }
    font.setPointSizeF(points);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Kerning changes nothing readers extract; keep glyph runs plain.
    font.setKerning(false);
    return font;
}

}  // namespace varnel
