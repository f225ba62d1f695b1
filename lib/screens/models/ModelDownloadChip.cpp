/*
 * Reduces each map of download statuses to an active count, a label and a combined fraction, then
 * sizes and paints a pill from those. follow() is the one place that changes them; sizeHint() and
 * paintEvent() both read them and measure through the same helpers. The widths added up in
 * sizeHint() must match the steps of x in paintEvent(), so a part added to one has to be added to
 * the other.
 */
#include "screens/models/ModelDownloadChip.h"

#include "runtime/ModelDownloadService.h"
#include "runtime/ModelRegistry.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/ElidedLines.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/theme/TextStyle.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

constexpr int kPadX = 14;
constexpr int kPadY = 8;
constexpr int kRing = 16;
constexpr int kGap = 8;
constexpr int kBarWidth = 44;
constexpr int kLabelMax = 150;

TextStyle chipLabelStyle() { return TextStyle::of(12, 500, Qt::white, 1.3); }
TextStyle chipPercentStyle() { return TextStyle::of(12, 600, kit::secondaryText()).mono(); }

// The label in at most two lines of the width, the second elided.
QStringList chipLines(const QString& text, double width) { return elidedLines(text, chipLabelStyle().font(), width, 2); }

// One line is 12 * 1.3 = 15.6 px. The dereference relies on chipLabelStyle() giving a line height.
double lineHeight() {
    const TextStyle s = chipLabelStyle();
    return s.size * *s.lineHeight;
}

double labelWidth(const QString& label) {
    return std::min<double>(kLabelMax, std::ceil(QFontMetricsF(chipLabelStyle().font()).horizontalAdvance(label)) + 1);
}

// Reserves room for the widest value, so the pill keeps its width while the percentage gains
// digits.
double percentWidth() { return std::ceil(KitPainter::textSize(u"100%"_s, chipPercentStyle()).width()) + 1; }

}  // namespace

ModelDownloadChip::ModelDownloadChip(std::shared_ptr<ModelDownloadService> service, std::shared_ptr<ModelRegistry> registry,
                                     QWidget* parent)
    : QWidget(parent), service_(std::move(service)), registry_(registry ? std::move(registry) : ModelRegistry::instance()),
      lifetime_(new ControlLifetime(this)) {
    setObjectName(u"model-download-chip"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (service_) {
        // Shows the downloads already running; the subscription below then brings the later maps.
        follow(service_->statuses());
        subscription_ = service_->statusStream().listen(lifetime_->guard([this](const ModelDownloadStatusMap& map) { follow(map); }),
                                                        {}, this);
    } else {
        follow({});
    }
    // The lambda holds copies because the chip's own members are gone when destroyed is emitted.
    // The weak pointer keeps this connection from prolonging the service's life; without a service
    // the lock fails and nothing is cancelled.
    connect(this, &QObject::destroyed, [service = std::weak_ptr<ModelDownloadService>(service_), id = subscription_] {
        if (auto s = service.lock()) s->statusStream().cancel(id);
    });
}

void ModelDownloadChip::follow(const ModelDownloadStatusMap& statuses) {
    statuses_ = statuses;
    int active = 0;
    qint64 received = 0;
    qint64 expected = 0;
    QString first;
    for (const ModelDownloadStatus& status : std::as_const(statuses_)) {
        if (status.state != DownloadState::downloading && status.state != DownloadState::verifying) continue;
        if (active == 0) first = status.entry.name;
        ++active;
        received += status.receivedBytes;
        qint64 total = status.totalBytes;
        // With 50 of 100 bytes in one file and 25 in another whose total comes from the registry
        // as 100, the fraction is 75 / 200 = 0.375, shown as 38%. A file unknown to both adds to
        // received only, which the clamp below keeps from passing 1.
        if (total < 1) {
            const std::optional<ModelFileEntry> known = registry_ ? registry_->byId(status.entry.id) : std::nullopt;
            total = known ? known->sizeBytes : 0;
        }
        expected += total;
    }
    // Must be taken before active_ and label_ change, since the hint is computed from them. Mere
    // progress leaves the hint alone, so it repaints without a new layout.
    const QSize before = sizeHint();
    active_ = active;
    label_ = active > 1 ? first + u" +"_s + QString::number(active - 1) : first;
    fraction_ = expected >= 1 ? std::clamp(double(received) / double(expected), 0.0, 1.0) : 0.0;
    setAccessibleName(active_ ? label_ + u" "_s + percentText() : QString());
    update();
    if (sizeHint() != before) {
        updateGeometry();
        Q_EMIT sizeChanged();
    }
}

QString ModelDownloadChip::percentText() const { return QString::number(std::lround(fraction_ * 100)) + u"%"_s; }

QSize ModelDownloadChip::sizeHint() const {
    if (active_ == 0) return {0, 0};
    const double labelW = labelWidth(label_);
    const int lines = int(chipLines(label_, labelW).size());
    // One line rounds up to 16 px, the ring's height, giving a 32 px pill; two lines take 31.2,
    // rounded up to 32, giving 48.
    const int content = std::max<int>(kRing, int(std::ceil(lines * lineHeight())));
    const int width = int(std::ceil(kPadX + kRing + kGap + labelW + kGap + kBarWidth + kGap + percentWidth() + kPadX));
    return {std::min(width, kMaxWidth), content + 2 * kPadY};
}

void ModelDownloadChip::paintEvent(QPaintEvent*) {
    if (active_ == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1 px outline whole inside the widget.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(kit::hairline(), 1));
    p.setBrush(kit::rgb(0x141416, 0.92));
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);

    const double cy = height() / 2.0;
    double x = kPadX;
    // The ring: the track and the fraction's arc from the top, clockwise.
    const QRectF ring(x + 1.5, cy - kRing / 2.0 + 1.5, kRing - 3, kRing - 3);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kit::barTrack(), 2.5));
    p.drawEllipse(ring);
    p.setPen(QPen(kit::lightAccent(), 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: 90 * 16
    // starts at the top and a negative span runs clockwise, so 0.25 spans -1440.
    p.drawArc(ring, 90 * 16, -int(std::lround(fraction_ * 360 * 16)));
    x += kRing + kGap;

    const double percentW = percentWidth();
    // The label alone gives way when the widget is narrower than the parts need, as under the
    // kMaxWidth cap; the outer max keeps its width from going negative.
    const double labelW = std::max(0.0, std::min(labelWidth(label_), width() - x - kGap - kBarWidth - kGap - percentW - kPadX));
    const QStringList lines = chipLines(label_, labelW);
    double y = cy - lines.size() * lineHeight() / 2;
    for (const QString& line : lines) {
        KitPainter::drawText(p, QRectF(x, y, labelW, lineHeight()), Qt::AlignLeft | Qt::AlignVCenter, line, chipLabelStyle());
        y += lineHeight();
    }
    x += labelW + kGap;

    const QRectF track(x, cy - 1.5, kBarWidth, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::barTrack());
    p.drawRoundedRect(track, 1.5, 1.5);
    p.setBrush(kit::lightAccent());
    p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction_, track.height()), 1.5, 1.5);
    x += kBarWidth + kGap;

    KitPainter::drawText(p, QRectF(x, 0, percentW, height()), Qt::AlignRight | Qt::AlignVCenter, percentText(), chipPercentStyle());
}

}  // namespace varnel
