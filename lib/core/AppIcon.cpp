/*
 * Finds the application's rendered PNG icons in the asset folder and gathers them into one QIcon.
 * The folder names supply the sizes, and pngPath() rebuilds each file's path from the number.
 */
#include "core/AppIcon.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QFileInfo>

namespace varnel {

QString AppIcon::name() { return QStringLiteral("com.varnel.app"); }

QString AppIcon::pngPath(int size) {
    const QString n = QString::number(size);
    return AppPaths::assetBaseDir() + QStringLiteral("icons/hicolor/") + n + u'x' + n + QStringLiteral("/apps/") + name() +
           QStringLiteral(".png");
}

QIcon AppIcon::icon() {
    QIcon icon;
    const QDir theme(AppPaths::assetBaseDir() + QStringLiteral("icons/hicolor"));
    for (const QString& folder : theme.entryList({QStringLiteral("*x*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        // "48x48" gives 48. A name that does not start with a number gives 0 and is dropped by the
        // size test below.
        const int size = folder.section(u'x', 0, 0).toInt();
        const QString path = pngPath(size);
        if (size > 0 && QFileInfo::exists(path)) icon.addFile(path, QSize(size, size));
    }
    return icon;
}

}  // namespace varnel
