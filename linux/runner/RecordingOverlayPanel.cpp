/*
 * Drives the recording pill, a frameless window that stays on top and takes no focus. Methods
 * write the look into state_ and call update(); paintEvent hands that state to the painter, and
 * hitTest reads the same frames for the mouse. Size changes go through animatePanelSize to
 * finishPanelSize, which lays out the recording or the processing row by isProcessing, so that
 * flag has to be set before a resize ends. showOverlay clears the earlier look before the window
 * appears; hideOverlay fades it, and orderOut then hides it and stops the animations.
 */
#include "RecordingOverlayPanel.h"

#include "OverlayPulseAnimation.h"
#include "OverlayX11Window.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QRegion>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

namespace varnel {

namespace {

constexpr qreal kBarWidth = 2.5;
constexpr qreal kBarStep = 4.5;
constexpr qreal kBarsSpan = 43;  // nine steps of 4.5 and one bar of 2.5
constexpr qreal kScreenMargin = 20;
constexpr qreal kBottomOffset = 42;
// Goes into the log lines and nothing else; the window flags are what keeps the panel on top.
constexpr int kLevelFloating = 3;

void overlayLog(const QString& line) { qInfo().noquote() << line; }

QString rectText(const QRectF& r) {
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(QString::number(r.x()), QString::number(r.y()), QString::number(r.width()),
             QString::number(r.height()));
}

QEasingCurve easeInEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// t 0 gives a and t 1 gives b; a height going from 42 to 86 is 64 at t 0.5.
QRectF lerp(const QRectF& a, const QRectF& b, qreal t) {
    return QRectF(a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
                  a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}

QColor white(qreal alpha) {
    QColor c(255, 255, 255);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// Counts characters as the user sees them: a letter with a combining accent is one. The finder
// answers -1 past the end, so an empty text gives 0.
qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

}  // namespace

// ---- creation --------------------------------------------------------------

RecordingOverlayPanel::RecordingOverlayPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
    // With no screen the panel is placed as on a 1440 by 900 area, where its bottom edge comes to
    // 900 - 42 = 858.
    const QRectF visible = availableArea().value_or(QRectF(0, 0, 1440, 900));
    const QRectF content(visible.center().x() - kWidth / 2, visible.bottom() - kBottomOffset - kHeight, kWidth,
                         kHeight);
    setWindowFrame(content);
    overlayLog(QString::asprintf("[RecordingOverlayPanel] init: contentRect=%.0fx%.0f at (%.0f, %.0f), screen=%.0fx%.0f",
                                 content.width(), content.height(), content.x(), content.y(), visible.width(),
                                 visible.height()));

    // Shown without being activated, so the keyboard stays with the program the user is in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Varnel"));
    overlayLog(QString::asprintf("[RecordingOverlayPanel] setupPanel: level=%d, hasShadow=%d", kLevelFloating, 1));

    const QEasingCurve curve = easeInEaseOut();
    resize_ = new QVariantAnimation(this);
    resize_->setDuration(kResizeMs);
    resize_->setEasingCurve(curve);
    resize_->setStartValue(0.0);
    resize_->setEndValue(1.0);
    // One run from 0 to 1 moves the window and the container drawn in it, so they stay in step;
    // animatePanelSize sets both ends before it starts the run.
    connect(resize_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const qreal t = v.toReal();
        setWindowFrame(lerp(resizeFromWindow_, resizeToWindow_, t));
        state_.container.frame =
            lerp(resizeFromContainer_, QRectF(0, 0, resizeToWindow_.width(), resizeToWindow_.height()), t);
        update();
    });
    // stop() before the end does not emit finished, so a resize that was cut off does not lay out
    // for its old target.
    connect(resize_, &QVariantAnimation::finished, this, [this] { finishPanelSize(resizeToWindow_); });

    labelMove_ = new QVariantAnimation(this);
    labelMove_->setDuration(kResizeMs);
    labelMove_->setEasingCurve(curve);
    labelMove_->setStartValue(0.0);
    labelMove_->setEndValue(1.0);
    connect(labelMove_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        state_.transcriptLabel.frame = lerp(labelFrom_, labelTo_, v.toReal());
        update();
    });

