/*
 * Shows the elapsed time centred in a row, with an optional tag before it. The constructor builds
 * the row once, and setState then changes the text, the tag's visibility and the gap between the
 * two.
 */
#include "screens/home/RecordingTimerRow.h"

#include "screens/kit/KitColors.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace varnel {

RecordingTimerRow::RecordingTimerRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("recording-timer-row"));
    // Clicks pass through the row to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    raw_ = new QLabel(QStringLiteral("RAW"), this);
    raw_->setObjectName(QStringLiteral("recording-raw-tag"));
    QFont rawFont = TextStyle::of(10, 700, kit::rgb(0xFF9800)).font();
    rawFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    raw_->setFont(rawFont);
    raw_->setStyleSheet(QStringLiteral("QLabel { color: #FF9800; background: rgba(255,152,0,20%); border: 1px solid rgba(255,152,0,50%);"
                                       " border-radius: 4px; padding: 2px 6px; }"));
    timer_ = new QLabel(this);
    timer_->setObjectName(QStringLiteral("recording-timer"));
    // DejaVu Sans, the screens' font, has tabular figures by default.
    QFont timerFont = TextStyle::of(14, 500, kit::danger()).font();
    timer_->setFont(timerFont);
    timer_->setStyleSheet(QStringLiteral("QLabel { color: #FF453A; background: transparent; }"));
    row->addStretch(1);
    row->addWidget(raw_);
    row->addSpacing(8);
    row->addWidget(timer_);
    row->addStretch(1);
    raw_->hide();
}

QString RecordingTimerRow::format(int seconds) {
    // A negative time shows as 00:00; 65 s gives 01:05.
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void RecordingTimerRow::setState(int elapsedSeconds, bool raw) {
    timer_->setText(format(elapsedSeconds));
    raw_->setVisible(raw);
    // Item 2 is the spacing after the stretch and the tag, so a widget inserted before it would
    // break this index. Left at 8 with the tag hidden, it would push the timer 4 px off centre.
    layout()->itemAt(2)->spacerItem()->changeSize(raw ? 8 : 0, 0);
    // A changed spacer is not noticed by the layout until it is invalidated.
    layout()->invalidate();
}

QString RecordingTimerRow::timerText() const { return timer_->text(); }
// isHidden() reports the tag's own state, so the answer holds even before the window is shown.
bool RecordingTimerRow::showsRaw() const { return !raw_->isHidden(); }

}  // namespace varnel
