#include "screens/home/FileProgressWaveform.h"

#include "screens/home/VisualizerView.h"
#include "screens/kit/KitColors.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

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
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull()) return;
        QImage layer = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter tint(&layer);
            tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            const double p = stop_();
            QLinearGradient gradient(0, 0, layer.width(), 0);
            const QColor accent = kit::lightAccent();
            gradient.setColorAt(0, accent);
            gradient.setColorAt(p, accent);
            gradient.setColorAt(p, Qt::transparent);
            gradient.setColorAt(1, Qt::transparent);
            tint.fillRect(layer.rect(), gradient);
        }
        const QTransform restore = painter->worldTransform();
        painter->setWorldTransform(QTransform());
        painter->drawImage(offset, layer);
        painter->setWorldTransform(restore);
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
