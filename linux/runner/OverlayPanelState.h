#pragma once

#include "OverlayTranscriptText.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <array>

namespace varnel {

// The pill's colours, shared by the panel and its painter.
namespace OverlayColors {
QColor bgColor();
QColor borderColor();
QColor insetHighlight();
QColor accentBlue(qreal alpha = 1.0);
QColor accentRed();
QColor textMain();
QColor textSecondary();
}  // namespace OverlayColors

// One element of the pill as painting sees it. The frame is in logical
// pixels relative to the element's parent, with the origin at the bottom
// left (y grows upward), so a fixed frame keeps its distance from the bottom
// edge when the pill grows. `animation` names the repeating animation that
// drives the element, empty when none runs.
struct OverlayElement {
    QRectF frame;
    QColor color;
    qreal opacity = 1.0;
    bool visible = true;
    qreal cornerRadius = 0;
    QString animation;
};

// A level bar: its element plus the white glow (radius 6) drawn under it.
struct OverlayBar : OverlayElement {
    qreal glowOpacity = 0;
};

// The pill itself: background, border and the drop shadow below it.
struct OverlayContainer : OverlayElement {
    QColor borderColor;
    qreal borderWidth = 1;
    QColor shadowColor;
    qreal shadowRadius = 0;
    qreal shadowOpacity = 0;
    QPointF shadowOffset;
};

// An image view (target and mode icons) with its tooltip.
struct OverlayImageElement : OverlayElement {
    QImage image;
    QString toolTip;
};

// A text element (timer, cancel glyph).
struct OverlayTextElement : OverlayElement {
    QString text;
};

// The stop button: a red circle with a glow and the white square inside.
struct OverlayStopButton : OverlayElement {
    QColor glowColor;
    qreal glowRadius = 0;
    qreal glowOpacity = 0;
    OverlayElement dot;
};

// Everything the recording pill shows, element by element. The panel
// changes it and schedules a repaint; painting reads nothing else. Child
// frames of `container` are relative to it; the label's frame is relative
// to the transcript area, which clips it.
struct OverlayPanelState {
    static constexpr int kBarCount = 10;

    OverlayContainer container;
    OverlayElement hairline;
    OverlayElement transcriptClip;
    OverlayElement transcriptLabel;
    OverlayTranscriptText transcript;
    OverlayTextElement cancelButton;
    OverlayImageElement targetIcon;
    OverlayImageElement modeIcon;
    std::array<OverlayBar, kBarCount> bars;
    OverlayTextElement timerLabel;
    OverlayStopButton stopButton;

    bool isProcessing = false;
    // Recording, with the processing border: the decodes are behind.
    bool decodesBehind = false;
    bool transcriptVisible = false;
    qint64 lastTranscriptRevision = -1;
    // The window: its opacity (the hide fade) and whether it is ordered in.
    qreal windowOpacity = 1.0;
    bool orderedIn = false;
};

}  // namespace varnel
