/*
 * Styles a QLabel as a small muted group caption, adding a fixed 1.2 pixels between letters and
 * keeping the text's own case.
 */
#include "screens/settings/SettingsGroupLabel.h"

#include "screens/theme/TextStyle.h"

namespace varnel {

SettingsGroupLabel::SettingsGroupLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("settings-group-label"));
    QFont font = TextStyle::of(11, 600, Qt::white).font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    setFont(font);
    setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.45); background: transparent; padding-left: 4px;"));
}

}  // namespace varnel
