/*
 * Styles a QLabel as a small muted caption, with fixed margins and slight letter spacing.
 */
#include "screens/settings/SettingsBlockCaption.h"

#include "screens/theme/TextStyle.h"

namespace varnel {

SettingsBlockCaption::SettingsBlockCaption(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("settings-block-caption"));
    QFont font = TextStyle::of(11, 600, Qt::white).font();
    // Only the drawing changes to capitals; text() still returns the string as given.
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    setFont(font);
    setContentsMargins(16, 14, 16, 2);
    setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.45); background: transparent;"));
}

}  // namespace varnel