    fade_ = new QVariantAnimation(this);
    fade_->setDuration(kFadeMs);
    fade_->setEndValue(0.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        state_.windowOpacity = v.toReal();
        setWindowOpacity(state_.windowOpacity);
    });
    connect(fade_, &QVariantAnimation::finished, this, [this] {
        hideFallback_->stop();
        orderOut();
        overlayLog(QStringLiteral("[RecordingOverlayPanel] hideOverlay: orderOut завершён"));
    });

    // The fallback runs on the animation clock too, so the fade and its
    // fallback can never pass each other.
    hideFallback_ = new QPauseAnimation(kHideFallbackMs, this);
    connect(hideFallback_, &QPauseAnimation::finished, this, [this] {
        if (!state_.orderedIn) return;
        orderOut();
        overlayLog(QStringLiteral("[RecordingOverlayPanel] hideOverlay: fallback orderOut"));
    });

    for (int i = 0; i < OverlayPanelState::kBarCount; ++i) {
        barPulses_[i] = new OverlayPulseAnimation(
            0.3, 1.0, kPulseMs,
            [this, i](qreal v) {
                state_.bars[i].opacity = v;
                update();
            },
            this);
        // Each bar starts 50 after the one to its left, the tenth at 450, so the pulse runs along
        // the row as a wave.
        barPulses_[i]->setDelay(50 * i);
    }
    // Begins at 0.3, the alpha that the processing border is given when the pulse starts, so the
    // colour does not jump.
    borderPulse_ = new OverlayPulseAnimation(
        0.3, 0.08, kPulseMs,
        [this](qreal alpha) {
            state_.container.borderColor = OverlayColors::accentBlue(alpha);
            update();
        },
        this);

    buildUI();
}

RecordingOverlayPanel::~RecordingOverlayPanel() = default;

// Gives the elements their first frames and colours. y counts up from the bottom edge, so the
// control row keeps its numbers while the panel grows at the top.
void RecordingOverlayPanel::buildUI() {
    const QRectF bounds(0, 0, width(), height());
    overlayLog(QStringLiteral("[RecordingOverlayPanel] buildUI: contentView.bounds=") + rectText(bounds));
    OverlayPanelState& s = state_;

    s.container.frame = bounds;
    s.container.cornerRadius = 21;
    s.container.color = OverlayColors::bgColor();
    s.container.borderColor = OverlayColors::borderColor();
    s.container.borderWidth = 1;
    s.container.shadowColor = Qt::black;
    s.container.shadowRadius = 24;
    s.container.shadowOpacity = 0.5;
    s.container.shadowOffset = QPointF(0, -12);

    s.hairline.frame = QRectF(16, 41, bounds.width() - 32, 0.5);
    s.hairline.color = OverlayColors::insetHighlight();

    s.transcriptClip.frame = QRectF(18, 50, 224, 22);
    s.transcriptLabel.frame = QRectF(0, 0, 224, 22);
    s.transcriptLabel.color = OverlayColors::textMain();
    s.transcriptLabel.visible = false;

    s.cancelButton.frame = QRectF(6, 7, 28, 28);
    s.cancelButton.text = QString(QChar(0x00D7));
    s.cancelButton.color = OverlayColors::textSecondary();

    s.targetIcon.frame = QRectF(40, 11, 20, 20);
    s.targetIcon.cornerRadius = 4;
    s.targetIcon.toolTip = QStringLiteral("Активное приложение для вставки");
    s.targetIcon.visible = false;

    s.modeIcon.frame = QRectF(0, 13, 16, 16);
    s.modeIcon.toolTip = QStringLiteral("Активный режим форматирования");
    s.modeIcon.visible = false;

    for (int i = 0; i < OverlayPanelState::kBarCount; ++i) {
        OverlayBar& bar = s.bars[i];
        // Height 3 at y 19.5 puts the middle of a bar at 21. The x holds until a layout pass
        // places the row.
        bar.frame = QRectF(93.5 + kBarStep * i, 19.5, kBarWidth, 3);
        bar.color = white(0.15);
        bar.cornerRadius = 1.25;
    }

    s.timerLabel.frame = QRectF(184, 14, 36, 14);
    s.timerLabel.text = QStringLiteral("00:00");
    s.timerLabel.color = OverlayColors::textSecondary();

    s.stopButton.frame = QRectF(225, 7, 28, 28);
    s.stopButton.cornerRadius = 14;
    s.stopButton.color = OverlayColors::accentRed();
    s.stopButton.glowColor = OverlayColors::accentRed();
    s.stopButton.glowRadius = 8;
    s.stopButton.glowOpacity = 0.22;
    // 9.5 + 9 + 9.5 = 28, so the dot sits in the middle of the button.
    s.stopButton.dot.frame = QRectF(9.5, 9.5, 9, 9);
    s.stopButton.dot.cornerRadius = 2;
    s.stopButton.dot.color = Qt::white;

    // hairline, preview area, cancel, two icons, ten bars, timer, stop
    const int subviews = 6 + OverlayPanelState::kBarCount + 1;
    overlayLog(QString::asprintf("[RecordingOverlayPanel] buildUI: OK, subviews=%d", subviews));
}

