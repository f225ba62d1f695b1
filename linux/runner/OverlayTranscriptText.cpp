/*
 * Turns committed and hypothesis text into coloured pieces and lays them out for drawing.
 * setPieces joins the pieces into one string, records a colour range for each and breaks the lines
 * at kWidth. The height, the line count and the layout handed to the painter all come from its
 * latest call. Copies of an object share a layout until one of them gets new pieces.
 */
#include "OverlayTranscriptText.h"

#include <QTextOption>

#include <cmath>

namespace varnel {

QString OverlayTranscriptText::mergeTranscript(const QString& committedText, const QString& hypothesisText) {
    if (committedText.isEmpty()) return hypothesisText;
    if (hypothesisText.isEmpty()) return committedText;
    return committedText + QLatin1Char(' ') + hypothesisText;
}

QList<OverlayTranscriptText::Piece> OverlayTranscriptText::transcriptAttributedString(
    const QString& committedText, const QString& hypothesisText, const QString& fallbackText, bool isStable) {
    const QColor main(255, 255, 255);
    QColor hypothesis = main;
    // This is the same white at 0.55 as OverlayColors::textSecondary, written out a second time,
    // so a change to one needs the other.
    if (!isStable) hypothesis.setAlphaF(0.55f);
    QList<Piece> pieces;
    if (!committedText.isEmpty()) {
        pieces.append({committedText, main});
        if (!hypothesisText.isEmpty()) {
            pieces.append({QStringLiteral(" "), main});
            pieces.append({hypothesisText, hypothesis});
        }
    } else if (!hypothesisText.isEmpty()) {
        pieces.append({hypothesisText, hypothesis});
    } else {
        // The fallback is added even when it is an empty string. isEmpty() then says false, since
        // it looks at the list of pieces and not at their text.
        pieces.append({fallbackText, main});
    }
    return pieces;
}

QFont OverlayTranscriptText::font() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    return f;
}

OverlayTranscriptText::OverlayTranscriptText() : layout_(std::make_shared<QTextLayout>()) {
    layout_->setFont(font());
}

void OverlayTranscriptText::clear() { setPieces({}); }

QString OverlayTranscriptText::text() const {
    QString all;
    for (const Piece& p : pieces_) all += p.text;
    return all;
}

int OverlayTranscriptText::lineCount() const { return layout_->lineCount(); }

void OverlayTranscriptText::setPieces(const QList<Piece>& pieces) {
    pieces_ = pieces;
    // A fresh layout: the old one may still be shared by a copy of the state.
    auto layout = std::make_shared<QTextLayout>();
    layout->setFont(font());
    QString all;
    QList<QTextLayout::FormatRange> formats;
    for (const Piece& p : pieces_) {
        QTextLayout::FormatRange range;
        // Ranges count positions in the joined string: the pieces "one", " " and "two" start at 0,
        // 3 and 4.
        range.start = static_cast<int>(all.size());
        range.length = static_cast<int>(p.text.size());
        range.format.setForeground(p.color);
        formats.append(range);
        all += p.text;
    }
    layout->setText(all);
    layout->setFormats(formats);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    qreal y = 0;
    layout->beginLayout();
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLeadingIncluded(true);
        // Setting the width is what breaks the text and gives the line its height, so y can only
        // move on after this.
        line.setLineWidth(kWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    height_ = std::max(1, static_cast<int>(std::ceil(y)));
    layout_ = std::move(layout);
}

}  // namespace varnel
