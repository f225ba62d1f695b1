/*
 * Turns one stored playback status into the icon, the texts and the response to a press. The owner
 * pushes the status in through setStatus; a press only runs the onTap callback and does not set
 * the status itself. The icon therefore changes when the owner reports a new state, not because of
 * the press.
 */
#include "screens/history/RecordPlayButton.h"

#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QPainter>

namespace varnel {

namespace {
const QColor kIconGrey(0x9C, 0xA3, 0xAF);
}

RecordPlayButton::RecordPlayButton(int iconSize, std::function<void()> onTap, QWidget* parent)
    : KitControl(parent), iconSize_(iconSize), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("record-play-button"));
    setFixedSize(iconSize_ + 4, iconSize_ + 4);
    // The status starts as idle and setStatus ignores an equal value, so the first texts have to
    // be set here.
    refreshTexts();
}

void RecordPlayButton::setStatus(AudioPlaybackStatus status) {
    if (status == status_) return;
    status_ = status;
    setInteractive(status_ != AudioPlaybackStatus::unavailable);
    refreshTexts();
    update();
}

void RecordPlayButton::refreshTexts() {
    if (status_ == AudioPlaybackStatus::unavailable) {
        setToolTip(KitPainter::text(this, QStringLiteral("Original file unavailable — it was moved or deleted"),
                                    QStringLiteral("Оригинал файла недоступен — перемещён или удалён")));
        setAccessibleName(toolTip());
        return;
    }
    // Clears the tooltip left from the unavailable state. The accessible name tells what a press
    // will do: Pause while playing, Play in every other state that gets here.
    setToolTip(QString());
    setAccessibleName(status_ == AudioPlaybackStatus::playing ? KitPainter::text(this, QStringLiteral("Pause"), QStringLiteral("Пауза"))
                                                              : KitPainter::text(this, QStringLiteral("Play"), QStringLiteral("Воспроизвести")));
}

void RecordPlayButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange) refreshTexts();
    KitControl::changeEvent(event);
}

void RecordPlayButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    if (status_ == AudioPlaybackStatus::unavailable) {
        QColor grey = kIconGrey;
        grey.setAlphaF(0.4);
        MaterialIcons::paint(painter, area, MaterialIcons::error, iconSize_, grey);
        return;
    }
    const char32_t icon = status_ == AudioPlaybackStatus::playing ? MaterialIcons::pause : MaterialIcons::playArrow;
    MaterialIcons::paint(painter, area, icon, iconSize_, kIconGrey);
    // The unavailable branch returns earlier, so it gets no focus ring.
    paintFocusRing(painter, area.adjusted(1, 1, -1, -1), area.height() / 2);
}

void RecordPlayButton::activate() {
    if (status_ == AudioPlaybackStatus::unavailable) return;
    KitControl::activate();
    if (onTap_) onTap_();
}

}  // namespace varnel
