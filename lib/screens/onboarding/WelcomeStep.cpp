/*
 * Builds the welcome page as one scrolling canvas whose parts share a single entrance animation,
 * owned by the page and read by reference. While the entrance runs, a ticker calls frame(), which
 * asks every part to repaint; each part then pulls its current opacity and offset while painting,
 * so no values are pushed except the cards' list opacity. Resizing picks between a full and a
 * compact arrangement of the same widgets, by comparing the page's height with a fixed limit and
 * with the measured height of the full arrangement. The start button passes its press to the
 * on-start action and hands the resulting future to UncaughtErrors.
 */
#include "screens/onboarding/WelcomeStep.h"

#include "core/UncaughtErrors.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/onboarding/OnboardingFeatureCard.h"
#include "screens/onboarding/OnboardingFrameTicker.h"
#include "screens/onboarding/OnboardingIcons.h"
#include "screens/onboarding/WelcomeEntranceAnimation.h"
#include "screens/onboarding/WelcomeGlowOrb.h"
#include "screens/theme/PaletteTokens.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace varnel {

namespace {

// This is the widest the feature list gets. The button may be 32 wider, because its widget holds
// 16 px of glow room on either side of the pill; both then look 520 wide.
constexpr int kWelcomeColumnWidth = 520;

// The scrolling content: paints the orb's halo behind everything else.
class WelcomeCanvas : public QWidget {
public:
    explicit WelcomeCanvas(QWidget* parent) : QWidget(parent) {}
    // Set by the page once the orb exists, and not owned through this pointer. Until then
    // paintEvent() draws nothing.
    WelcomeGlowOrb* orb = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!orb || !orb->isVisible()) return;
        QPainter painter(this);
        // The orb is a direct child of the canvas, so its geometry is already in canvas
        // coordinates and needs no mapping. The halo is painted here because a widget cannot draw
        // outside its own rectangle.
        orb->paintHalo(painter, QRectF(orb->geometry()).center());
    }
};

