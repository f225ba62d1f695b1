/*
 * Draws one selectable tile for an export format and reports its choice. The static functions map
 * a format to its label and icon, paintEvent combines them with the hover state, and activation
 * hands the format to the callback given at construction. The Up and Down keys are taken here to
 * move the focus; other keys go to the base control.
 */
#include "screens/history/ExportFormatOption.h"

#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QKeyEvent>
#include <QPainter>

namespace varnel {

ExportFormatOption::ExportFormatOption(ExportFormat format, std::function<void(ExportFormat)> onChosen, QWidget* parent)
    : KitControl(parent), format_(format), onChosen_(std::move(onChosen)) {
    // The id in the object name tells the tiles of one dialog apart.
    setObjectName(QStringLiteral("export-format-") + enumId(format_));
    setAccessibleName(label());
    setMinimumHeight(56);
}

QString ExportFormatOption::labelOf(ExportFormat format, bool russian) {
    switch (format) {
    case ExportFormat::txt: return russian ? QStringLiteral("Простой текст") : QStringLiteral("Plain text");
    case ExportFormat::markdown: return QStringLiteral("Markdown");
    case ExportFormat::pdf: return russian ? QStringLiteral("PDF документ") : QStringLiteral("PDF document");
    }
    // Reached just for a value outside the enumerators; a new format needs its own case above and
    // in iconOf.
    return QString();
}

char32_t ExportFormatOption::iconOf(ExportFormat format) {
    switch (format) {
    case ExportFormat::txt: return MaterialIcons::textSnippet;
    case ExportFormat::markdown: return MaterialIcons::code;
    case ExportFormat::pdf: return MaterialIcons::pictureAsPdf;
    }
    return MaterialIcons::textSnippet;
}

// The language is looked up at each call, so a repaint shows the current one.
QString ExportFormatOption::label() const { return labelOf(format_, KitPainter::isRussian(this)); }

QSize ExportFormatOption::sizeHint() const { return {360, 56}; }

void ExportFormatOption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel inside the widget, so the border is not clipped at the edges.
    const QRectF tile = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Hovering raises the border from 8 % to 15 % white and the fill from 0 to 5 %.
    painter.setPen(QPen(kit::white(0.08 + 0.07 * hoverProgress()), 1));
    painter.setBrush(kit::white(0.05 * hoverProgress()));
    painter.drawRoundedRect(tile, 12, 12);
    MaterialIcons::paint(painter, QRectF(tile.left() + 12, tile.top(), 28, tile.height()), iconOf(format_), 24,
                         kit::lightAccent());
    QFont font = this->font();
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The icon column ends at 40, so text starts 12 after it, and 64 = 52 + 12 leaves the same
    // margin on the right. In a tile 358 wide the text runs from 52 to 346. The label and the
    // extension share this box, aligned to opposite sides.
    const QRectF text(tile.left() + 52, tile.top(), tile.width() - 64, tile.height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, label());
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(kit::secondaryText());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignRight, exportFormatExtension(format_));
    paintFocusRing(painter, tile, 12);
}

void ExportFormatOption::activate() {
    KitControl::activate();
    if (onChosen_) onChosen_(format_);
}

void ExportFormatOption::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        // Moves along the tab order, so Down on the last tile goes on to whatever can take the
        // focus next.
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    KitControl::keyPressEvent(event);
}

}  // namespace varnel
