/*
 * Paints one setting of the summary: an icon tile, a label above its value, and a status icon at
 * the right. The value may take one or two lines depending on the width, so the row's height
 * follows from its width. valueWidth and valueLines are shared by measuring and painting, which
 * keeps the reserved height in step with the lines drawn. New data or a resize asks the layout for
 * another height only when that may be needed, while the entrance values cause just a repaint.
 */
#include "screens/onboarding/SummaryRow.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/onboarding/OnboardingIcons.h"
#include "screens/theme/TextStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

namespace varnel {

namespace {
constexpr double kRowPaddingX = 16;
constexpr double kRowPaddingY = 14;
constexpr double kRowTile = 40;
constexpr double kRowGap = 14;
constexpr double kRowTrailing = 22;
constexpr double kRowLabelGap = 3;
constexpr double kRowRadius = 14;

TextStyle rowLabelStyle() { return TextStyle::of(12, 500, kit::secondaryText()); }
TextStyle rowValueStyle(ItemStatus status) {
    return TextStyle::of(15, 600, status == ItemStatus::neutral ? kit::secondaryText() : QColor(Qt::white));
}
// The status colour with its alpha scaled (the neutral colour is itself translucent).
QColor rowTint(const QColor& c, double alpha) { return kit::withAlpha(c, c.alphaF() * alpha); }
}  // namespace

SummaryRow::SummaryRow(SummaryRowData data, QWidget* parent) : QWidget(parent), data_(std::move(data)) {
    setObjectName(QStringLiteral("summary-row"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Makes the layout ask heightForWidth instead of taking the height from sizeHint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(data_.label + QStringLiteral(": ") + data_.value);
}

QColor SummaryRow::statusColor(ItemStatus status) {
    switch (status) {
    case ItemStatus::ok: return kit::qualityGreen();
    case ItemStatus::caution: return kit::amber();
    case ItemStatus::warning: return kit::danger();
    case ItemStatus::neutral: break;
    }
    // Reached by neutral and by a value outside the enum, so each status gets a colour.
    return kit::white(0.30);
}

char32_t SummaryRow::statusIcon(ItemStatus status) {
    switch (status) {
    case ItemStatus::ok: return OnboardingIcons::checkCircle;
    case ItemStatus::caution: return OnboardingIcons::warningTriangle;
    case ItemStatus::warning: return OnboardingIcons::errorCircle;
    case ItemStatus::neutral: break;
    }
    return OnboardingIcons::removeCircleOutline;
}

// Splits the value into at most two lines, the second one elided. The result holds at least one
// entry, even for an empty value or a row too narrow for text, so callers can multiply by its
// size. For "one two three four" with room for "one two ", the first line is "one two"; the second
// starts at character 8 and takes "three four", cut with an ellipsis if that is too wide.
QStringList SummaryRow::valueLines(const QString& value, const QFont& font, double width) {
    if (value.isEmpty() || width <= 0) return {value};
    QTextLayout layout(value, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
        // The line has no extent until its width is set, so this has to come before textLength is
        // read.
        line.setLineWidth(width);
        const int start = line.textStart();
        if (lines.size() == 1) {
            // The second line takes the rest, cut to the width.
            lines << QFontMetricsF(font).elidedText(value.mid(start), Qt::ElideRight, width);
            break;
        }
        // The space at which the line wrapped still belongs to it, hence the trim.
        lines << value.mid(start, line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void SummaryRow::setData(const SummaryRowData& data) {
    if (data == data_) return;
    // Has to be worked out before data_ is replaced, because the old line count comes from it.
    // Despite the name it is true for any change of the count, so going from two lines to one also
    // asks for a new height.
    const bool taller = valueLines(data.value, rowValueStyle(data.status).font(), valueWidth(width())).size() !=
                        valueLines(data_.value, rowValueStyle(data_.status).font(), valueWidth(width())).size();
    data_ = data;
    setAccessibleName(data_.label + QStringLiteral(": ") + data_.value);
    if (taller) updateGeometry();
    update();
}

void SummaryRow::setEntrance(SummaryRowEntrance::Values values) {
    if (values.opacity == entrance_.opacity && values.offsetY == entrance_.offsetY) return;
    entrance_ = values;
    update();
}

// What is left after both paddings, the tile, two gaps and the status icon: 480 - 32 - 40 - 28 -
// 22 = 358. It can be negative in a very narrow row, which valueLines accepts.
double SummaryRow::valueWidth(int width) const {
    return width - 2 * kRowPaddingX - kRowTile - 2 * kRowGap - kRowTrailing;
}

QStringList SummaryRow::shownValueLines() const {
    return valueLines(data_.value, rowValueStyle(data_.status).font(), valueWidth(width()));
}

int SummaryRow::heightForWidth(int width) const {
    const double labelH = KitPainter::textSize(data_.label, rowLabelStyle()).height();
    const QFont font = rowValueStyle(data_.status).font();
    const double valueH = QFontMetricsF(font).lineSpacing() * valueLines(data_.value, font, valueWidth(width)).size();
    // The tile sets the smallest height. With a label 15 high and value lines of 18, one line
    // needs 36, so the tile's 40 wins and the row is 68; two lines need 54 and give 82.
    return int(std::ceil(std::max(kRowTile, labelH + kRowLabelGap + valueH) + 2 * kRowPaddingY));
}

QSize SummaryRow::sizeHint() const { return QSize(480, heightForWidth(480)); }

void SummaryRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A width change may wrap the value onto another line.
    if (heightForWidth(width()) != height()) updateGeometry();
}

void SummaryRow::paintEvent(QPaintEvent*) {
    if (entrance_.opacity <= 0.001) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(entrance_.opacity);
    painter.translate(0, entrance_.offsetY);
    const QColor tone = statusColor(data_.status);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Tints scale the tone's own alpha: an opaque green gets 0.22 here, the neutral white at 0.30
    // only 0.066.
    painter.setPen(QPen(rowTint(tone, 0.22), 1));
    painter.setBrush(kit::rgb(0x16161A, 0.72));
    painter.drawRoundedRect(box, kRowRadius, kRowRadius);

    const QRectF tile(kRowPaddingX, (height() - kRowTile) / 2, kRowTile, kRowTile);
    painter.setPen(Qt::NoPen);
    painter.setBrush(rowTint(tone, 0.14));
    painter.drawRoundedRect(tile, 10, 10);
    MaterialIcons::paint(painter, tile, data_.icon, 22, tone);

    const QRectF trailing(width() - kRowPaddingX - kRowTrailing, (height() - kRowTrailing) / 2, kRowTrailing, kRowTrailing);
    // The status icon is centred on the row like the tile, so both stay level when the value
    // wraps.
    MaterialIcons::paint(painter, trailing, statusIcon(data_.status), kRowTrailing, tone);

    const TextStyle labelStyle = rowLabelStyle();
    const TextStyle valueStyle = rowValueStyle(data_.status);
    const double x = tile.right() + kRowGap;
    const double w = valueWidth(width());
    const double labelH = KitPainter::textSize(data_.label, labelStyle).height();
    const double lineH = QFontMetricsF(valueStyle.font()).lineSpacing();
    const QStringList lines = valueLines(data_.value, valueStyle.font(), w);
    // Centres the label and value lines as one block: in a row 82 high with 54 of text it starts
    // at 14.
    double y = (height() - (labelH + kRowLabelGap + lineH * lines.size())) / 2;
    KitPainter::drawText(painter, QRectF(x, y, w, labelH), Qt::AlignLeft | Qt::AlignVCenter, data_.label, labelStyle);
    y += labelH + kRowLabelGap;
    // Advances by the same line spacing that heightForWidth multiplies, so two lines fit the
    // height it asked for.
    for (const QString& line : lines) {
        KitPainter::drawText(painter, QRectF(x, y, w, lineH), Qt::AlignLeft | Qt::AlignVCenter, line, valueStyle);
        y += lineH;
    }
}

}  // namespace varnel
