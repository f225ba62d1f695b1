/*
 * Shows a warning row with a painted icon, a wrapping text and a close button, all tinted with the
 * theme's warning colour. The layout holds only the text and the button; paintEvent draws the
 * background, the border and the icon into the left margin kept free for it. applyTexts sets the
 * wording and the label's look, first at construction and again when the locale or the parent
 * changes. Closing sets dismissed_ and hides the widget, and nothing here clears that flag, so
 * code that shows the banner has to ask isDismissed first.
 */
#include "screens/meetings/EchoNoticeBanner.h"

#include "screens/kit/HoverIconButton.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/ThemeTokens.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace varnel {

namespace {
constexpr int kEchoBannerIconSize = 20;
constexpr int kEchoBannerPadding = 12;
}  // namespace

EchoNoticeBanner::EchoNoticeBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("echo-notice-banner"));
    auto* row = new QHBoxLayout(this);
    // The left margin is 12 + 20 + 10 = 42: the padding, the icon drawn in paintEvent and the gap
    // before the text.
    row->setContentsMargins(kEchoBannerPadding + kEchoBannerIconSize + 10, 8, 6, 8);
    row->setSpacing(8);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("echo-notice-text"));
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    row->addWidget(label_, 1);
    // The tooltip starts empty because applyTexts fills it in below.
    close_ = new HoverIconButton(MaterialIcons::close, QString(), [this] {
        dismissed_ = true;
        hide();
    }, amber(), this);
    close_->setObjectName(QStringLiteral("echo-notice-close"));
    row->addWidget(close_, 0, Qt::AlignVCenter);
    // This comes last, since applyTexts uses both label_ and close_.
    applyTexts();
}

QColor EchoNoticeBanner::amber() const { return ThemeTokens::of(this).palette.warning; }

QString EchoNoticeBanner::text() const {
    return KitPainter::text(this,
                            QStringLiteral("Detected audio leaking from speakers into the microphone — we recommend headphones "
                                           "for accurate speaker attribution."),
                            QStringLiteral("Обнаружена утечка звука из динамиков в микрофон — рекомендуем наушники для точной "
                                           "атрибуции спикеров."));
}

void EchoNoticeBanner::applyTexts() {
    label_->setText(text());
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, amber());
    label_->setPalette(palette);
    QFont font = label_->font();
    font.setPixelSize(13);
    label_->setFont(font);
    const QString closeText = KitPainter::text(this, QStringLiteral("Close"), QStringLiteral("Закрыть"));
    close_->setToolTip(closeText);
    close_->setAccessibleName(closeText);
}

void EchoNoticeBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The language and the theme are looked up through this widget, so a new parent can change
    // both the texts and the colour.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::ParentChange) applyTexts();
}

void EchoNoticeBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = amber();
    const double radius = ThemeTokens::of(this).radii.sm;
    // The half-pixel inset puts the 1 px border on whole pixels and keeps it from being clipped at
    // the edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::withAlpha(color, 0.30), 1));
    painter.setBrush(kit::withAlpha(color, 0.10));
    painter.drawRoundedRect(shape, radius, radius);
    // Centred in the height, so in a banner 60 high the icon starts at y = 20, however many lines
    // the text wraps to.
    const QRectF icon(kEchoBannerPadding, (height() - kEchoBannerIconSize) / 2.0, kEchoBannerIconSize, kEchoBannerIconSize);
    MaterialIcons::paint(painter, icon, kHeadsetOffIcon, kEchoBannerIconSize, color);
}

}  // namespace varnel
