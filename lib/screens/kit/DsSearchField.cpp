/*
 * A line edit that derives its whole look from the theme tokens and language in restyle. The
 * constructor adds the icon action and then calls restyle, which runs again on a new hint, a
 * language or locale change, a reparent and each show. A theme change triggers none of these by
 * itself, so a visible field needs an explicit restyle call.
 */
#include "screens/kit/DsSearchField.h"

#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/ThemeTokens.h"

#include <QAction>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

namespace varnel {

namespace {

QIcon searchIcon(const QColor& color) {
    // 36 device pixels at ratio 2 make an 18 by 18 logical icon, the units the painter uses below.
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    MaterialIcons::paint(painter, QRectF(0, 0, 18, 18), MaterialIcons::search, 18, color);
    return QIcon(pixmap);
}

}  // namespace

DsSearchField::DsSearchField(std::function<void(const QString&)> onChanged, std::optional<QString> hint, QWidget* parent)
    : QLineEdit(parent), hint_(std::move(hint)) {
    setObjectName(QStringLiteral("ds-search-field"));
    // Added without an icon, and before any other action: restyle finds it as the first one and
    // gives it the icon in the current colour.
    addAction(new QAction(this), QLineEdit::LeadingPosition);
    // textEdited fires for the user's edits but not for setText, so text set by code is not
    // reported back.
    connect(this, &QLineEdit::textEdited, this, [onChanged = std::move(onChanged)](const QString& text) {
        if (onChanged) onChanged(text);
    });
    restyle();
}

void DsSearchField::restyle() {
    // Setting the style sheet, font and palette sends events to this same widget; a restyle
    // reached from them returns here instead of recursing.
    if (styling_) return;
    styling_ = true;
    const ThemeTokens tokens = ThemeTokens::of(this);
    const PaletteTokens& p = tokens.palette;
    const TextStyle body = bodyTextStyle(this);
    const TextStyle muted = mutedTextStyle(this);
    const int vertical = tokens.density == AppDensity::compact ? 10 : 13;
    // The selectors match the object name set in the constructor, so the two must change together.
    // Each arg call fills the lowest markers left, which ties the order of the calls to the
    // numbering.
    setStyleSheet(QStringLiteral("QLineEdit#ds-search-field { background: %1; color: %2; border: 1px solid %3; "
                                 "border-radius: %4px; padding: %5px %6px; font-size: %7px; "
                                 "selection-background-color: %8; }"
                                 "QLineEdit#ds-search-field:focus { border-color: %9; }")
                      .arg(cssColor(p.inputFill), cssColor(body.color), cssColor(p.border))
                      .arg(tokens.radii.md)
                      .arg(vertical)
                      .arg(tokens.spacing.md)
                      .arg(static_cast<int>(body.size))
                      .arg(cssColor(p.accentSoft), cssColor(p.borderFocus)));
    setFont(body.font());
    QPalette pal = palette();
    pal.setColor(QPalette::PlaceholderText, muted.color);
    pal.setColor(QPalette::Text, body.color);
    setPalette(pal);
    if (!actions().isEmpty()) actions().first()->setIcon(searchIcon(p.textSecondary));
    // Without a hint of its own the field takes the default in the current language, and the
    // accessible name follows.
    setPlaceholderText(hint_.value_or(KitPainter::text(this, QStringLiteral("Search"), QStringLiteral("Поиск"))));
    setAccessibleName(placeholderText());
    styling_ = false;
}

void DsSearchField::setHint(std::optional<QString> hint) {
    hint_ = std::move(hint);
    restyle();
}

void DsSearchField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) restyle();
    QLineEdit::changeEvent(event);
}

bool DsSearchField::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) restyle();
    return QLineEdit::event(event);
}

}  // namespace varnel
