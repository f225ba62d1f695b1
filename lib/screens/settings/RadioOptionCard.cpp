/*
 * Draws one choice of a radio group as a card with a round mark, a title and a wrapped
 * description, and reports its value when activated. Measuring and painting use the same styles
 * and the same textHeight(), so a change to the layout has to be made in both heightForWidth() and
 * paintEvent().
 */
#include "screens/settings/RadioOptionCard.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/theme/TextStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace varnel {

namespace {
constexpr int kPadding = 14;
// Left padding, the 20 px mark and a 12 px gap: 14 + 20 + 12 = 46.
constexpr int kTextLeft = kPadding + 20 + 12;

TextStyle titleStyle(bool selected) { return TextStyle::of(14, 600, selected ? kit::lightAccent() : QColor(Qt::white)); }
TextStyle descriptionStyle() { return TextStyle::of(12, 400, kit::secondaryText()); }

// Height of the text when wrapped to the width. The width is kept at 1 or more for very narrow
// cards, and 10000 is just ample room downwards.
int textHeight(const QString& text, const TextStyle& style, int width) {
    return QFontMetrics(style.font()).boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap, text).height();
}
}  // namespace

RadioOptionCard::RadioOptionCard(int value, int selected, std::function<void(int)> onSelect, const QString& title,
                                 const QString& description, QWidget* parent)
    : KitControl(parent), value_(value), selected_(selected), onSelect_(std::move(onSelect)), title_(title),
      description_(description) {
    setObjectName(QStringLiteral("radio-option-card"));
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// At width 480 the texts get 480 - 46 - 14 = 420 px. The height is 28 px of padding, both text
// heights and the 4 px between them.
int RadioOptionCard::heightForWidth(int width) const {
    const int textWidth = width - kTextLeft - kPadding;
    return kPadding * 2 + textHeight(title_, titleStyle(isSelected()), textWidth) + 4 +
           textHeight(description_, descriptionStyle(), textWidth);
}

QSize RadioOptionCard::sizeHint() const { return QSize(480, heightForWidth(480)); }

void RadioOptionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isSelected();
    // The half-pixel inset centres the 1 px border on whole pixels, so it is neither blurred nor
    // cut off at the edge.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(on ? kit::withAlpha(kit::lightAccent(), 0.10) : QColor(Qt::transparent));
    p.setPen(QPen(on ? kit::withAlpha(kit::lightAccent(), 0.6) : kit::white(0.10), 1));
    p.drawRoundedRect(shape, 12, 12);
    const QRectF mark(kPadding, kPadding, 20, 20);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(on ? kit::lightAccent() : kit::secondaryText(), 2));
    // The insets leave a 16 px ring in the 20 px box and, when selected, an 8 px dot at its
    // centre.
    p.drawEllipse(mark.adjusted(2, 2, -2, -2));
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(kit::lightAccent());
        p.drawEllipse(mark.adjusted(6, 6, -6, -6));
    }
    const int textWidth = width() - kTextLeft - kPadding;
    const int titleHeight = textHeight(title_, titleStyle(on), textWidth);
    KitPainter::drawText(p, QRectF(kTextLeft, kPadding, textWidth, titleHeight), Qt::TextWordWrap, title_, titleStyle(on));
    KitPainter::drawText(p, QRectF(kTextLeft, kPadding + titleHeight + 4, textWidth, height()), Qt::TextWordWrap,
                         description_, descriptionStyle());
    paintFocusRing(p, rect(), 12);
}

// Only reports the value; selected_ is not changed here. An empty callback is allowed.
void RadioOptionCard::activate() {
    KitControl::activate();
    if (onSelect_) onSelect_(value_);
}

}  // namespace varnel
