/*
 * Loads an icon font on first use and draws single glyphs from it, either onto a given painter or
 * into a new pixmap. Both ways go through paint(), so they share the font lookup and the size
 * rule. When the font cannot be loaded, paint() draws nothing and pixmap() returns a transparent
 * image.
 */
#include "screens/kit/MaterialIcons.h"

#include "core/AppLog.h"

#include <QFontDatabase>
#include <QPainter>

namespace varnel {

std::optional<QString> MaterialIcons::family() {
    // Runs once and keeps a failure too, so the warning is logged a single time and loading is not
    // retried. Qt's font database needs the application object, so the first call must come after
    // that is created.
    static const std::optional<QString> loaded = [] () -> std::optional<QString> {
        const QString path =
            QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            AppLog::debugPrint(QStringLiteral("[kit] WARN icon font not loaded: ") + path);
            return std::nullopt;
        }
        return families.first();
    }();
    return loaded;
}

void MaterialIcons::paint(QPainter& painter, const QRectF& rect, char32_t icon, double size, const QColor& color) {
    const auto fam = family();
    if (!fam) return;
    QFont font(*fam);
    // QFont needs a pixel size above zero, so a size that rounds to 0 becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString::fromUcs4(&icon, 1));
    painter.restore();
}

QPixmap MaterialIcons::pixmap(char32_t icon, int size, const QColor& color, double devicePixelRatio) {
    // Size 24 at a ratio of 2 allocates 48 by 48 pixels, while painting below still uses
    // coordinates from 0 to 24.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paint(painter, QRectF(0, 0, size, size), icon, size, color);
    painter.end();
    return pm;
}

}  // namespace varnel