// ---- geometry --------------------------------------------------------------

std::optional<QRectF> RecordingOverlayPanel::availableArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.isEmpty()) return std::nullopt;
        screen = screens.first();
    }
    const QRect r = screen->availableGeometry();
    // A QRectF from 0 with height 900 has its bottom() at 900, where a QRect says 899; the placing
    // relies on the former.
    return QRectF(r.x(), r.y(), r.width(), r.height());
}

void RecordingOverlayPanel::setWindowFrame(const QRectF& frame) {
    // Edges are rounded, not the size, so the bottom edge stays put while
    // the panel grows at the top.
    const int left = qRound(frame.x());
    const int top = qRound(frame.y());
    // y 800.3 with height 57.7 gives top 800 and bottom 858, so height 58; rounding 815.6 and 42.4
    // the same way gives 816 and again 858.
    setGeometry(QRect(left, top, qRound(frame.x() + frame.width()) - left, qRound(frame.y() + frame.height()) - top));
}

void RecordingOverlayPanel::repositionToBottomCenter() {
    const auto visible = availableArea();
    if (!visible) return;
    const QPointF origin(visible->center().x() - width() / 2.0, visible->bottom() - kBottomOffset - height());
    move(qRound(origin.x()), qRound(origin.y()));
    overlayLog(QString::asprintf("[RecordingOverlayPanel] repositionToBottomCenter: (%.0f, %.0f)", origin.x(),
                                 origin.y()));
}

void RecordingOverlayPanel::animatePanelSize(qreal requestedWidth, qreal h, bool animated) {
    const QRectF current(geometry());
    const QRectF bounds = availableArea().value_or(current);
    // The 80 leaves 40 on both sides: 1440 allows up to 1360. kWidth stays allowed, however narrow
    // the area is.
    const qreal w = std::min(requestedWidth, std::max(bounds.width() - 80, kWidth));

    // The panel keeps its own centre, so one the user has dragged grows where it is. The
    // right-hand limit is applied last and wins when the area is too narrow for both.
    qreal x = current.center().x() - w / 2;
    x = std::max(x, bounds.left() + kScreenMargin);
    x = std::min(x, bounds.left() + bounds.width() - w - kScreenMargin);

    // The bottom edge stays where it is, kept 20 inside the area; on an area
    // too short for the panel the bottom rule wins over the top one.
    qreal lift = bounds.top() + bounds.height() - (current.top() + current.height());
    lift = std::max(lift, kScreenMargin);
    lift = std::min(lift, std::max(kScreenMargin, bounds.height() - h - kScreenMargin));
    const QRectF target(x, bounds.top() + bounds.height() - lift - h, w, h);

    // A running resize is dropped and the new one begins from the frame it had reached, so the
    // panel does not jump.
    resize_->stop();
    if (!animated) {
        finishPanelSize(target);
        return;
    }
    resizeFromWindow_ = current;
    resizeToWindow_ = target;
    resizeFromContainer_ = state_.container.frame;
    resize_->start();
}

