/*
 * Hosts one drawing view at a time and replaces it whenever the style or the active state changes.
 * Metrics and backdrop are passed straight to the current view and also kept here, so that rebuild
 * can hand them to its successor.
 */
#include "screens/home/VisualizerView.h"

#include "dictation/VisualizerStyleController.h"

#include <QVBoxLayout>

namespace varnel {

VisualizerView::VisualizerView(VisualizerStyleController& styles, UiClock& clock, bool active, QWidget* parent)
    : QWidget(parent), styles_(styles), clock_(clock), active_(active), shownStyle_(styles.style()) {
    setObjectName(QStringLiteral("visualizer-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&styles_, &VisualizerStyleController::changed, this, [this] {
        if (styles_.style() != shownStyle_) rebuild();
    });
    rebuild();
}

QSize VisualizerView::sizeHint() const { return view_.widget ? view_.widget->sizeHint() : QSize(320, 88); }

void VisualizerView::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    // Dropped so that the next activation does not start from the levels of the last one.
    if (!active_) metrics_.reset();
    rebuild();
}

void VisualizerView::setMetrics(const std::optional<AudioMetricsV3>& metrics) {
    if (!active_) return;
    metrics_ = metrics;
    if (view_.setMetrics) view_.setMetrics(metrics);
}

void VisualizerView::setBackdrop(std::optional<QColor> backdrop) {
    backdrop_ = backdrop;
    if (view_.setBackdrop) view_.setBackdrop(backdrop);
}

void VisualizerView::rebuild() {
    shownStyle_ = styles_.style();
    if (view_.widget) {
        layout()->removeWidget(view_.widget);
        delete view_.widget;
    }
    view_ = LevelViewFactory::create(shownStyle_, active_, clock_, this);
    // A new view knows nothing of earlier calls. Without this replay, a style change while active
    // would lose the backdrop and the latest level until they were set again.
    if (backdrop_) view_.setBackdrop(backdrop_);
    if (active_ && metrics_) view_.setMetrics(metrics_);
    layout()->addWidget(view_.widget);
    view_.widget->show();
    updateGeometry();
}

}  // namespace varnel
