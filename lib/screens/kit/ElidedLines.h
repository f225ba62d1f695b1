#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace varnel {

// The text broken into at most maxLines lines of the width in the font, the
// last one elided when the text does not fit; one line when it does.
QStringList elidedLines(const QString& text, const QFont& font, double width, int maxLines);

}  // namespace varnel
