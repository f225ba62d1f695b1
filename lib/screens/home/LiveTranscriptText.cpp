/*
 * Shows a growing transcript in a scroll area and glides to its end after a change. setTexts()
 * stores the two parts, renders them through html() into one label and queues scrollToEnd(), which
 * records the start position and time; frame() then moves the bar and re-arms itself on the clock
 * until the time is up. A generation counter ties the steps together: newer text raises it, and
 * callbacks that carry an older number stop by themselves.
 */
#include "screens/home/LiveTranscriptText.h"

#include "screens/CubicCurve.h"
#include "screens/UiClock.h"

#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace varnel {

LiveTranscriptText::LiveTranscriptText(UiClock& clock, QWidget* parent) : QScrollArea(parent), clock_(clock) {
    setObjectName(QStringLiteral("live-transcript-text"));
    setFrameShape(QFrame::NoFrame);
    // The label follows the viewport's width, so the text wraps; with the horizontal bar off, an
    // overlong line could not be reached.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    label_ = new QLabel;
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::RichText);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setAutoFillBackground(false);
    label_->setStyleSheet(QStringLiteral("background: transparent;"));
    // The scroll area takes ownership of the label, which was made without a parent.
    setWidget(label_);
    setVisible(false);
}

// Both parts are escaped, so a tag or ampersand in them shows as text. The separating space is
// written only between two non-empty parts.
QString LiveTranscriptText::html(const QString& committed, const QString& tail) {
    QString out = QStringLiteral("<div style=\"font-size:18px; line-height:150%;\">");
    if (!committed.isEmpty()) out += QStringLiteral("<span style=\"color:#ffffff;\">") + committed.toHtmlEscaped() + QStringLiteral("</span>");
    if (!committed.isEmpty() && !tail.isEmpty()) out += u' ';
    if (!tail.isEmpty())
        out += QStringLiteral("<span style=\"color:rgba(255,255,255,38%); font-style:italic;\">") + tail.toHtmlEscaped() +
               QStringLiteral("</span>");
    return out + QStringLiteral("</div>");
}

void LiveTranscriptText::setTexts(const QString& committed, const QString& tail) {
    // Equal texts must not restart the scroll, or repeated updates would pull a reader back to the
    // end.
    if (committed == committed_ && tail == tail_) return;
    committed_ = committed;
    tail_ = tail;
    const bool empty = committed_.isEmpty() && tail_.isEmpty();
    setVisible(!empty);
    label_->setText(empty ? QString() : html(committed_, tail_));
    // sizeHint() depends on the texts, so the layout has to ask for it again.
    updateGeometry();
    if (!empty) {
        // After the frame: the new text is laid out by then.
        const quint64 generation = ++generation_;
        QPointer<LiveTranscriptText> self(this);
        QTimer::singleShot(0, this, [self, generation] {
            if (self && generation == self->generation_) self->scrollToEnd();
        });
    }
}

// Turns true when the queued scroll starts, not in setTexts() itself. A scroll cut short by newer
// text leaves it true until the newer one finishes.
bool LiveTranscriptText::isScrolling() const { return scrolling_; }

void LiveTranscriptText::scrollToEnd() {
    scrollFrom_ = verticalScrollBar()->value();
    scrollStartMs_ = clock_.nowMs();
    scrolling_ = true;
    frame(generation_);
}

// Elapsed time, not the number of frames, sets the position, so late frames do not lengthen the
// scroll. With steps of exactly 16 ms the tenth falls at 160 ms, is clamped to t = 1 and ends it.
void LiveTranscriptText::frame(quint64 generation) {
    if (generation != generation_) return;
    const double t = std::clamp(static_cast<double>(clock_.nowMs() - scrollStartMs_) / kScrollMs, 0.0, 1.0);
    QScrollBar* bar = verticalScrollBar();
    // Read anew in each frame, since the range can change during the scroll. From 100 towards a
    // maximum of 300, an eased value of 0.5 gives 200.
    const int target = bar->maximum();
    bar->setValue(static_cast<int>(std::lround(scrollFrom_ + (target - scrollFrom_) * CubicCurve::easeOut.transform(t))));
    if (t >= 1.0) {
        scrolling_ = false;
        return;
    }
    QPointer<LiveTranscriptText> self(this);
    clock_.after(16).then(this, [self, generation] {
        if (self) self->frame(generation);
    });
}

QSize LiveTranscriptText::sizeHint() const {
    if (committed_.isEmpty() && tail_.isEmpty()) return {0, 0};
    // A very narrow view would wrap the text to a great height, so the height is measured for at
    // least 200 px.
    const int w = std::max(width(), 200);
    return {label_->sizeHint().width(), label_->heightForWidth(w)};
}

// Zero with text too, so a layout may make the view shorter than its text and let it scroll.
QSize LiveTranscriptText::minimumSizeHint() const {
    if (committed_.isEmpty() && tail_.isEmpty()) return {0, 0};
    return {0, 0};
}

}  // namespace varnel
