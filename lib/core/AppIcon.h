#pragma once

#include <QIcon>
#include <QString>

namespace varnel {

// The application's icon, drawn once as an SVG (linux/desktop/icons) and
// rendered by the build into the asset folder as the hicolor theme's layout:
// icons/hicolor/<N>x<N>/apps/com.varnel.app.png and scalable/apps/….svg.
// The installed copy has the same files under share/icons/hicolor, where
// the desktop's menus and task switchers find them by name.
class AppIcon {
public:
    // The icon's theme name: the desktop entry's id.
    static QString name();
    // The PNG of the given size in the asset folder (it may not exist).
    static QString pngPath(int size);
    // Every rendered size, for the windows and the tray; a null icon when
    // none was rendered.
    static QIcon icon();
};

}  // namespace varnel
