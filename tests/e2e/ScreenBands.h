#pragma once

// Lines of text found in a screenshot of the program: the bands of pixel
// rows that hold text of a colour, top to bottom.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPair>
#include <QRect>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

namespace varnel::e2e {

// Bands of rows (first, last) within `area` holding a pixel that `ink`
// accepts; rows at most 3 apart join one band.
inline QList<QPair<int, int>> textBands(const QImage& shot, const QRect& area, const std::function<bool(const QColor&)>& ink) {
    QList<QPair<int, int>> bands;
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), shot.height() - 1); ++y) {
        bool found = false;
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), shot.width() - 1) && !found; ++x) {
            found = ink(shot.pixelColor(x, y));
        }
        if (!found) continue;
        if (!bands.isEmpty() && y - bands.last().second <= 3) bands.last().second = y;
        else bands.append({y, y});
    }
    return bands;
}

// White text (every channel above 200): titles and values; secondary texts
// are grey, and a dimmed window behind a dialog holds none.
inline QList<QPair<int, int>> whiteTextBands(const QImage& shot, const QRect& area) {
    return textBands(shot, area, [](const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; });
}

inline int bandMiddle(const QPair<int, int>& band) { return (band.first + band.second) / 2; }

inline QString describeBands(const QList<QPair<int, int>>& bands) {
    QStringList parts;
    for (const auto& [top, bottom] : bands) parts << QStringLiteral("%1..%2").arg(top).arg(bottom);
    return parts.join(u' ');
}

// The middle of a settings pane's filled accent pill (a card's main button):
// the first rows right of the sidebar with a long run of its blue; none when
// no such pill shows.
inline std::optional<QPoint> accentPillRightOfSidebar(const QImage& shot, const QRect& window) {
    int top = -1, bottom = -1;
    long sumX = 0, count = 0;
    for (int y = window.y() + 60; y < window.bottom(); ++y) {
        int row = 0;
        long rowX = 0;
        for (int x = window.x() + 300; x < window.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() > 200 && c.red() > 70 && c.red() < 160 && c.green() > 120 && c.green() < 200) {
                ++row;
                rowX += x;
            }
        }
        if (row > 80) {
            if (top < 0) top = y;
            bottom = y;
            sumX += rowX;
            count += row;
        } else if (top >= 0) {
            break;
        }
    }
    if (top < 0 || bottom - top < 20) return std::nullopt;
    return QPoint(int(sumX / count), (top + bottom) / 2);
}

}  // namespace varnel::e2e
