/*
 * Draws a round button whose look is computed from clock stamps rather than stored frame by frame.
 * Three timelines run side by side: the change of colours and size between from_ and to_, the
 * cross-fade from previousContent_ to content_, and the repeating pulse. State, hover and press
 * changes end in retarget, which starts a new blend if the target look differs, and followFrames
 * keeps a timer running while something moves. paintEvent then reads the clock and draws whatever
 * the stamps give for that moment.
 */
#include "screens/home/RecordButton.h"

#include "screens/CubicCurve.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/MaterialIcons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <cmath>

namespace varnel {

namespace {

// Linear time is clamped to 0..1 before the curve is applied: 50 ms into a 200 ms change it is
// 0.25. The stamps' initial value of -1000000 therefore counts as long finished.
double recordButtonEased(qint64 now, qint64 start, int lengthMs) {
    const double t = std::clamp(static_cast<double>(now - start) / lengthMs, 0.0, 1.0);
    return CubicCurve::emphasizedEaseOut.transform(t);
}

}  // namespace

RecordButton::RecordButton(bool recording, bool enabled, std::function<void()> onTap, bool busy, UiClock& clock,
                           QWidget* parent)
    : KitControl(parent), recording_(recording), enabled_(enabled), busy_(busy), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("record-button"));
    setClock(clock);
    setFixedSize(kSide, kSide);
    setHoverAnimation(kChangeMs, CubicCurve::emphasizedEaseOut);
    frames_ = new QTimer(this);
    frames_->setInterval(16);
    connect(frames_, &QTimer::timeout, this, &RecordButton::followFrames);
    connect(this, &KitControl::hoveredChanged, this, &RecordButton::retarget);
    content_ = previousContent_ = content();
    // Both ends are the same look, so the first drawing does not animate. targetLook reads the
    // state flags and must come after they are set.
    from_ = to_ = targetLook();
    if (recording_) pulseStartMs_ = clock.nowMs();
    setInteractive(enabled_ && !busy_);
    setLabels(QStringLiteral("Start recording"), QStringLiteral("Stop recording"));
    followFrames();
}

void RecordButton::setLabels(const QString& start, const QString& stop) {
    startLabel_ = start;
    stopLabel_ = stop;
    // The accessible name says what a tap would do, so it is chosen again here and in setState.
    setAccessibleName(recording_ ? stopLabel_ : startLabel_);
}

// Busy wins over recording: a button that is both shows the spinner, while its fill and ring still
// follow recording_.
RecordButton::Content RecordButton::content() const {
    if (busy_) return Content::spinner;
    return recording_ ? Content::stop : Content::microphone;
}

void RecordButton::setState(bool recording, bool enabled, bool busy) {
    if (recording == recording_ && enabled == enabled_ && busy == busy_) return;
    // Both edges are worked out before the fields are overwritten. A call that changes just
    // enabled or busy during a recording thus leaves the pulse running from its old start.
    const bool started = recording && !recording_;
    const bool ended = !recording && recording_;
    recording_ = recording;
    enabled_ = enabled;
    busy_ = busy;
    if (started) pulseStartMs_ = clock().nowMs();
    if (ended) pulseStartMs_.reset();
    const Content next = content();
    if (next != content_) {
        previousContent_ = content_;
        content_ = next;
        // Stamped only when the content really changes; otherwise switching enabled alone would
        // replay the cross-fade.
        contentStartMs_ = clock().nowMs();
    }
    setInteractive(enabled_ && !busy_);
    setAccessibleName(recording_ ? stopLabel_ : startLabel_);
    // Last, because targetLook reads the fields set above. It also reaches followFrames when the
    // look is unchanged, which is how a change of busy alone gets its frames.
    retarget();
}

double RecordButton::pulseValue() const {
    if (!pulseStartMs_) return 0;
    const qint64 elapsed = std::max<qint64>(0, clock().nowMs() - *pulseStartMs_);
    // The remainder makes the pulse repeat: 3750 ms after the start it is 750 of 1500, so 0.5. The
    // lower bound of 0 covers a clock that reads earlier than the stamp.
    return static_cast<double>(elapsed % kPulseMs) / kPulseMs;
}

RecordButton::Look RecordButton::targetLook() const {
    Look l;
    if (!enabled_) l.fill = kit::withAlpha(kit::secondaryText(), 0.30);
    else if (!recording_) l.fill = kit::white(1.0);
    else l.fill = kit::danger();
    if (enabled_) {
        if (recording_) {
            l.ring = kit::withAlpha(kit::danger(), 0.20);
            l.ringWidth = 8;
        } else if (isHovered()) {
            l.ring = kit::white(0.15);
            l.ringWidth = 8;
        } else {
            l.ring = kit::white(0.10);
            l.ringWidth = 4;
        }
    } else {
        l.ring = kit::white(0.0);
        l.ringWidth = 0;
    }
    // A press wins over hovering, and a hovered button does not grow while recording.
    if (isPressed()) l.scale = 0.95;
    else if (isHovered() && !recording_) l.scale = 1.05;
    else l.scale = 1.0;
    return l;
}

RecordButton::Look RecordButton::shownLook() const {
    // Blends fill, ring, width and scale by one shared t, so they arrive together. Halfway from
    // scale 1.0 to 1.05 gives 1.025.
    const double t = recordButtonEased(clock().nowMs(), changeStartMs_, kChangeMs);
    Look l;
    l.fill = kit::mix(from_.fill, to_.fill, t);
    l.ring = kit::mix(from_.ring, to_.ring, t);
    l.ringWidth = from_.ringWidth + (to_.ringWidth - from_.ringWidth) * t;
    l.scale = from_.scale + (to_.scale - from_.scale) * t;
    return l;
}