void RecordingOverlayPanel::finishPanelSize(const QRectF& frame) {
    setWindowFrame(frame);
    state_.container.frame = QRectF(0, 0, width(), height());
    // Half the height up to 21: a height of 30 gives 15, while 42 and 86 both give 21.
    state_.container.cornerRadius = std::min(frame.height() / 2, 21.0);
    // Chosen now, not when the resize began: a switch to the processing
    // look during the animation gets the processing row.
    if (state_.isProcessing) {
        layoutProcessingControls(frame.width());
    } else {
        layoutControls(frame.width());
    }
    updateWindowMask();
    update();
}

// The mask cuts the round corners out of the window where no compositor can blend them;
// showOverlay decides that through useMask_.
void RecordingOverlayPanel::updateWindowMask() {
    if (!useMask_) {
        if (!mask().isEmpty()) clearMask();
        maskedFor_ = QRect();
        return;
    }
    // The radius travels in the y of the key; resizes come often, and the region is rebuilt only
    // when size or radius has changed.
    const QRect key(0, qRound(state_.container.cornerRadius), width(), height());
    if (key == maskedFor_) return;
    maskedFor_ = key;
    QPainterPath path;
    const qreal r = std::min(state_.container.cornerRadius, std::min(width(), height()) / 2.0);
    path.addRoundedRect(QRectF(rect()), r, r);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// ---- layout passes ---------------------------------------------------------

void RecordingOverlayPanel::stopBarPulses() {
    for (OverlayPulseAnimation* pulse : barPulses_) pulse->stop();
}

// Places the row from both ends: cancel and target icon at the left, stop, timer and mode icon
// from the right, the bars centred in what is left. For w 260 without icons: stopX 225, timerX
// 184, limit 176, and the bars start at 48 + (128 - 43) / 2 = 90.5. With both icons left is 70 and
// limit 154, which gives 90.5 again.
void RecordingOverlayPanel::layoutControls(qreal w) {
    OverlayPanelState& s = state_;
    const qreal left = s.targetIcon.image.isNull() ? 48 : 70;
    const qreal stopX = w - 28 - 7;
    const qreal timerX = stopX - 41;
    const qreal modeWidth = s.modeIcon.image.isNull() ? 0 : 22;
    // Keeps at least 32 for the bars. As they need 43, the max below starts them at left when
    // space is short, instead of further left.
    const qreal limit = std::max(timerX - 8 - modeWidth, left + 32);

    s.cancelButton.frame = QRectF(6, 7, 28, 28);
    s.targetIcon.frame = QRectF(40, 11, 20, 20);
    if (!s.modeIcon.image.isNull()) {
        s.modeIcon.frame = QRectF(limit + 6, 13, 16, 16);
        s.modeIcon.visible = true;
    } else {
        s.modeIcon.visible = false;
    }
    s.timerLabel.frame = QRectF(timerX, 14, 36, 14);
    s.stopButton.frame = QRectF(stopX, 7, 28, 28);

    const qreal start = left + std::max(0.0, (limit - left - kBarsSpan) / 2);
    // Stopped first, since a running pulse would write over the opacity set below.
    stopBarPulses();
    for (int i = 0; i < OverlayPanelState::kBarCount; ++i) {
        OverlayBar& bar = s.bars[i];
        bar.visible = true;
        bar.animation.clear();
        bar.opacity = 1;
        // Only x and width are set: y and height show the level, and a layout in the middle of a
        // recording must not flatten the bars.
        bar.frame = QRectF(start + kBarStep * i, bar.frame.y(), kBarWidth, bar.frame.height());
    }
    update();
}

void RecordingOverlayPanel::layoutProcessingControls(qreal w) {
    OverlayPanelState& s = state_;
    // The cancel stays: a decode that takes long (or hangs) is the user's to
    // give up, with the audio kept.
    s.cancelButton.frame = QRectF(6, 7, 28, 28);
    s.cancelButton.visible = true;
    s.targetIcon.visible = false;
    s.modeIcon.visible = false;
    s.stopButton.visible = false;
    s.timerLabel.visible = false;
    const qreal start = std::max(0.0, (w - kBarsSpan) / 2);
    for (int i = 0; i < OverlayPanelState::kBarCount; ++i) {
        OverlayBar& bar = s.bars[i];
        bar.visible = true;
        const qreal h = bar.frame.height() == 0 ? 3 : bar.frame.height();
        bar.frame = QRectF(start + kBarStep * i, bar.frame.y(), kBarWidth, h);
    }
    overlayLog(QString::asprintf("[FIX:overlay-panel] processing layout applied width=%.0f", w));
    update();
}

// ---- show, hide, processing ------------------------------------------------

void RecordingOverlayPanel::showOverlay(const QString& mode, const std::optional<OverlayTargetApplication>& target) {
    overlayLog(QStringLiteral("[RecordingOverlayPanel] showOverlay: mode=") + mode);
    // Goes first: the resize in hideTranscriptPreview ends in the layout that isProcessing
    // selects.
    resetFromProcessing();
    // Without animation, so the panel already has its small size when repositionToBottomCenter
    // reads it.
    hideTranscriptPreview(false);
    updateTargetApplication(target);
    state_.timerLabel.text = QStringLiteral("00:00");
    resetWaveform();
    repositionToBottomCenter();

    // A hide still fading out must not take away the panel shown now.
    fade_->stop();
    hideFallback_->stop();
    state_.windowOpacity = 1;
    setWindowOpacity(1);

    if (!isVisible()) {
        OverlayX11Window::prepareForShow(this);
        // Looked up again whenever the panel is shown from hidden, because a compositor may have
        // started or quit since.
        useMask_ = OverlayX11Window::isActive() && !OverlayX11Window::compositingManagerRunning();
        updateWindowMask();
    }
    show();
    raise();
    // Read by the hide fallback and by setDecodesBehind, so it is set with show() and cleared with
    // hide().
    state_.orderedIn = true;
    update();

    overlayLog(QString::asprintf(
                   "[RecordingOverlayPanel] ПОСЛЕ orderFront: isVisible=%d, alpha=%.1f, level=%d, frame=", isVisible() ? 1 : 0,
                   state_.windowOpacity, kLevelFloating) +
               rectText(QRectF(geometry())) +
               QString::asprintf(", onScreen=%d", isVisible() && !isMinimized() ? 1 : 0));
    logWindows();
}

void RecordingOverlayPanel::logWindows() {
    // Lists the program's top-level widgets, hidden ones too, each with 3 or 0 as its level after
    // the stay-on-top flag.
    int index = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const int level = (w->windowFlags() & Qt::WindowStaysOnTopHint) ? kLevelFloating : 0;
        overlayLog(QString::asprintf("[RecordingOverlayPanel] window[%d]: ", index++) +
                   QString::fromLatin1(w->metaObject()->className()) +
                   QString::asprintf(" visible=%d level=%d frame=", w->isVisible() ? 1 : 0, level) +
                   rectText(QRectF(w->geometry())));
    }
}

