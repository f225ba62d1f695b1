#pragma once

#include <QFont>
#include <QString>

namespace varnel {

// A face of the PDF export: a family registered from a system font file
// with Cyrillic glyphs, or the toolkit's default sans-serif face when no
// such file was found (which may show no Cyrillic letters).
struct PdfFont {
    QString family;  // empty: the default sans-serif face
    bool bold = false;
    bool cyrillic = false;

    QFont at(double points) const;
};

}  // namespace varnel
