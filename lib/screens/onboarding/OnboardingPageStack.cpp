/*
 * Lays the pages out in a row around a fractional position read from the transition. animateTo
 * starts the transition and the ticker; each frame places the pages and, once the transition has
 * ended, stops the ticker and emits settled. jumpTo stops the ticker and places the pages at once,
 * without that signal.
 */
#include "screens/onboarding/OnboardingPageStack.h"

#include "screens/onboarding/OnboardingFrameTicker.h"
#include "screens/onboarding/OnboardingPageTransition.h"

#include <cmath>

namespace varnel {

OnboardingPageStack::OnboardingPageStack(UiClock& clock, QWidget* parent)
    : QWidget(parent), transition_(new OnboardingPageTransition(clock)) {
    setObjectName(QStringLiteral("onboarding-pages"));
    ticker_ = new OnboardingFrameTicker(clock, [this] {
        ++transitionFrames_;
        // Placed before the check, so the pages already stand at the target when settled is
        // emitted.
        place();
        if (!transition_->isRunning()) {
            ticker_->stop();
            Q_EMIT settled(transition_->target());
        }
    }, this);
}

// The transition is not a QObject and has no parent to delete it, unlike the ticker, which is a
// child of this widget.
OnboardingPageStack::~OnboardingPageStack() { delete transition_; }

void OnboardingPageStack::setPages(const QList<QWidget*>& pages) {
    pages_.clear();
    for (QWidget* p : pages) {
        if (p->parentWidget() != this) p->setParent(this);
        pages_ << p;
    }
    place();
}

QWidget* OnboardingPageStack::page(int index) const { return index >= 0 && index < pages_.size() ? pages_[index].data() : nullptr; }

void OnboardingPageStack::jumpTo(int index) {
    ticker_->stop();
    // A move from an index to itself has the same position throughout, so it needs no frames.
    transition_->start(index, index);
    place();
}

void OnboardingPageStack::animateTo(int index) {
    // Starting from the present position, even a fractional one, lets a new target take over in
    // mid-move without a jump.
    const double from = position();
    if (std::abs(from - index) < 1e-9) {
        jumpTo(index);
        return;
    }
    transition_->start(from, index);
    ticker_->start();
    place();
}

double OnboardingPageStack::position() const { return transition_->position(); }

bool OnboardingPageStack::isAnimating() const { return ticker_->isRunning(); }

int OnboardingPageStack::currentIndex() const { return transition_->target(); }

void OnboardingPageStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void OnboardingPageStack::place() {
    const double at = position();
    const int w = width();
    for (int i = 0; i < pages_.size(); ++i) {
        QWidget* p = pages_[i];
        if (!p) continue;
        // At position 1.25 and width 800, page 1 sits at -200 and page 2 at 600, both shown, while
        // pages 0 and 3 are a full page or more away and hidden.
        const double offset = (i - at) * w;
        const bool inView = std::abs(i - at) < 1.0 - 1e-6;
        p->setGeometry(int(std::lround(offset)), 0, w, height());
        p->setVisible(inView);
    }
}

}  // namespace varnel