void RecordingOverlayPanel::hideOverlay() {
    overlayLog(QStringLiteral("[RecordingOverlayPanel] hideOverlay"));
    // Both clocks start over on a repeated call. Whichever ends first hides the panel, and
    // orderOut stops the other.
    hideFallback_->stop();
    hideFallback_->start();
    fade_->stop();
    // From the present opacity, so a hide during a fade does not flash the panel back to full.
    fade_->setStartValue(state_.windowOpacity);
    fade_->start();
}

void RecordingOverlayPanel::orderOut() {
    hide();
    state_.orderedIn = false;
    // Nothing moves on a hidden pill: a pulse left running would wake the
    // main thread at the animation rate while the program idles. The look
    // stays as it was until the next show sets it.
    stopBarPulses();
    borderPulse_->stop();
    resize_->stop();
    labelMove_->stop();
    fade_->stop();
    hideFallback_->stop();
}

void RecordingOverlayPanel::showProcessingState() {
    overlayLog(QStringLiteral("[RecordingOverlayPanel] showProcessingState"));
    // Set before anything else: from here updateWaveform and updateTranscript return at once, and
    // the collapse below ends in the processing row.
    state_.isProcessing = true;
    state_.decodesBehind = false;
    hideTranscriptPreview(true);
    // Placed at once, not just when the collapse ends, so the recording row does not show during
    // the animation.
    layoutProcessingControls(kWidth);
    for (int i = 0; i < OverlayPanelState::kBarCount; ++i) {
        OverlayBar& bar = state_.bars[i];
        bar.color = OverlayColors::accentBlue(0.5);
        bar.glowOpacity = 0;
        bar.frame = QRectF(bar.frame.x(), 19, kBarWidth, 4);
        bar.animation = QStringLiteral("processingPulse");
        barPulses_[i]->stop();
        barPulses_[i]->start();
    }
    overlayLog(QStringLiteral("[FIX:overlay-panel] processing controls pinned during transcript collapse"));
    state_.container.borderColor = OverlayColors::accentBlue(0.3);
    state_.container.borderWidth = 1.5;
    state_.container.animation = QStringLiteral("processingBorder");
    borderPulse_->stop();
    borderPulse_->start();
    update();
}

