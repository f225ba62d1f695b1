/*
 * Paints the summary page's heading by hand: a glowing disc with a check and two lines of text
 * centred beside it. The texts are looked up at each paint, so a language switch needs only a
 * repaint and a new accessible name. setEntrance feeds in the opacity and vertical offset of the
 * entrance, which alter what is painted but not the widget's geometry, so the layout around it
 * stays still.
 */
#include "screens/onboarding/SummaryHeader.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/onboarding/OnboardingIcons.h"
#include "screens/theme/TextStyle.h"

#include <QEvent>
#include <QPainter>

namespace varnel {

namespace {
constexpr double kHeaderDisc = 56;
// Room around the disc for its glow.
constexpr double kHeaderGlow = 14;
constexpr double kHeaderGap = 18;

TextStyle headerTitleStyle() { return TextStyle::of(26, 700, Qt::white).withSpacing(-0.4); }
TextStyle headerSubtitleStyle() { return TextStyle::of(14, 400, kit::secondaryText()); }
}  // namespace

SummaryHeader::SummaryHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("summary-header"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The glow needs room inside the widget, as painting is clipped to it: 56 + 2 * 14 = 84 px.
    setFixedHeight(int(kHeaderDisc + 2 * kHeaderGlow));
    setAccessibleName(title());
}

QString SummaryHeader::title() const { return KitPainter::text(this, QStringLiteral("Ready to go"), QStringLiteral("Готово к работе")); }

QString SummaryHeader::subtitle() const {
    return KitPainter::text(this, QStringLiteral("Review your settings before you start"),
                            QStringLiteral("Проверьте настройки перед запуском"));
}

QSize SummaryHeader::sizeHint() const { return QSize(480, int(kHeaderDisc + 2 * kHeaderGlow)); }

void SummaryHeader::setEntrance(SummaryRowEntrance::Values values) {
    // An exact comparison is enough, since it only spares the repaint when the same values are
    // passed in again.
    if (values.opacity == entrance_.opacity && values.offsetY == entrance_.offsetY) return;
    entrance_ = values;
    update();
}

void SummaryHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
        // The accessible name is a stored copy of the title and would otherwise stay in the old
        // language.
        setAccessibleName(title());
        update();
    }
}

void SummaryHeader::paintEvent(QPaintEvent*) {
    // Skips the drawing when it would be practically invisible; the widget still keeps its place
    // in the layout.
    if (entrance_.opacity <= 0.001) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(entrance_.opacity);
    painter.translate(0, entrance_.offsetY);
    const QColor green = kit::qualityGreen();
    const QRectF disc(kHeaderGlow, kHeaderGlow, kHeaderDisc, kHeaderDisc);
    // Drawn before the disc, so that the disc covers the middle and the glow shows around it.
    KitPainter::drawShadow(painter, disc, kHeaderDisc / 2, BoxShadow{kit::withAlpha(green, 0.35), QPointF(0, 0), 22});
    painter.setPen(QPen(kit::withAlpha(green, 0.35), 1));
    painter.setBrush(kit::mix(kit::rgb(0x0B0B0E), green, 0.18));
    painter.drawEllipse(disc);
    MaterialIcons::paint(painter, disc, OnboardingIcons::check, 30, green);

    // The disc ends at 14 + 56 = 70, so the text starts at 88; a 480 px wide header leaves it 392
    // px.
    const double x = disc.right() + kHeaderGap;
    const double w = width() - x;
    const TextStyle titleStyle = headerTitleStyle();
    const TextStyle subtitleStyle = headerSubtitleStyle();
    const double titleH = KitPainter::textSize(title(), titleStyle).height();
    const double subtitleH = KitPainter::textSize(subtitle(), subtitleStyle).height();
    // Centres the two lines and the 4 px between them on the disc: with heights of 32 and 18 the
    // block is 54 high, and around the centre at 42 it starts at 15.
    const double top = disc.center().y() - (titleH + 4 + subtitleH) / 2;
    KitPainter::drawText(painter, QRectF(x, top, w, titleH), Qt::AlignLeft | Qt::AlignVCenter, title(), titleStyle);
    KitPainter::drawText(painter, QRectF(x, top + titleH + 4, w, subtitleH), Qt::AlignLeft | Qt::AlignVCenter, subtitle(),
                         subtitleStyle);
}

}  // namespace varnel
