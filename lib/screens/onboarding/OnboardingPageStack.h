#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace varnel {

class OnboardingFrameTicker;
class OnboardingPageTransition;
class UiClock;

// The onboarding's page view: the pages side by side, one page width
// apart, the view standing at a page index. It cannot be dragged or
// swiped; it moves only by jumpTo (at once) or animateTo (the page
// transition). Only the pages in view are shown, so the ones out of view
// (kept alive) neither paint nor animate.
class OnboardingPageStack : public QWidget {
    Q_OBJECT
public:
    OnboardingPageStack(UiClock& clock, QWidget* parent = nullptr);
    ~OnboardingPageStack() override;

    // Takes the pages (in order) as children; the position stays the index
    // it was.
    void setPages(const QList<QWidget*>& pages);
    const QList<QPointer<QWidget>>& pages() const { return pages_; }
    QWidget* page(int index) const;
    int count() const { return int(pages_.size()); }

    void jumpTo(int index);
    void animateTo(int index);
    double position() const;
    bool isAnimating() const;
    // The page the view stands on (the target while animating).
    int currentIndex() const;
    // How many animation frames the view has drawn.
    int transitionFrames() const { return transitionFrames_; }

Q_SIGNALS:
    void settled(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    OnboardingPageTransition* transition_;
    OnboardingFrameTicker* ticker_;
    QList<QPointer<QWidget>> pages_;
    int transitionFrames_ = 0;
};

}  // namespace varnel