void RecordingOverlayPanel::setDecodesBehind(bool behind) {
    // The processing look uses the same border and pulse, so it must not be changed from here; a
    // repeated value would only restart the pulse.
    if (state_.isProcessing || !state_.orderedIn || state_.decodesBehind == behind) return;
    overlayLog(QStringLiteral("[RecordingOverlayPanel] decodes behind: ") + (behind ? QStringLiteral("yes") : QStringLiteral("no")));
    state_.decodesBehind = behind;
    // Stopped before the plain border is set, because the pulse writes borderColor on its own.
    borderPulse_->stop();
    if (behind) {
        state_.container.borderColor = OverlayColors::accentBlue(0.3);
        state_.container.borderWidth = 1.5;
        state_.container.animation = QStringLiteral("processingBorder");
        borderPulse_->start();
    } else {
        state_.container.animation.clear();
        state_.container.borderColor = OverlayColors::borderColor();
        state_.container.borderWidth = 1;
    }
    update();
}

void RecordingOverlayPanel::resetFromProcessing() {
    OverlayPanelState& s = state_;
    s.isProcessing = false;
    s.decodesBehind = false;
    s.cancelButton.visible = true;
    s.targetIcon.visible = !s.targetIcon.image.isNull();
    s.stopButton.visible = true;
    s.timerLabel.visible = true;
    // Also ends the bar pulses and shows the mode icon again if there is one; the bars' colour and
    // height wait for resetWaveform.
    layoutControls(width());
    borderPulse_->stop();
    s.container.animation.clear();
    s.container.borderColor = OverlayColors::borderColor();
    s.container.borderWidth = 1;
    update();
}

// ---- content ---------------------------------------------------------------

void RecordingOverlayPanel::updateWaveform(const QList<double>& levels) {
    if (state_.isProcessing) return;
    for (int i = 0; i < OverlayPanelState::kBarCount; ++i) {
        // A short list leaves the remaining bars at 0; values beyond the last bar are not used.
        double level = i < levels.size() ? levels[i] : 0.0;
        // NaN, infinity and negative values count as silence, so infinity does not become a full
        // bar.
        if (!std::isfinite(level) || !(level > 0)) level = 0;
        if (level > 1) level = 1;
        OverlayBar& bar = state_.bars[i];
        // Level 0.5 gives a height of 10.5, an alpha of 0.575 and a glow of 0.05; level 1 gives
        // 18, 1 and 0.3. The glow begins above 0.4.
        const qreal h = 3 + 15 * level;
        bar.frame = QRectF(bar.frame.x(), (kHeight - h) / 2, bar.frame.width(), h);
        bar.color.setRgbF(1, 1, 1, static_cast<float>(0.15 + 0.85 * level));
        bar.glowOpacity = level > 0.4 ? (level - 0.4) * 0.5 : 0;
    }
    update();
}

