#include "screens/home/FileProgressWaveform.h"

#include "screens/home/VisualizerView.h"
#include "screens/kit/KitColors.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace varnel {

namespace {
// Paints the source's pixels in the accent up to the stop and leaves the
// rest as drawn: the gradient composed source-atop over the source alone.
class ProgressTintEffect : public QGraphicsEffect {
public:
    explicit ProgressTintEffect(std::function<double()> stop, QObject* parent)
        : QGraphicsEffect(parent), stop_(std::move(stop)) {}

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull()) return;
        const double dpr = source.devicePixelRatio();
        QImage layer = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        {
            // The gradient runs over the whole source, whatever part of it the pixmap holds.
            const QRectF whole = sourceBoundingRect(Qt::LogicalCoordinates);
            QPainter tint(&layer);
            tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            const double p = stop_();
            QLinearGradient gradient(whole.left() - offset.x(), 0, whole.right() - offset.x(), 0);
            const QColor accent = kit::lightAccent();
            // A hard edge at p: setColorAt would replace a stop at the same
            // position, so the transparent one sits just after it.
            gradient.setStops({{0.0, accent}, {p, accent}, {std::nextafter(p, 1.0), QColor(Qt::transparent)},
                               {1.0, QColor(Qt::transparent)}});
            tint.fillRect(QRectF(0, 0, layer.width() / dpr, layer.height() / dpr), gradient);
        }
        painter->drawImage(offset, layer);
    }

private:
    std::function<double()> stop_;
};
}  // namespace

FileProgressWaveform::FileProgressWaveform(VisualizerStyleController& styles, UiClock& clock, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("file-progress-waveform"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    view_ = new VisualizerView(styles, clock, false, this);
    view_->setMaximumWidth(kMaxWidth);
    view_->setGraphicsEffect(new ProgressTintEffect([this] { return tintStop(); }, view_));
    row->addWidget(view_);
}

double FileProgressWaveform::tintStop() const { return std::clamp(progress_, 0.0001, 0.9999); }

void FileProgressWaveform::setProgress(double progress) {
    if (progress == progress_) return;
    progress_ = progress;
    view_->update();
    if (view_->levelView()) view_->levelView()->update();
}

}  // namespace varnel