QColor RecordButton::targetFill() const { return targetLook().fill; }
QColor RecordButton::targetRing() const { return targetLook().ring; }
double RecordButton::targetRingWidth() const { return targetLook().ringWidth; }
double RecordButton::targetScale() const { return targetLook().scale; }
QColor RecordButton::shownFill() const { return shownLook().fill; }
double RecordButton::shownScale() const { return shownLook().scale; }

void RecordButton::retarget() {
    const Look next = targetLook();
    // An unchanged target must not restart the blend, or repeated calls would keep pushing its end
    // away.
    if (next.fill == to_.fill && next.ring == to_.ring && next.ringWidth == to_.ringWidth && next.scale == to_.scale) {
        followFrames();
        return;
    }
    // The new blend starts from what is on screen now, so a change in mid-animation does not jump.
    // shownLook uses from_, to_ and changeStartMs_, so it has to run before they are replaced.
    from_ = shownLook();
    to_ = next;
    changeStartMs_ = clock().nowMs();
    followFrames();
}

void RecordButton::followFrames() {
    const qint64 now = clock().nowMs();
    const bool moving = pulseStartMs_ || busy_ || now - changeStartMs_ < kChangeMs || now - contentStartMs_ < kContentMs;
    if (moving && clock().isRealTime() && isVisible()) {
        if (!frames_->isActive()) frames_->start();
    } else if (!moving) {
        // By now the blends have reached their ends, and the update() below draws that resting
        // state once more.
        frames_->stop();
    }
    update();
}

void RecordButton::activate() {
    KitControl::activate();
    if (onTap_) onTap_();
}

void RecordButton::mousePressEvent(QMouseEvent* event) {
    // The base handles the event first, since retarget looks at isPressed().
    KitControl::mousePressEvent(event);
    retarget();
}

void RecordButton::mouseReleaseEvent(QMouseEvent* event) {
    KitControl::mouseReleaseEvent(event);
    retarget();
}

void RecordButton::paintContent(QPainter& p, Content content, const QRectF& disc, double opacity, double scale) const {
    if (opacity <= 0) return;
    p.save();
    p.setOpacity(p.opacity() * opacity);
    p.translate(disc.center());
    p.scale(scale, scale);
    p.translate(-disc.center());
    // The ink follows recording_ and not the content drawn, so outgoing and incoming symbols share
    // one colour during a cross-fade.
    const QColor ink = recording_ ? kit::white(1.0) : QColor(Qt::black);
    switch (content) {
    case Content::spinner: {
        const QRectF r(disc.center() - QPointF(11, 11), QSizeF(22, 22));
        QPen pen(ink, 2.5);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // One turn a second: at 250 ms the angle is 90. drawArc counts in sixteenths of a degree
        // and counter-clockwise, so the minus sign turns the arc clockwise.
        const int start = static_cast<int>((clock().nowMs() % 1000) * 360 / 1000);
        p.drawArc(r.adjusted(1.25, 1.25, -1.25, -1.25), -start * 16, 270 * 16);
        break;
    }
    case Content::microphone:
        MaterialIcons::paint(p, disc, MaterialIcons::mic, 22, ink);
        break;
    case Content::stop: {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(disc.center() - QPointF(9, 9), QSizeF(18, 18)), 4, 4);
        break;
    }
    }
    p.restore();
}

void RecordButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const Look look = shownLook();

    if (pulseStartMs_) {
        // At t = 0.5 the radius is 28 × 1.3 = 36.4 with 17.5 % opacity; the limit of 38 is met at
        // about t = 0.6.
        const double t = pulseValue();
        // Held at the widget's edge for its faint last part.
        const double r = std::min(kDisc / 2.0 * (1 + 0.6 * t), kSide / 2.0);
        p.setPen(Qt::NoPen);
        p.setBrush(kit::withAlpha(kit::danger(), (1 - t) * 0.35));
        p.drawEllipse(centre, r, r);
    }

    // The pulse above and the focus ring below stay outside this scaling. With a ring of 8 the
    // outer radius is 36, and at 105 % it is 37.8, still inside the widget's half side of 38.
    p.save();
    p.translate(centre);
    p.scale(look.scale, look.scale);
    p.translate(-centre);
    const QRectF disc(centre - QPointF(kDisc / 2.0, kDisc / 2.0), QSizeF(kDisc, kDisc));
    if (look.ringWidth > 0 && look.ring.alpha() > 0) {
        // A solid ring: the spread of a shadow with no blur, outside the disc.
        const double outer = kDisc / 2.0 + look.ringWidth;
        p.setPen(Qt::NoPen);
        p.setBrush(look.ring);
        // The path's default odd-even fill leaves the inner circle empty, so the ring does not
        // show through a translucent disc.
        QPainterPath ring;
        ring.addEllipse(centre, outer, outer);
        ring.addEllipse(centre, kDisc / 2.0, kDisc / 2.0);
        p.drawPath(ring);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(look.fill);
    p.drawEllipse(disc);

    const double c = recordButtonEased(clock().nowMs(), contentStartMs_, kContentMs);
    // At c = 0.4 the old content has opacity 0.6 and scale 0.8, the new one 0.4 and 0.7. At 1 the
    // old one is no longer drawn.
    if (c < 1.0) paintContent(p, previousContent_, disc, 1.0 - c, 1.0 - 0.5 * c);
    paintContent(p, content_, disc, c, 0.5 + 0.5 * c);
    p.restore();
    paintFocusRing(p, QRectF(centre - QPointF(32, 32), QSizeF(64, 64)), 32);
}

}  // namespace varnel