void RecordingOverlayPanel::resetWaveform() {
    // The same look as level 0 in updateWaveform.
    for (OverlayBar& bar : state_.bars) {
        bar.frame = QRectF(bar.frame.x(), 19.5, bar.frame.width(), 3);
        bar.color = white(0.15);
        bar.glowOpacity = 0;
    }
    update();
}

void RecordingOverlayPanel::updateTimer(qint64 seconds) {
    // 75 gives 01:15. There are no hours: 3600 gives 60:00, and 6000 takes three digits as 100:00.
    state_.timerLabel.text = QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
    update();
}

void RecordingOverlayPanel::updateTargetApplication(const std::optional<OverlayTargetApplication>& target) {
    OverlayImageElement& icon = state_.targetIcon;
    if (target) {
        icon.image = target->icon;
        icon.toolTip = target->name.isEmpty() ? QStringLiteral("Активное приложение") : target->name;
        // The processing look shows no icon; leaving it shows it again.
        icon.visible = !icon.image.isNull() && !state_.isProcessing;
        const auto orNil = [](const QString& v) { return v.isEmpty() ? QStringLiteral("nil") : v; };
        overlayLog(QStringLiteral("[FIX:overlay-panel] target app icon updated: ") + orNil(target->name) +
                   QStringLiteral(" (") + orNil(target->identifier) +
                   QString::asprintf("), hasIcon=%d", icon.image.isNull() ? 0 : 1));
    } else {
        icon.image = QImage();
        icon.visible = false;
        overlayLog(QStringLiteral("[FIX:overlay-panel] target app icon hidden: no captured app"));
    }
    update();
}

void RecordingOverlayPanel::updateModeIcon(const QImage& image) {
    state_.modeIcon.image = image;
    if (state_.isProcessing) {
        // The processing row stays; leaving it places and shows the icon.
        state_.modeIcon.visible = false;
    } else {
        state_.modeIcon.visible = !image.isNull();
        // The icon takes 22 from the space of the bars, so the row is laid out anew.
        layoutControls(width());
    }
    overlayLog(QString::asprintf("[FIX:overlay-mode-icon] mode icon updated: hasImage=%d", image.isNull() ? 0 : 1));
    update();
}

void RecordingOverlayPanel::updateTranscript(const QString& committedText, const QString& hypothesisText,
                                             bool visible, qint64 revision, bool isStable, qint64 lineBucket) {
    if (state_.isProcessing) return;
    const QString merged = OverlayTranscriptText::mergeTranscript(committedText, hypothesisText);
    // This comes before the revision check, so a request to hide works whatever its revision is.
    if (!visible || merged.isEmpty()) {
        hideTranscriptPreview(true);
        return;
    }
    // An equal revision is drawn again, an older one is not: after 7, a 6 is dropped.
    if (revision < state_.lastTranscriptRevision) {
        overlayLog(QString::asprintf("[RecordingOverlayPanel] transcript stale dropped: revision=%lld last=%lld",
                                     static_cast<long long>(revision),
                                     static_cast<long long>(state_.lastTranscriptRevision)));
        return;
    }
    state_.lastTranscriptRevision = revision;
    const qint64 bucket = std::clamp<qint64>(lineBucket, 1, 4);
    state_.transcriptVisible = true;
    state_.transcriptLabel.visible = true;
    // Has to come before transcript.height() is read for the label below.
    state_.transcript.setPieces(
        OverlayTranscriptText::transcriptAttributedString(committedText, hypothesisText, merged, isStable));
    layoutControls(kWidth);
    // Three lines give an area of 52 and, further down, a panel of 16 * 3 + 70 = 118, which leaves
    // 14 beyond the area.
    state_.transcriptClip.frame = QRectF(18, 52, 224, 16.0 * bucket + 4);

    // layoutTranscript: the label settles on the bottom edge of its area.
    labelMove_->stop();
    // Starts from where the label is now, as an update can come in the middle of a move.
    labelFrom_ = state_.transcriptLabel.frame;
    labelTo_ = QRectF(0, 0, OverlayTranscriptText::kWidth, state_.transcript.height());
    labelMove_->start();

    animatePanelSize(kWidth, 16.0 * bucket + 70, true);
    overlayLog(QString::asprintf("[RecordingOverlayPanel] transcript visible revision=%lld stable=%d bucket=%lld length=%lld",
                                 static_cast<long long>(revision), isStable ? 1 : 0, static_cast<long long>(bucket),
                                 static_cast<long long>(graphemeCount(merged))));
    update();
}

