/*
 * Builds a popup menu for one spelling error and passes the user's decision to a callback exactly
 * once. The rows, the Enter key and the closing of the menu all end in choose, which lets only the
 * first call through. Closing is handled one event loop turn late, so that a clicked row reports
 * before the menu counts as dismissed. The callback therefore hears of a dismissal too, as
 * Kind::dismissed. After that turn the menu deletes itself, so it must be created with new and not
 * be used once closed.
 */
#include "screens/editor/SpellingMenu.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QWidgetAction>

namespace varnel {

namespace {

// The pixmap holds 28 device pixels at a ratio of 2, so painting happens in a 14 by 14 logical
// square and stays sharp on dense screens.
QIcon glyph(char32_t icon, const QColor& color) {
    QPixmap pm(28, 28);
    pm.setDevicePixelRatio(2.0);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    MaterialIcons::paint(p, QRectF(0, 0, 14, 14), icon, 14, color);
    // The painter has to let go of the pixmap before the pixmap is copied into the icon.
    p.end();
    return QIcon(pm);
}

}  // namespace

SpellingMenu::SpellingMenu(const SpellError& error, std::function<void(const Choice&)> onChoice, QWidget* parent)
    : QMenu(parent), onChoice_(std::move(onChoice)) {
    setObjectName(QStringLiteral("spelling-menu"));
    // Lets the area outside the rounded corners of the style sheet show through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Adding to the present flags keeps the popup window type that QMenu has set.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setStyleSheet(QStringLiteral(
        "QMenu { background: #1C1C1E; border: 1px solid rgba(255, 255, 255, 0.2); border-radius: 12px; padding: 4px 0; }"
        "QMenu::item { color: white; font-size: 13px; min-height: 36px; padding: 0 16px 0 8px; }"
        "QMenu::item:selected { background: rgba(255, 255, 255, 0.08); }"
        "QMenu::icon { padding-left: 12px; }"
        "QMenu::separator { height: 1px; background: rgba(255, 255, 255, 0.08); margin: 0; }"));

    auto* header = new QWidgetAction(this);
    auto* title = new QLabel(QStringLiteral("«") + error.word + QStringLiteral("»"));
    title->setObjectName(QStringLiteral("spelling-menu-word"));
    title->setFixedHeight(32);
    title->setContentsMargins(16, 0, 16, 0);
    title->setStyleSheet(QStringLiteral("color: #FF453A; font-size: 13px; font-weight: 600; background: transparent;"));
    // The action takes ownership of the label, which is why it was created without a parent.
    header->setDefaultWidget(title);
    // A disabled action cannot be triggered, so a click on the header makes no choice.
    header->setEnabled(false);
    addAction(header);
    addSeparator();

    // mid copes with shorter lists: two suggestions give two rows, eight give the first five.
    for (const QString& s : error.suggestions.mid(0, kMaxSuggestions)) {
        QAction* a = addAction(glyph(MaterialIcons::autoFixHigh, kit::secondaryText()), s);
        suggestions_ << a;
        // The text is copied into the handler, since the error passed in need not outlive the
        // constructor.
        connect(a, &QAction::triggered, this, [this, s] { choose({Kind::suggestion, s}); });
    }
    // Without suggestions, the separator under the header already stands right above "Ignore".
    if (!suggestions_.isEmpty()) addSeparator();
    ignore_ = addAction(glyph(MaterialIcons::visibilityOff, kit::secondaryText()), KitPainter::text(parent, QStringLiteral("Ignore"), QStringLiteral("Игнорировать")));
    ignore_->setObjectName(QStringLiteral("spelling-ignore"));
    connect(ignore_, &QAction::triggered, this, [this] { choose({Kind::ignore, {}}); });

    auto* customAction = new QWidgetAction(this);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("spelling-custom-row"));
    row->setFixedHeight(44);
    row->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setPixmap(glyph(MaterialIcons::bookmarkAdd, kit::lightAccent()).pixmap(14, 14));
    layout->addWidget(icon);
    field_ = new QLineEdit(row);
    field_->setObjectName(QStringLiteral("spelling-custom-field"));
    field_->setFixedWidth(140);
    field_->setPlaceholderText(KitPainter::text(parent, QStringLiteral("Add to dictionary..."), QStringLiteral("В словарь...")));
    field_->setStyleSheet(QStringLiteral(
        "QLineEdit { color: white; font-size: 13px; background: #1C1C1E; border: 1px solid rgba(255, 255, 255, 0.08);"
        " border-radius: 6px; padding: 3px 6px; }"
        "QLineEdit:focus { border: 1px solid #8AB4F8; }"));
    layout->addWidget(field_);
    layout->addStretch();
    // The menu focuses a row's widget when the row becomes current (arrows).
    row->setFocusPolicy(Qt::StrongFocus);
    // Hands the focus given to the row on to the field, so typing can start as soon as the row is
    // reached.
    row->setFocusProxy(field_);
    customAction->setDefaultWidget(row);
    addAction(customAction);
    custom_ = customAction;
    connect(customAction, &QAction::triggered, this, [this] { choose({Kind::custom, field_->text().trimmed()}); });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        const QString text = field_->text().trimmed();
        if (text.isEmpty()) return;  // a blank field does nothing
        // The choice is made before closing, so the dismissal that close() brings about finds
        // chosen_ set and is dropped.
        choose({Kind::custom, text});
        close();
    });
    connect(this, &QMenu::aboutToHide, this, [this] {
        // A click on a row closes the menu before the row's action runs.
        QTimer::singleShot(0, this, [this] {
            // Has an effect only if no row or Enter has reported by now.
            choose({Kind::dismissed, {}});
            deleteLater();
        });
    });
}

void SpellingMenu::choose(Choice choice) {
    if (chosen_) return;
    // Set before the callback runs, so a callback that itself closes the menu or triggers a row
    // cannot cause a second report.
    chosen_ = true;
    if (onChoice_) onChoice_(choice);
}

}  // namespace varnel
