/*
 * Lays out and paints the frame that the home banners derive from: an icon, a text block, an
 * action button and a close button. A derived banner passes its strings to setTexts() from
 * applyTexts(), which runs again when the locale or the parent changes. The text block reads the
 * banner's strings and look directly and wraps them anew for each measurement and each paint, so
 * nothing cached can go stale. Taps leave as signals; the banner does not hide itself.
 */
#include "screens/home/HomeBanner.h"

#include "screens/home/FlatTextButton.h"
#include "screens/home/HomeIcons.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

namespace varnel {

namespace {
constexpr int kPadding = 12;
constexpr int kBannerIconSize = 20;
constexpr int kBannerSpaceBelow = 12;

// The close icon without padding or minimum size.
class BannerCloseButton : public KitControl {
public:
    BannerCloseButton(std::function<void()> onTap, QWidget* parent) : KitControl(parent), onTap_(std::move(onTap)) {
        setObjectName(QStringLiteral("home-banner-close"));
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        MaterialIcons::paint(p, QRectF(rect()), HomeIcons::close, 18,
                             isHovered() ? kit::white(0.9) : kit::secondaryText());
        paintFocusRing(p, rect(), 9);
    }
    void activate() override {
        KitControl::activate();
        if (onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

// The lines of a text wrapped to the width; the last kept line ends in an
// ellipsis when more would follow.
QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0) return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    // A word wider than the line is broken inside, so a long path or error text cannot run past
    // the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QPair<int, int>> ranges;
    // Each line gets its width before its length is read, since the width decides how much text it
    // takes and where the next line starts. An invalid line means the text is used up.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ranges.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    const QFontMetricsF metrics(font);
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        if (maxLines > 0 && i == maxLines - 1 && ranges.size() > maxLines) {
            const QString rest = text.mid(ranges[i].first).simplified();
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // A wrapped range can include the space it broke at, which trimmed() removes.
        lines << text.mid(ranges[i].first, ranges[i].second).trimmed();
    }
    return lines;
}
}  // namespace

// The title and the text, painted so the cut after maxLines is exact.
class HomeBanner::TextBlock : public QWidget {
public:
    TextBlock(HomeBanner* banner) : QWidget(banner), banner_(banner) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Has to add up the same way as paintEvent(), or the last line is cut off. With a title line
    // of 16 px and three text lines of 15 px it gives 16 + 2 + 45 = 63. An empty text still counts
    // as one line, so the block keeps a height.
    int heightForWidth(int width) const override {
        double h = 0;
        if (banner_->title_) h += QFontMetricsF(titleStyle().font()).lineSpacing() + 2;
        const QStringList lines = textLines(width);
        h += std::max<qsizetype>(1, lines.size()) * QFontMetricsF(textStyle().font()).lineSpacing();
        return static_cast<int>(std::ceil(h));
    }
    QSize sizeHint() const override { return {240, heightForWidth(240)}; }
    // The minimum height is taken at the current width, so it follows the present wrapping; 40 px
    // is the narrowest width considered.
    QSize minimumSizeHint() const override { return {40, heightForWidth(std::max(40, width()))}; }
    QStringList textLines(int width) const {
        return wrapLines(banner_->text_, textStyle().font(), width, banner_->look_.maxLines);
    }
    TextStyle titleStyle() const { return TextStyle::of(13, 500, Qt::white); }
    TextStyle textStyle() const { return TextStyle::of(12, 400, banner_->title_ ? kit::secondaryText() : QColor(Qt::white)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        double y = 0;
        if (banner_->title_) {
            const TextStyle style = titleStyle();
            const double h = QFontMetricsF(style.font()).lineSpacing();
            KitPainter::drawText(p, QRectF(0, y, width(), h), Qt::AlignLeft | Qt::AlignVCenter, *banner_->title_, style);
            y += h + 2;
        }
        const TextStyle style = textStyle();
        const double h = QFontMetricsF(style.font()).lineSpacing();
        for (const QString& line : textLines(width())) {
            // The rectangle is 2 px wider than the width used for wrapping, which leaves slack for
            // a line that fills it.
            KitPainter::drawText(p, QRectF(0, y, width() + 2, h), Qt::AlignLeft | Qt::AlignVCenter, line, style);
            y += h;
        }
    }

private:
    HomeBanner* banner_;
};

HomeBanner::HomeBanner(const Look& look, QWidget* parent) : QWidget(parent), look_(look) {
    setObjectName(QStringLiteral("home-banner"));
    auto* row = new QHBoxLayout(this);
    // The icon is painted, not a widget, so the left margin keeps its place free: 12 + 20 + 8 = 40
    // px. The bottom margin of 12 + 12 = 24 px includes the gap below the frame.
    row->setContentsMargins(kPadding + kBannerIconSize + 8, kPadding, kPadding, kPadding + kBannerSpaceBelow);
    row->setSpacing(4);
    block_ = new TextBlock(this);
    // The stretch of 1 gives the text the width that the two buttons leave over.
    row->addWidget(block_, 1, Qt::AlignVCenter);
    action_ = new FlatTextButton(QString(), [this] { Q_EMIT actionTriggered(); }, std::nullopt, this);
    action_->setObjectName(QStringLiteral("home-banner-action"));
    row->addWidget(action_, 0, Qt::AlignVCenter);
    close_ = new BannerCloseButton([this] { Q_EMIT closeTriggered(); }, this);
    row->addWidget(close_, 0, Qt::AlignVCenter);
}

// No title means more than an empty line: the text then turns white and moves up to the top of the
// block. An empty title still takes up its line.
void HomeBanner::setTexts(const std::optional<QString>& title, const QString& text, const QString& actionLabel) {
    title_ = title;
    text_ = text;
    action_->setLabel(actionLabel);
    const QString closeText = KitPainter::text(this, QStringLiteral("Close"), QStringLiteral("Закрыть"));
    close_->setToolTip(closeText);
    close_->setAccessibleName(closeText);
    // The number of wrapped lines may have changed, so the block's and the banner's sizes are both
    // announced as out of date before the repaint.
    block_->updateGeometry();
    block_->update();
    updateGeometry();
    update();
}

QString HomeBanner::actionLabel() const { return action_->label(); }

QStringList HomeBanner::drawnTextLines() const { return block_->textLines(block_->width()); }

void HomeBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A widget without a locale of its own takes its parent's, so a new parent can change the
    // language as well.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::ParentChange) applyTexts();
}

void HomeBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(0, 0, width(), height() - kBannerSpaceBelow).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(kit::withAlpha(look_.tone, look_.borderAlpha), 1));
    painter.setBrush(kit::withAlpha(look_.tone, 0.10));
    painter.drawRoundedRect(shape, 20, 20);
    // Centred on the frame without the gap below: at a height of 64 the frame's centre is 26 and
    // the icon starts at y = 16.
    const double iconY = shape.center().y() - kBannerIconSize / 2.0;
    MaterialIcons::paint(painter, QRectF(kPadding, iconY, kBannerIconSize, kBannerIconSize), look_.icon, kBannerIconSize, look_.tone);
}

}  // namespace varnel