// "Varnel", filled with a diagonal white → accent gradient; fades in and
// slides up from 0.2 of its height.
class WelcomeTitleView : public QWidget {
public:
    WelcomeTitleView(const WelcomeEntranceAnimation& entrance, QWidget* parent) : QWidget(parent), entrance_(entrance) {
        setObjectName(QStringLiteral("welcome-title"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCompact(false);
    }
    void setCompact(bool compact) {
        size_ = compact ? 38 : 46;
        // The height is cut to whole pixels: 46 gives 57 and 38 gives 47. A changed height also
        // makes the cached outline stale, which the next paint notices.
        setFixedHeight(int(size_ * 1.25));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto v = entrance_.values();
        if (v.titleOpacity <= 0.001) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(v.titleOpacity);
        // The offset is a fraction of the view's height, so 0.2 at a height of 57 moves the word
        // down by 11.4 px. Only the painter moves; the layout stays still during the entrance.
        painter.translate(0, v.titleOffset.y() * height());
        // The outline is made again only for a new size of the view or the text.
        if (pathFor_ != QSizeF(size_, width()) || pathHeight_ != height()) {
            QFont font = TextStyle::of(size_, 700, Qt::white).withSpacing(-1.0).font();
            path_ = QPainterPath();
            // The text is first laid at the origin, then moved by its measured box. This centres
            // the visible glyphs rather than the font's line box with its ascent and descent.
            path_.addText(0, 0, font, QStringLiteral("Varnel"));
            const QRectF box = path_.boundingRect();
            path_.translate(width() / 2.0 - box.center().x(), height() / 2.0 - box.center().y());
            pathFor_ = QSizeF(size_, width());
            pathHeight_ = height();
        }
        const QPainterPath& path = path_;
        const QRectF placed = path.boundingRect();
        // The gradient runs between the corners of the glyph box, not of the widget, so the word
        // shows the whole colour range however wide the page is.
        QLinearGradient fill(placed.topLeft(), placed.bottomRight());
        fill.setColorAt(0, Qt::white);
        fill.setColorAt(1, kit::lightAccent());
        painter.fillPath(path, fill);
    }

private:
    const WelcomeEntranceAnimation& entrance_;
    double size_ = 48;
    QPainterPath path_;
    // Used as a pair rather than a real size: the text size and the view's width the outline was
    // made for.
    QSizeF pathFor_;
    // No widget has a height of -1, so the first visible paint makes the outline.
    int pathHeight_ = -1;
};

// The two tagline lines, centred in the secondary text colour.
class WelcomeTaglineView : public QWidget {
public:
    WelcomeTaglineView(const WelcomeEntranceAnimation& entrance, QWidget* parent) : QWidget(parent), entrance_(entrance) {
        setObjectName(QStringLiteral("welcome-tagline"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(46);
    }
    // Looked up anew on every paint, so after a change of language a repaint is enough.
    QString text() const {
        return KitPainter::text(this, QStringLiteral("Fully autonomous speech transcription.\nWorks locally, no internet needed."),
                                QStringLiteral("Полностью автономная транскрипция речи.\nРаботает локально, без интернета."));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double opacity = entrance_.values().taglineOpacity;
        if (opacity <= 0.001) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        KitPainter::drawText(painter, QRectF(rect()), Qt::AlignCenter, text(), TextStyle::of(15, 400, kit::secondaryText(), 1.45));
    }

private:
    const WelcomeEntranceAnimation& entrance_;
};

// "Start setup": a full-width accent pill (#5B8DEF → #8AB4F8) with the label
// followed by a forward arrow; fades in and slides up from 0.3 of its height.
class WelcomeStartButton : public KitControl {
public:
    WelcomeStartButton(const WelcomeEntranceAnimation& entrance, std::function<void()> onPressed, QWidget* parent)
        : KitControl(parent), entrance_(entrance), onPressed_(std::move(onPressed)) {
        setObjectName(QStringLiteral("welcome-start"));
        setHoverAnimation(200, CubicCurve::emphasizedEaseOut);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The widget is taller than its 48 px pill, 84 px in all, because a shadow drawn beyond
        // the widget would be cut off. The room below is the larger because the shadow is shifted
        // downwards.
        setFixedHeight(48 + kGlowTop + kGlowBottom);
        setAccessibleName(label());
    }
    QString label() const { return KitPainter::text(this, QStringLiteral("Start setup"), QStringLiteral("Начать настройку")); }

protected:
    static constexpr int kGlowTop = 10;
    static constexpr int kGlowBottom = 26;
    static constexpr int kGlowSide = 16;
    void paintEvent(QPaintEvent*) override {
        const auto v = entrance_.values();
        if (v.buttonOpacity <= 0.001) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(v.buttonOpacity);
        QRectF pill(kGlowSide, kGlowTop, width() - 2 * kGlowSide, 48);
        // The slide is measured in pill heights, not widget heights. An offset of 0.3 is 14.4 px,
        // which ends the pill at 72.4 and so still inside the 84 px widget.
        pill.translate(0, v.buttonOffset.y() * pill.height());
        const double radius = pill.height() / 2;
        const double h = hoverProgress();
        // Hovering blends the shadow smoothly: its alpha goes from 0.22 to 0.35, its shift from 4
        // to 6 and its last measure from 14 to 20.
        KitPainter::drawShadow(painter, pill, radius,
                               BoxShadow{kit::withAlpha(kit::lightAccent(), 0.22 + 0.13 * h), QPointF(0, 4 + 2 * h), 14 + 6 * h});
        painter.setPen(Qt::NoPen);
        painter.setBrush(PaletteTokens::Gradient{kit::accentStart(), kit::lightAccent()}.across(pill));
        painter.drawRoundedRect(pill, radius, radius);
        if (isPressed()) {
            painter.setBrush(QColor(0, 0, 0, 30));
            painter.drawRoundedRect(pill, radius, radius);
        }
        const TextStyle style = TextStyle::of(15, 600, Qt::white).withSpacing(-0.2);
        const QString text = label();
        const QSizeF t = KitPainter::textSize(text, style);
        // Label, an 8 px gap and the 18 px arrow are centred as one group. A label 100 wide makes
        // 126, so the group starts 63 left of the pill's centre.
        const double content = t.width() + 8 + 18;
        const double x = pill.center().x() - content / 2;
        // The text rectangle has 2 px to spare, but the arrow is placed from the measured width,
        // so this slack does not shift it.
        KitPainter::drawText(painter, QRectF(x, pill.top(), t.width() + 2, pill.height()), Qt::AlignLeft | Qt::AlignVCenter, text,
                             style);
        MaterialIcons::paint(painter, QRectF(x + t.width() + 8, pill.center().y() - 9, 18, 18), OnboardingIcons::arrowForward, 18,
                             Qt::white);
        paintFocusRing(painter, pill.adjusted(-3, -3, 3, 3), radius + 3);
    }
    void activate() override {
        KitControl::activate();
        // Calling an empty std::function throws, hence the test.
        if (onPressed_) onPressed_();
    }
    void changeEvent(QEvent* event) override {
        KitControl::changeEvent(event);
        // The accessible name is a stored copy, unlike the painted label, so it has to be set
        // again when the language changes.
        if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) setAccessibleName(label());
    }

private:
    const WelcomeEntranceAnimation& entrance_;
    std::function<void()> onPressed_;
};

}  // namespace

WelcomeStep::WelcomeStep(UiClock& clock, std::function<QFuture<void>()> onStart, QWidget* parent)
    : QWidget(parent), clock_(&clock), entrance_(std::make_unique<WelcomeEntranceAnimation>(clock)) {
    setObjectName(QStringLiteral("welcome-step"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("welcome-scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // The canvas has no parent until setWidget() below hands it to the scroll area, which then
    // owns it together with everything placed on it.
    auto* canvas = new WelcomeCanvas(nullptr);
    canvas_ = canvas;
    column_ = new QVBoxLayout(canvas_);
    column_->setContentsMargins(32, 24, 32, 24);
    column_->setSpacing(0);

    const WelcomeEntranceAnimation& entrance = *entrance_;
    // A height of 600 just counts as not compact, so the orb starts at 120. The lambdas capture
    // the animation object itself rather than the local name, so they stay valid after the
    // constructor returns, as long as the page lives.
    orb_ = new WelcomeGlowOrb(clock, orbSizeFor(600), [&entrance] {
        const auto v = entrance.values();
        return WelcomeGlowOrb::Entrance{v.orbOpacity, v.orbScale};
    }, canvas_);
    canvas->orb = orb_;
    // The halo reaches past the orb, under the title: its square repaints.
    connect(orb_, &WelcomeGlowOrb::haloChanged, canvas_, [this] { canvas_->update(orb_->haloBounds()); });
    title_ = new WelcomeTitleView(entrance, canvas_);
    tagline_ = new WelcomeTaglineView(entrance, canvas_);
    featureList_ = new QWidget(canvas_);
    featureList_->setObjectName(QStringLiteral("welcome-features"));
    featureList_->setMaximumWidth(kWelcomeColumnWidth);
    auto* list = new QVBoxLayout(featureList_);
    list->setContentsMargins(0, 0, 0, 0);
    const auto& features = OnboardingFeature::all();
    for (int j = 0; j < features.size(); ++j) {
        // Each card starts 0.06 after the one before it: 0, 0.06, 0.12 and so on. It reads the
        // shared timeline through the lambda and applies its own delay to it.
        auto* card = new OnboardingFeatureCard(features[j], cardDelay(j), [&entrance] { return entrance.value(); }, false,
                                               featureList_);
        cards_ << card;
        list->addWidget(card);
    }
    auto* start = new WelcomeStartButton(entrance, [onStart] {
        // The action is captured by value, so it outlives the constructor's argument. Its future
        // is not awaited here; detaching it passes failures on to UncaughtErrors.
        if (onStart) UncaughtErrors::detach(onStart());
    }, canvas_);
    start_ = start;
    start_->setMaximumWidth(kWelcomeColumnWidth + 32);
    // Focus given to the page itself goes to the button.
    setFocusProxy(start_);
    // QScrollArea switches the widget's background filling on when it takes it, so switching it
    // off has to come after this call.
    scroll_->setWidget(canvas_);
    // The scroll area fills its widget; the frame's background shows through.
    canvas_->setAutoFillBackground(false);

    ticker_ = new OnboardingFrameTicker(clock, [this] { frame(); }, this);
    // The full layout comes first whatever the real height is, because resizeEvent() needs its
    // measured height to decide whether the page must be compact.
    applyLayout(false);
    // The cards receive their list opacity from outside, so they need the starting value before
    // the first tick; otherwise they could show for a moment before fading in.
    for (OnboardingFeatureCard* card : std::as_const(cards_)) card->setListOpacity(entrance_->values().featuresOpacity);
    ticker_->start();
}

// Defined here because the header only declares the animation class, and deleting it through the
// unique_ptr needs the complete type.
WelcomeStep::~WelcomeStep() = default;

void WelcomeStep::applyWidths() {
    // Widgets added with a centring alignment get only their preferred width, so a minimum makes
    // them fill the page. At a page width of 400 the list gets 336 and the button 368, whose pill
    // is again 336.
    featureList_->setMinimumWidth(std::min(kWelcomeColumnWidth, std::max(0, width() - 64)));
    start_->setMinimumWidth(std::min(kWelcomeColumnWidth + 32, std::max(0, width() - 32)));
}

void WelcomeStep::applyLayout(bool compact) {
    // Taking the items out deletes only the layout's wrappers and spacers; the widgets remain
    // children of the canvas and are added again below in the same order.
    compact_ = compact;
    while (column_->count() > 0) delete column_->takeAt(0);
    // The orb's square ends in its outer glow, which is gap enough.
    const int orbToTitle = 0;
    const int titleToTagline = compact ? 4 : 8;
    const int taglineToFeatures = compact ? 18 : 24;
    const int featuresToButton = compact ? 14 : 20;
    column_->setContentsMargins(32, compact ? 8 : 12, 32, compact ? 8 : 12);
    orb_->setOrbSize(compact ? 96 : 120);
    static_cast<WelcomeTitleView*>(title_)->setCompact(compact);
    static_cast<QVBoxLayout*>(featureList_->layout())->setSpacing(compact ? 8 : 10);
    for (OnboardingFeatureCard* card : std::as_const(cards_)) card->setCompact(compact);
    // This stretch and the one at the end share spare height equally, which centres the column;
    // when there is none they shrink to nothing.
    column_->addStretch(1);
    column_->addWidget(orb_, 0, Qt::AlignHCenter);
    column_->addSpacing(orbToTitle);
    column_->addWidget(title_);
    column_->addSpacing(titleToTagline);
    column_->addWidget(tagline_);
    column_->addSpacing(taglineToFeatures);
    column_->addWidget(featureList_, 0, Qt::AlignHCenter);
    // The button's widget already holds 10 px of empty glow room above its pill, so that much is
    // taken off to keep the visible gap at 20, or 14 when compact.
    column_->addSpacing(featuresToButton - 10);
    column_->addWidget(start_, 0, Qt::AlignHCenter);
    column_->addStretch(1);
    applyWidths();
    // Measured only in the full arrangement and kept while compact. Storing the smaller compact
    // height would make the full layout seem to fit and send the page back and forth between the
    // two.
    if (!compact) fullHeight_ = column_->sizeHint().height();
}

void WelcomeStep::frame() {
    const auto v = entrance_->values();
    orb_->update();
    canvas_->update();
    title_->update();
    tagline_->update();
    for (OnboardingFeatureCard* card : std::as_const(cards_)) {
        card->setListOpacity(v.featuresOpacity);
        card->update();
    }
    start_->update();
    // Tested after the updates, so the final values are still painted once. From then on the orb's
    // halo is refreshed through its own signal.
    if (!entrance_->isRunning()) ticker_->stop();
}

void WelcomeStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown after the window was (the splash was in front): the button
    // takes the keyboard now.
    if (!start_->hasFocus()) start_->setFocus(Qt::OtherFocusReason);
}

void WelcomeStep::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Compact below 600 px, and wherever the full layout would not fit: the
    // button stays in sight.
    const bool compact = isCompact(height()) || height() < fullHeight_;
    // Only a change of mode rearranges the column. With a full height of 700, a page 650 high goes
    // compact although it is above the 600 limit.
    if (compact != compact_) applyLayout(compact);
    else applyWidths();
}

void WelcomeStep::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
        // The tagline and the button fetch their text while painting, so repainting the canvas is
        // enough to switch their language; no layout is redone.
        canvas_->update();
        for (OnboardingFeatureCard* card : std::as_const(cards_)) card->update();
    }
}

}  // namespace varnel
