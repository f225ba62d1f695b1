/*
 * Shows the newest quality snapshot as three coloured values and a bar. The constructor takes the
 * window's latest snapshot and then subscribes to its stream, and a snapshot that differs from the
 * current one rebuilds the row. With no snapshot the row is empty, the size hint is zero and
 * nothing is painted. The destructor ends the subscription, whose callback points back at this
 * object.
 */
#include "screens/home/AudioQualityChip.h"

#include "dictation/AudioQualityWindow.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/MetricLabelValue.h"
#include "screens/kit/QualityBar.h"

#include <QHBoxLayout>
#include <QPainter>

namespace varnel {

AudioQualityChip::AudioQualityChip(std::shared_ptr<AudioQualityWindow> window, QWidget* parent)
    : QWidget(parent), window_(std::move(window)) {
    setObjectName(QStringLiteral("audio-quality-chip"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 8, 16, 8);
    row_->setSpacing(12);
    if (window_) {
        snapshot_ = window_->latest();
        subscription_ = window_->snapshots().listen([this](const QualitySnapshot& s) { takeSnapshot(s); }, {}, this);
    }
    rebuildRow();
}

AudioQualityChip::~AudioQualityChip() {
    if (window_) window_->snapshots().cancel(subscription_);
}

void AudioQualityChip::takeSnapshot(const QualitySnapshot& snapshot) {
    // An empty optional is unequal to a real snapshot, so the first one gets through. Equal ones
    // skip deleting and recreating the four widgets.
    if (snapshot_ == snapshot) return;
    snapshot_ = snapshot;
    rebuildRow();
}

QString AudioQualityChip::snrText() const {
    return snapshot_ ? QString::number(snapshot_->snr, 'f', 0) + QStringLiteral("dB") : QString();
}

QString AudioQualityChip::clipText() const {
    // The clip value is a fraction: 0.012 is shown as "1.2%".
    return snapshot_ ? QString::number(snapshot_->clip * 100.0, 'f', 1) + QStringLiteral("%") : QString();
}

QString AudioQualityChip::confText() const {
    if (!snapshot_) return QString();
    // The dash stands for a snapshot without a confidence, while the empty text above means no
    // snapshot at all.
    return snapshot_->conf ? QString::number(*snapshot_->conf, 'f', 2) : QStringLiteral("—");
}

QColor AudioQualityChip::snrColour(double snr) {
    // The bounds are strict: exactly 15 is already amber and exactly 8 is already the danger
    // colour.
    if (snr > 15) return kit::qualityGreen();
    if (snr > 8) return kit::amber();
    return kit::danger();
}

QColor AudioQualityChip::clipColour(double clip) {
    // Lower is better here, so the comparisons turn round: 0.01 is amber and 0.05 is the danger
    // colour.
    if (clip < 0.01) return kit::qualityGreen();
    if (clip < 0.05) return kit::amber();
    return kit::danger();
}

QColor AudioQualityChip::confColour(std::optional<double> conf) {
    if (!conf) return kit::white(0.30);
    if (*conf > 0.8) return kit::qualityGreen();
    if (*conf > 0.5) return kit::amber();
    return kit::danger();
}

void AudioQualityChip::rebuildRow() {
    // takeAt() gives up the layout item, and deleting that item does not delete its widget, so
    // both are deleted.
    while (QLayoutItem* item = row_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (snapshot_) {
        row_->addWidget(new MetricLabelValue(QStringLiteral("SNR"), snrText(), snrColour(snapshot_->snr), this));
        row_->addWidget(new MetricLabelValue(QStringLiteral("Clip"), clipText(), clipColour(snapshot_->clip), this));
        row_->addWidget(new MetricLabelValue(QStringLiteral("Conf"), confText(), confColour(snapshot_->conf), this));
        row_->addWidget(new QualityBar(snapshot_->quality(), this));
    }
    updateGeometry();
    update();
}

QSize AudioQualityChip::sizeHint() const {
    // The empty layout would still report its margins, 32 by 16 px.
    if (!snapshot_) return {0, 0};
    return row_->sizeHint();
}

void AudioQualityChip::paintEvent(QPaintEvent*) {
    if (!snapshot_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kit::white(0.08), 1));
    p.setBrush(kit::white(0.04));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace varnel
