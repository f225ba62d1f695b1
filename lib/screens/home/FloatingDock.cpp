/*
 * Lays out two foldable button groups around a record button inside a blurred pill and passes
 * clicks on to the owner's actions. The owner pushes a whole new State through setState(), which
 * updates the lasting controls in place and calls rebuildGroups() only when the set of controls
 * may differ. Controls are made without labels, so retranslate() has to run after any rebuild. The
 * dock does not change its own state on a click; it waits for the owner to send the next one.
 */
#include "screens/home/FloatingDock.h"

#include "screens/home/CaptureSourceSelector.h"
#include "screens/home/DockButton.h"
#include "screens/home/DockGroup.h"
#include "screens/home/RecordButton.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/KitPainter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr char32_t kDockSettingsIcon = 0xE8B8;  // settings (outlined form of the font)
constexpr char32_t kDockDeleteIcon = 0xE872;    // delete
constexpr char32_t kDockCopyIcon = 0xE14D;      // content_copy
constexpr char32_t kDockHistoryIcon = 0xE889;   // history
}  // namespace

FloatingDock::FloatingDock(State state, Actions actions, UiClock& clock, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)), clock_(clock) {
    setObjectName(QStringLiteral("floating-dock"));
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    left_ = new DockGroup(!state_.recording, clock_, row);
    left_->setObjectName(QStringLiteral("dock-left"));
    right_ = new DockGroup(!state_.recording, clock_, row);
    right_->setObjectName(QStringLiteral("dock-right"));
    record_ = new RecordButton(state_.recording, state_.enabled, [this] {
        // The action is looked up at the click, and an empty one is skipped. The other buttons
        // follow the same pattern.
        if (actions_.onRecord) actions_.onRecord();
    }, state_.busy, clock_, row);
    settings_ = new DockButton(kDockSettingsIcon, QString(), [this] {
        if (actions_.onSettings) actions_.onSettings();
    }, left_);
    settings_->setObjectName(QStringLiteral("dock-settings"));
    history_ = new DockButton(kDockHistoryIcon, QString(), [this] {
        if (actions_.onHistory) actions_.onHistory();
    }, right_);
    history_->setObjectName(QStringLiteral("dock-history"));
    layout->addWidget(left_, 0, Qt::AlignVCenter);
    layout->addWidget(record_, 0, Qt::AlignVCenter);
    layout->addWidget(right_, 0, Qt::AlignVCenter);

    DsPanel::Style style;
    style.radius = 999;
    // The record button's widget has 6 px of room around its 64 px square,
    // which stands for the pill's vertical padding.
    style.padding = QMarginsF(8, 0, 8, 0);
    style.blur = 30;
    style.shadows = {BoxShadow{QColor(0, 0, 0, 128), QPointF(0, 24), 48}};
    panel_ = new DsPanel(row, style, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel_);
    // The groups and the settings and history buttons must exist by now, as the rebuild puts them
    // into the lists. The labels come last, when the optional buttons have been made too.
    rebuildGroups();
    // A dock can be created while a recording runs, so the groups need the same disabling here as
    // in setState().
    left_->setEnabled(!state_.recording);
    right_->setEnabled(!state_.recording);
    retranslate();
}

void FloatingDock::setState(const State& state) {
    // Compared before state_ is overwritten, since afterwards both sides would be equal. Only the
    // flags that decide which controls exist count: a new canCopy rebuilds the groups, while a
    // change of recording alone only folds them.
    const bool groupsChanged = state.canClear != state_.canClear || state.canCopy != state_.canCopy ||
                               state.hasHistory != state_.hasHistory || state.showSourceSelector != state_.showSourceSelector;
    state_ = state;
    record_->setState(state_.recording, state_.enabled, state_.busy);
    left_->setShown(!state_.recording);
    right_->setShown(!state_.recording);
    // Folded groups take no focus and no clicks.
    left_->setEnabled(!state_.recording);
    right_->setEnabled(!state_.recording);
    if (groupsChanged) rebuildGroups();
    // Done after the rebuild, so a selector that was just dropped is not touched and one that
    // stayed gets the new source.
    if (selector_) {
        selector_->setState(state_.captureSource, state_.systemAudioAvailable);
    }
    // Needed even without a change of language, because the rebuild may have made buttons that
    // have no label yet.
    retranslate();
}