void RecordingOverlayPanel::hideTranscriptPreview(bool animated) {
    state_.transcriptVisible = false;
    // -1 lets the revisions start again from 0.
    state_.lastTranscriptRevision = -1;
    state_.transcript.clear();
    state_.transcriptLabel.visible = false;
    // A move still running would overwrite the frame set next.
    labelMove_->stop();
    state_.transcriptLabel.frame = QRectF(0, 0, 224, 22);
    state_.transcriptClip.frame = QRectF(18, 50, 224, 22);
    animatePanelSize(kWidth, kHeight, animated);
    overlayLog(QStringLiteral("[RecordingOverlayPanel] transcript hidden"));
}

// ---- buttons and events ----------------------------------------------------

void RecordingOverlayPanel::cancelTapped() {
    overlayLog(QStringLiteral("[RecordingOverlayPanel] cancelTapped"));
    if (onCancel_) onCancel_();
}

void RecordingOverlayPanel::stopTapped() {
    overlayLog(QStringLiteral("[RecordingOverlayPanel] stopTapped"));
    if (onStop_) onStop_();
}

RecordingOverlayPanel::Hit RecordingOverlayPanel::hitTest(const QPointF& pos) const {
    const QSizeF surface = size();
    // Hidden elements do not count, so the stop button cannot be hit in the processing look.
    // toSurface turns the frames into widget coordinates, which pos is in.
    const auto inside = [&](const OverlayElement& e) {
        return e.visible && OverlayPanelPainter::toSurface(state_, e.frame, surface).contains(pos);
    };
    if (inside(state_.stopButton)) return Hit::Stop;
    if (inside(state_.cancelButton)) return Hit::Cancel;
    if (inside(state_.targetIcon)) return Hit::TargetIcon;
    if (inside(state_.modeIcon)) return Hit::ModeIcon;
    return Hit::Background;
}

void RecordingOverlayPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Hit hit = hitTest(event->position());
    if (hit == Hit::Stop || hit == Hit::Cancel) {
        pressed_ = hit;
        return;
    }
    // Anywhere else the pill is a handle; the move starts once the pointer
    // has moved, so a plain click never leaves the window manager in a move.
    pressed_ = Hit::Background;
    pressPosition_ = event->position();
}

void RecordingOverlayPanel::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ != Hit::Background || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position() - pressPosition_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared, so one press starts one move at most and the release after it does nothing.
    pressed_ = Hit::None;
    if (QWindow* window = windowHandle()) window->startSystemMove();
}

void RecordingOverlayPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const Hit pressed = pressed_;
    pressed_ = Hit::None;
    // A click counts when it ends on the button it began on; sliding off gives it up.
    if ((pressed != Hit::Stop && pressed != Hit::Cancel) || hitTest(event->position()) != pressed) return;
    if (pressed == Hit::Stop) {
        stopTapped();
    } else {
        cancelTapped();
    }
}

bool RecordingOverlayPanel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The elements are drawn, not widgets, so the tooltip has to be picked by position;
        // elsewhere an open one is closed.
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = hitTest(help->pos());
        if (hit == Hit::TargetIcon) {
            QToolTip::showText(help->globalPos(), state_.targetIcon.toolTip, this);
        } else if (hit == Hit::ModeIcon) {
            QToolTip::showText(help->globalPos(), state_.modeIcon.toolTip, this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void RecordingOverlayPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    painter_.paint(p, state_, size());
}

void RecordingOverlayPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Covers the steps of a running resize too, as finishPanelSize comes at its end alone.
    updateWindowMask();
}

}  // namespace varnel
