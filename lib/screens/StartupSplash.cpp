/*
 * Draws the whole splash by hand from values computed on demand out of clock-driven timelines. The
 * entrance starts in the constructor and the exit in playExit(); each opacity multiplies an
 * entrance part by an exit part, so an exit begun early continues from what is visible at that
 * moment. No frame state is stored: paintEvent() asks the same public methods that others can
 * read. On a real-time clock a timer requests the repaints, and the clock must outlive the widget
 * because it is held by reference.
 */
#include "screens/StartupSplash.h"

#include "screens/AnimatedLogo.h"
#include "screens/CubicCurve.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {
const QColor kTagline(0x9C, 0xA3, 0xAF);
const QColor kSplashAccent(0x8A, 0xB4, 0xF8);

// The value t isn't clamped, so a curve that overshoots passes the target: from 0.6 to 1.0 with t
// = 1.1 gives 1.04.
double lerp(double a, double b, double t) { return a + (b - a) * t; }

QFont titleFont() {
    QFont f;
    f.setPointSizeF(36);
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -1.0);
    return f;
}

QFont taglineFont() {
    QFont f;
    f.setPixelSize(16);
    return f;
}
}  // namespace

StartupSplash::StartupSplash(UiClock& clock, bool russian, QWidget* parent)
    : QWidget(parent), clock_(clock), russian_(russian), entrance_(clock, 900), exit_(clock, 400), breathing_(clock, 3000) {
    setObjectName(QStringLiteral("startup-splash"));
    // Mouse events pass through to whatever lies beneath the splash.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    entrance_.start();
    breathing_.start();
    // Repaints are requested about every 16 ms, near 60 a second. On a clock that isn't real-time
    // no timer is made, and a repaint must be triggered from elsewhere.
    if (clock_.isRealTime()) {
        frameTimer_ = new QTimer(this);
        frameTimer_->setInterval(16);
        connect(frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        frameTimer_->start();
    }
}

QFuture<void> StartupSplash::playExit() { return exit_.start(); }

// Both texts must keep exactly two lines, since paintEvent() reserves the height of two when it
// centres the block.
QString StartupSplash::taglineFor(bool russian) {
    return russian ? QStringLiteral("Полностью автономная транскрипция речи.\nРаботает локально, без интернета.")
                   : QStringLiteral("Fully autonomous speech transcription.\nWorks locally, no internet needed.");
}

QString StartupSplash::tagline() const { return taglineFor(russian_); }

double StartupSplash::logoOpacity() const {
    // The logo fades in over the first 0.35 of the entrance, 315 of 900 ms. It fades out from 0.45
    // of the exit, 180 of 400 ms, so the texts begin to leave before it.
    const double in = CubicCurve::easeOut.interval(entrance_.value(), 0.0, 0.35);
    const double out = 1.0 - CubicCurve::easeIn.interval(exit_.value(), 0.45, 1.0);
    return std::clamp(in * out, 0.0, 1.0);
}

double StartupSplash::logoScale() const {
    // The overshooting curve can take the logo briefly past full size before it settles at 1.0.
    const double in = lerp(0.6, 1.0, CubicCurve::overshoot.interval(entrance_.value(), 0.0, 0.45));
    const double shrink = lerp(1.0, 0.85, CubicCurve::easeIn.interval(exit_.value(), 0.45, 1.0));
    return in * shrink;
}

double StartupSplash::titleOpacity() const {
    const double in = CubicCurve::easeOut.interval(entrance_.value(), 0.30, 0.65);
    const double out = 1.0 - CubicCurve::easeIn.interval(exit_.value(), 0.0, 0.5);
    return std::clamp(in * out, 0.0, 1.0);
}

double StartupSplash::titleOffsetY() const {
    // Positive values lie lower on the screen. For a title 50 px high the slide starts 10 px below
    // its place, and the exit carries it to 7.5 px above.
    const double slideIn = lerp(0.2, 0.0, CubicCurve::emphasizedEaseOut.interval(entrance_.value(), 0.30, 0.70));
    const double slideOut = lerp(0.0, -0.15, CubicCurve::easeIn.interval(exit_.value(), 0.0, 0.5));
    return slideIn + slideOut;
}

double StartupSplash::taglineOpacity() const {
    // Starts at 0.45 of the entrance, after the title's 0.30, so the texts appear one after the
    // other; on exit both fade together.
    const double in = CubicCurve::easeOut.interval(entrance_.value(), 0.45, 0.85);
    const double out = 1.0 - CubicCurve::easeIn.interval(exit_.value(), 0.0, 0.5);
    return std::clamp(in * out, 0.0, 1.0);
}

void StartupSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QFont tf = titleFont();
    const QFont gf = taglineFont();
    const QFontMetricsF tm(tf), gm(gf);
    const double logo = 120, gap1 = 28, gap2 = 8;
    const double titleH = tm.height();
    // This relies on taglineFont() setting a pixel size; with a point size pixelSize() would
    // return -1. For 16 px a line is 25.6 px high.
    const double lineH = gf.pixelSize() * 1.6;
    const double taglineH = lineH * 2;
    const double total = logo + gap1 + titleH + gap2 + taglineH;
    // Leaves 48 px on each side and stops at zero when the widget is narrower than both margins.
    const double left = 48, width = std::max(0.0, this->width() - 96.0);
    double y = (height() - total) / 2;

    // Breathing: a loop running back and forth over 3 s.
    const double phase = std::fmod(static_cast<double>(clock_.nowMs()) / 3000.0, 2.0);
    // Folds the phase, which runs from 0 to 2, into a rise and fall between 0 and 1. At 4500 ms
    // the phase is 1.5 and b is 0.5, so the sine is 1 and the logo's last argument peaks at 1.0;
    // at 0 and 3000 ms it is 0.5.
    const double b = phase < 1.0 ? phase : 2.0 - phase;
    AnimatedLogo::paint(p, QPointF(this->width() / 2.0, y + logo / 2), logo, logoOpacity(), logoScale(),
                        0.5 + 0.5 * std::sin(M_PI * b));
    y += logo + gap1;

    // Title: white glyphs under a diagonal white-to-accent gradient.
    const QRectF titleRect(left, y + titleOffsetY() * titleH, width, titleH);
    // The gradient spans the shifted title rectangle, so it moves along with the glyphs. The shift
    // isn't added to y, which keeps the tagline still.
    QLinearGradient grad(titleRect.topLeft(), titleRect.bottomRight());
    grad.setColorAt(0.0, Qt::white);
    grad.setColorAt(1.0, kSplashAccent);
    p.setOpacity(titleOpacity());
    p.setFont(tf);
    p.setPen(QPen(QBrush(grad), 1));
    p.drawText(titleRect, Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Varnel"));
    y += titleH + gap2;

    p.setOpacity(taglineOpacity());
    p.setFont(gf);
    p.setPen(kTagline);
    const QStringList lines = tagline().split(u'\n');
    // Each line gets its own rectangle, so the spacing follows lineH and not the font's own line
    // height.
    for (int i = 0; i < lines.size(); ++i) {
        p.drawText(QRectF(left, y + i * lineH, width, lineH), Qt::AlignHCenter | Qt::AlignVCenter, lines.at(i));
    }
}

}  // namespace varnel