// Brings the optional controls in line with state_: each is made when its flag is on and it does
// not exist, and its pointer is cleared when the flag goes off. One that stays is the same object
// as before. The pointers have to be settled before the lists are put together, as those are
// filled from them.
void FloatingDock::rebuildGroups() {
    if (state_.canClear && !clear_) {
        clear_ = new DockButton(kDockDeleteIcon, QString(), [this] {
            if (actions_.onClear) actions_.onClear();
        }, left_);
        clear_->setObjectName(QStringLiteral("dock-clear"));
    } else if (!state_.canClear && clear_) {
        clear_ = nullptr;  // the group deletes it
    }
    if (state_.canCopy && !copy_) {
        copy_ = new DockButton(kDockCopyIcon, QString(), [this] {
            if (actions_.onCopy) actions_.onCopy();
        }, right_);
        copy_->setObjectName(QStringLiteral("dock-copy"));
    } else if (!state_.canCopy && copy_) {
        copy_ = nullptr;
    }
    if (state_.showSourceSelector && !selector_) {
        // Starts with empty callbacks; the real ones are set below, once the clock is in place.
        selector_ = new CaptureSourceSelector(state_.captureSource, state_.systemAudioAvailable, {}, left_);
        selector_->setClock(clock_);
        // A tap picks a file while the source is a file, else records.
        selector_->setCallbacks({[this](CaptureSource s) {
                                     // Choosing the file source goes straight to the file pick and
                                     // does not report a source change. Every other source is
                                     // reported, and captureSource changes only when the owner
                                     // sends it back through setState().
                                     if (s == CaptureSource::file) {
                                         if (actions_.onPickFile) actions_.onPickFile();
                                     } else if (actions_.onSourceChanged) {
                                         actions_.onSourceChanged(s);
                                     }
                                 },
                                 [this] {
                                     // Reads state_ at the moment of the tap, not when the
                                     // selector was made, so a source set later is respected
                                     // without new callbacks.
                                     if (state_.captureSource == CaptureSource::file) {
                                         if (actions_.onPickFile) actions_.onPickFile();
                                     } else if (actions_.onRecord) {
                                         actions_.onRecord();
                                     }
                                 },
                                 [this] {
                                     if (actions_.onMeeting) actions_.onMeeting();
                                 }});
    } else if (!state_.showSourceSelector && selector_) {
        selector_ = nullptr;
    }
    // The list order is the order passed to the group, and focusOrder() reads the group's items
    // back, so reordering here concerns the keyboard as well.
    QList<QWidget*> leftItems{settings_};
    if (clear_) leftItems << clear_;
    if (selector_) leftItems << selector_;
    left_->setItems(leftItems);
    QList<QWidget*> rightItems;
    if (copy_) rightItems << copy_;
    if (state_.hasHistory) rightItems << history_;
    right_->setItems(rightItems);
    history_->setVisible(state_.hasHistory);
}

void FloatingDock::retranslate() {
    settings_->setLabel(KitPainter::text(this, QStringLiteral("Settings"), QStringLiteral("Настройки")));
    history_->setLabel(KitPainter::text(this, QStringLiteral("History"), QStringLiteral("История")));
    // Clear and Copy exist only while there is something to act on, hence the checks.
    if (clear_) clear_->setLabel(KitPainter::text(this, QStringLiteral("Clear"), QStringLiteral("Очистить")));
    if (copy_) copy_->setLabel(KitPainter::text(this, QStringLiteral("Copy"), QStringLiteral("Копировать")));
    record_->setLabels(KitPainter::text(this, QStringLiteral("Start recording"), QStringLiteral("Начать запись")),
                       KitPainter::text(this, QStringLiteral("Stop recording"), QStringLiteral("Остановить запись")));
}

void FloatingDock::changeEvent(QEvent* event) {
    // Handles both events, as a widget's locale can change without a new translator being
    // installed, and the other way round.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// Moves the panel's own rectangle into the dock's coordinates. toAlignedRect() rounds outwards, so
// a left edge at 10.4 becomes 10 and a right edge at 99.6 becomes 100, and the pill is fully
// covered.
QRect FloatingDock::pillRect() const { return panel_->panelRect().toAlignedRect().translated(panel_->pos()); }

QList<QWidget*> FloatingDock::focusOrder() const {
    QList<QWidget*> out;
    // While recording the groups are folded and disabled, which leaves the record button as the
    // only stop.
    if (!state_.recording) out << left_->items();
    out << record_;
    if (!state_.recording) out << right_->items();
    return out;
}

}  // namespace varnel
