/*
 * Paints a warning strip whose height follows its wrapped text, with a close button as a child
 * widget. textRect() gives the text column to both measuring and painting, so the two agree on the
 * width. Closing sets dismissed_, which empties the height, the size hint and the painting; the
 * class has no way to set it back.
 */
#include "screens/home/HeavyModelBanner.h"

#include "screens/home/HomeIcons.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

namespace varnel {

namespace {
constexpr int kHeavyPadX = 12;
constexpr int kHeavyPadY = 10;
// This gap belongs to the widget's own height: heightForWidth() adds it, while painting and the
// button's placement take it off again.
constexpr int kHeavySpaceBelow = 12;
constexpr int kIcon = 16;
TextStyle warningStyle() { return TextStyle::of(12, 400, kit::amber()); }

class HeavyModelClose : public KitControl {
public:
    HeavyModelClose(std::function<void()> onTap, QWidget* parent) : KitControl(parent), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("heavy-model-close"));
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        MaterialIcons::paint(p, QRectF(rect()), HomeIcons::close, kIcon, kit::withAlpha(kit::amber(), 0.70));
        paintFocusRing(p, rect(), 10);
    }
    void activate() override {
        KitControl::activate();
        if (onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};
}  // namespace

HeavyModelBanner::HeavyModelBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HeavyModelBanner"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The button is a child of the banner, so the captured pointer stays valid for as long as the
    // button can be tapped. The fixed height of 0 binds the layout even where it does not ask
    // heightForWidth().
    close_ = new HeavyModelClose([this] {
        dismissed_ = true;
        close_->hide();
        setFixedHeight(0);
        updateGeometry();
        update();
    }, this);
}

QString HeavyModelBanner::text() const {
    return KitPainter::text(this,
                            QStringLiteral("The current model is heavy for your hardware — performance may be slow or unstable."),
                            QStringLiteral("Текущая модель тяжела для вашего железа — работа может быть медленной или нестабильной."));
}

// The height is left at 0 for the painter to fill in. At a width of 480 the text runs from 12 + 16
// + 8 = 36 to 480 - 12 - 20 - 8 = 440, so 404 px; the floor of 20 keeps a very narrow widget from
// giving a negative width.
QRectF HeavyModelBanner::textRect(int width) const {
    const double left = kHeavyPadX + kIcon + 8;
    const double right = width - kHeavyPadX - 20 - 8;
    return QRectF(left, kHeavyPadY, std::max(20.0, right - left), 0);
}

int HeavyModelBanner::heightForWidth(int width) const {
    if (dismissed_) return 0;
    const QRectF r = textRect(width);
    const QFontMetricsF metrics(warningStyle().font());
    // The 10000 px height is only headroom, so that the width alone decides the wrapping. A text
    // 32 px high gives 32 + 20 + 12 = 64; one lower than 20 px counts as 20, the close button's
    // height.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, r.width(), 10000), Qt::TextWordWrap, text());
    return static_cast<int>(std::ceil(std::max(bounds.height(), 20.0) + kHeavyPadY * 2 + kHeavySpaceBelow));
}

QSize HeavyModelBanner::sizeHint() const { return dismissed_ ? QSize(0, 0) : QSize(480, heightForWidth(480)); }

void HeavyModelBanner::paintEvent(QPaintEvent*) {
    if (dismissed_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor amber = kit::amber();
    // The half-pixel inset puts the 1 px pen on whole pixels, which keeps the straight edges
    // sharp.
    const QRectF shape = QRectF(0, 0, width(), height() - kHeavySpaceBelow).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::withAlpha(amber, 0.30), 1));
    painter.setBrush(kit::withAlpha(amber, 0.10));
    painter.drawRoundedRect(shape, 10, 10);
    MaterialIcons::paint(painter, QRectF(kHeavyPadX, shape.center().y() - kIcon / 2.0, kIcon, kIcon), HomeIcons::memory, kIcon, amber);
    QRectF r = textRect(width());
    r.setHeight(shape.height() - kHeavyPadY * 2);
    KitPainter::drawText(painter, r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text(), warningStyle());
}

void HeavyModelBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        close_->setToolTip(KitPainter::text(this, QStringLiteral("Close"), QStringLiteral("Закрыть")));
        // The other language's text can wrap to a different number of lines, so the layout has to
        // ask for the height again.
        updateGeometry();
        update();
    }
}

void HeavyModelBanner::resizeEvent(QResizeEvent*) {
    // Centred on the painted strip, not on the widget: at a height of 64 the centre is 26 and the
    // 20 px button starts at y = 16.
    const double centre = (height() - kHeavySpaceBelow) / 2.0;
    close_->move(width() - kHeavyPadX - close_->width(), static_cast<int>(centre - close_->height() / 2.0));
}

}  // namespace varnel
