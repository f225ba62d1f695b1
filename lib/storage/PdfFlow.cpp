/*
 * Keeps a running height, y_, at which text and rules are drawn and which they push down. Both ask
 * ensureRoom first; it turns the page and starts again at the top. The painter opens in the
 * constructor and has to be ended, by finish or the destructor, for the output to be complete.
 */
#include "storage/PdfFlow.h"

#include <QPagedPaintDevice>
#include <QTextLayout>

namespace varnel {

PdfFlow::PdfFlow(QPagedPaintDevice* device) : device_(device) {
    painter_.begin(device_);
    width_ = device_->width();
    height_ = device_->height();
}

PdfFlow::~PdfFlow() { finish(); }

void PdfFlow::finish() {
    if (painter_.isActive()) painter_.end();
}

void PdfFlow::ensureRoom(double height) {
    if (y_ + height <= height_ || y_ == 0) return;
    device_->newPage();
    ++pages_;
    y_ = 0;
}

void PdfFlow::space(double points) {
    if (y_ == 0) return;
    y_ += points;
}

void PdfFlow::rule(double thickness, double band) {
    ensureRoom(band);
    const double centre = y_ + band / 2;
    painter_.fillRect(QRectF(0, centre - thickness / 2, width_, thickness), Qt::black);
    y_ += band;
}

void PdfFlow::text(const QString& text, const QFont& font, const QColor& color, double extraLineSpacing) {
    painter_.setPen(color);
    painter_.setFont(font);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font, device_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<QTextLine> lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width_);
            // Every line sits at the origin; the flow places it where it stands.
            line.setPosition(QPointF(0, 0));
            lines << line;
        }
        layout.endLayout();
        if (lines.isEmpty()) continue;
        for (QTextLine& line : lines) {
            const double lineHeight = line.height() + extraLineSpacing;
            // The extra spacing is left out of the test: the line itself must fit, the gap after
            // it may run past the bottom.
            ensureRoom(line.height());
            line.draw(&painter_, QPointF(0, y_));
            y_ += lineHeight;
        }
    }
}

}  // namespace varnel
