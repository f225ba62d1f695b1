/*
 * Draws one label and one figure on a line of fixed height. Both are set at construction and there
 * is no setter, so a changed figure needs a new row; the value string is built again at each
 * paint.
 */
#include "screens/home/GpuMemoryRow.h"

#include "runtime/gpu/GpuMemoryInfo.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

#include <QPainter>

namespace varnel {

GpuMemoryRow::GpuMemoryRow(const QString& label, qint64 usedBytes, std::optional<qint64> totalBytes, QWidget* parent)
    : QWidget(parent), label_(label), used_(usedBytes), total_(totalBytes) {
    setObjectName(QStringLiteral("gpu-memory-row"));
    setFixedHeight(15);
}

QString GpuMemoryRow::valueText() const {
    QString text = GpuMemoryInfo::formatMb(used_);
    if (total_) text += QStringLiteral(" / ") + GpuMemoryInfo::formatMb(*total_);
    return text;
}

void GpuMemoryRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // One pixel stays free above and below, leaving 13 of the 15 px for text. The value starts at
    // x = 42 whatever the label's length, so stacked rows line up.
    const QRectF line(0, 1, width(), height() - 2);
    KitPainter::drawText(p, QRectF(line.left(), line.top(), 42, line.height()), Qt::AlignLeft | Qt::AlignVCenter, label_,
                         TextStyle::of(10, 400, kit::tertiaryText()));
    KitPainter::drawText(p, QRectF(42, line.top(), width() - 42, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         valueText(), TextStyle::of(10, 500, kit::secondaryText()));
}

}  // namespace varnel
